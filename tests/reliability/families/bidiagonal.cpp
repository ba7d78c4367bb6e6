// Bidiagonal reduction, multiplication by its orthogonal factors, and the
// singular values of a bidiagonal matrix. Each is checked by what it
// promises (Q B Pᵀ = A with Q and P orthogonal, the product with the factor
// the reflectors stand for, singular values non-negative and sorted with
// U S Vᵀ reproducing B), against factors applied here from the reflectors
// and singular values from a bisection of this file's own.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "harness.h"
#include "lapack_checks.h"
#include "morvik2mkl.h"
#include "reference.h"

namespace rel {
namespace {

using namespace lapack;

bool byte_true(std::int64_t v) { return static_cast<std::uint8_t>(v) != 0; }

// The factors of the reduction A = Q B Pᵀ of a rows x cols matrix, from the
// reflectors that `stored` holds where the reduction leaves them: those of
// Q below B's band, column by column; those of P above it, row by row. Only
// the reflectors are read, so `stored` may hold just the columns of Q's
// (rows x min(rows, cols)) or the rows of P's (min(rows, cols) x cols).
//   rows >= cols: Q = H(0)..H(cols-1), v(i) = 1;  P = G(0)..G(cols-2), u(i+1) = 1
//   rows <  cols: Q = H(0)..H(rows-2), v(i+1) = 1;  P = G(0)..G(rows-1), u(i) = 1
Reflectors factor_q(const Dense &stored, std::int64_t rows, std::int64_t cols, const double *tauq) {
    const bool upper = rows >= cols;
    return Reflectors(rows, upper ? cols : rows - 1, upper ? 0 : 1, tauq,
                      [&](std::int64_t i, std::int64_t r) { return stored(r, i); });
}
Reflectors factor_p(const Dense &stored, std::int64_t rows, std::int64_t cols, const double *taup) {
    const bool upper = rows >= cols;
    return Reflectors(cols, upper ? cols - 1 : rows, upper ? 1 : 0, taup,
                      [&](std::int64_t i, std::int64_t c) { return stored(i, c); });
}

// The rows x cols bidiagonal matrix with diagonal d and off-diagonal e,
// above the diagonal when `upper`, else below it.
Dense bidiagonal(std::int64_t rows, std::int64_t cols, const double *d, const double *e,
                 bool upper) {
    Dense b(rows, cols);
    const std::int64_t r = std::min(rows, cols);
    for (std::int64_t i = 0; i < r; ++i) b(i, i) = d[i];
    for (std::int64_t i = 0; i + 1 < r; ++i) (upper ? b(i, i + 1) : b(i + 1, i)) = e[i];
    return b;
}

// ---- Reduction -------------------------------------------------------------

class Reduction : public EntryPoint {
    enum { LDA, M, N };
    enum { A, D, E, TAUQ, TAUP };
    static std::int64_t min_lda(const Knobs &k) { return at_least_zero(k[N]); }

public:
    Reduction()
        : EntryPoint("_morvik2mkl_rmatrixbdmkl", "LAPACKE_dgebrd",
                     {stride_knob("lda", min_lda), size_knob("m"), size_knob("n")}) {}

    Call prepare(const Knobs &k, Rng &rng, Data data) const override {
        Call c;
        c.knobs = k;
        const std::int64_t r = std::min(k[M], k[N]);
        c.ops.push_back(matrix("a", Type::f64, Role::inout, k[M], k[N], k[LDA]));
        c.ops.push_back(vector("d", Type::f64, Role::out, r, 1));
        c.ops.push_back(vector("e", Type::f64, Role::out, one_less(r), 1));
        c.ops.push_back(vector("tauq", Type::f64, Role::out, r, 1));
        c.ops.push_back(vector("taup", Type::f64, Role::out, r, 1));
        for (Operand &o : c.ops) fill(o, rng, data);
        return c;
    }

    std::int64_t invoke(void *fn, Call &c) const override {
        const Knobs &k = c.knobs;
        return reinterpret_cast<decltype(&_morvik2mkl_rmatrixbdmkl)>(fn)(
            c.ops[A].as<double>(), k[LDA], k[M], k[N], c.ops[D].as<double>(), c.ops[E].as<double>(),
            c.ops[TAUQ].as<double>(), c.ops[TAUP].as<double>());
    }

    // a's band holds B, as d and e do; the reflectors of Q and P are
    // orthogonal; Q B Pᵀ = A.
    std::string verify(const Call &before, const Call &after) const override {
        const std::int64_t m = before.knobs[M], n = before.knobs[N];
        if (m <= 0 || n <= 0) return "";
        const Operand &a0 = before.ops[A];
        if (has_nan(a0) && lapacke_checks_nans()) return untouched_but(before, after, {});
        if (!all_finite(a0)) return "";
        const bool upper = m >= n;
        const std::int64_t r = std::min(m, n);
        const Dense a = block(a0), reduced = block(after.ops[A]);
        const double *d = after.ops[D].as<double>(), *e = after.ops[E].as<double>();
        for (std::int64_t i = 0; i < r; ++i) {
            if (std::memcmp(&d[i], &reduced(i, i), sizeof(double)) != 0)
                return "d[" + std::to_string(i) + "] is not B's diagonal in a";
            if (i + 1 < r && std::memcmp(&e[i], upper ? &reduced(i, i + 1) : &reduced(i + 1, i),
                                         sizeof(double)) != 0)
                return "e[" + std::to_string(i) + "] is not B's off-diagonal in a";
        }
        const Reflectors q = factor_q(reduced, m, n, after.ops[TAUQ].as<double>());
        const Reflectors p = factor_p(reduced, m, n, after.ops[TAUP].as<double>());
        const Dense b = bidiagonal(m, n, d, e, upper);
        std::string bad = q.orthogonal("Q");
        if (bad.empty()) bad = p.orthogonal("P");
        if (bad.empty())
            bad = same_map(
                "Q B Pᵀ w", n,
                [&](const Vec &w) { return q.apply(apply(b, 'N', p.apply(w, true))); },
                [&](const Vec &w) { return apply(a, 'N', w); }, std::max(m, n), frobenius(a));
        return bad;
    }

    std::string check_short_of_memory(const Call &before, const Call &after) const override {
        return computed_or_untouched(*this, before, after);
    }
};

// ---- Multiplication by Q or P ----------------------------------------------

// The sizes of c follow from the reduction's: the factor, of order nq
// (a_rows for Q, a_cols for P), stands on one side of c, and `other` is
// c's other dimension. A host keeps to that; it is not the kernel's to
// check, and a c of another order would have the kernel read past a.
class Multiplication : public EntryPoint {
    enum { LDA, A_ROWS, A_COLS, LDC, OTHER, USE_Q, RIGHT_SIDE, TRANSPOSE };
    enum { A, TAUQ, TAUP, C };

    static std::int64_t nq(const Knobs &k) { return byte_true(k[USE_Q]) ? k[A_ROWS] : k[A_COLS]; }
    static std::int64_t rows_of_c(const Knobs &k) {
        return byte_true(k[RIGHT_SIDE]) ? k[OTHER] : nq(k);
    }
    static std::int64_t cols_of_c(const Knobs &k) {
        return byte_true(k[RIGHT_SIDE]) ? nq(k) : k[OTHER];
    }
    // The kernel reads Q's reflectors from the a_rows x min(a_rows, a_cols)
    // columns of a, P's from the min(a_rows, a_cols) x a_cols rows, and
    // wants the row stride to cover what it reads.
    static std::int64_t a_rows_read(const Knobs &k) {
        return byte_true(k[USE_Q]) ? k[A_ROWS] : std::min(k[A_ROWS], k[A_COLS]);
    }
    static std::int64_t a_cols_read(const Knobs &k) {
        return byte_true(k[USE_Q]) ? std::min(k[A_ROWS], k[A_COLS]) : k[A_COLS];
    }
    static std::int64_t min_lda(const Knobs &k) { return at_least_zero(a_cols_read(k)); }
    static std::int64_t min_ldc(const Knobs &k) { return at_least_zero(cols_of_c(k)); }

public:
    Multiplication()
        : EntryPoint("_morvik2mkl_rmatrixbdmultiplybymkl", "LAPACKE_dormbr",
                     {stride_knob("lda", min_lda), size_knob("a_rows"), size_knob("a_cols"),
                      stride_knob("ldc", min_ldc), size_knob("other"), flag_knob("use_q"),
                      flag_knob("right_side"), flag_knob("transpose")}) {}

    // a and the chosen scalar factors as a reduction leaves them: random
    // reflectors where the factor's are kept (B's band and the other
    // factor's reflectors, which are not read, anything). The scalar
    // factors not chosen are NaNs: LAPACKE would turn them away if they
    // reached it.
    Call prepare(const Knobs &k, Rng &rng, Data data) const override {
        Call c;
        c.knobs = k;
        const std::int64_t rows = k[A_ROWS], cols = k[A_COLS], r = std::min(rows, cols);
        const bool use_q = byte_true(k[USE_Q]);
        c.ops.push_back(matrix("a", Type::f64, Role::in, a_rows_read(k), a_cols_read(k), k[LDA]));
        c.ops.push_back(vector("tauq", Type::f64, Role::in, r, 1));
        c.ops.push_back(vector("taup", Type::f64, Role::in, r, 1));
        c.ops.push_back(matrix("c", Type::f64, Role::inout, rows_of_c(k), cols_of_c(k), k[LDC]));
        for (Operand &o : c.ops) fill(o, rng, data);
        Operand &unused = c.ops[use_q ? TAUP : TAUQ];
        std::fill_n(unused.as<double>(), unused.count(), std::numeric_limits<double>::quiet_NaN());
        if (rows <= 0 || cols <= 0 || k[LDA] < min_lda(k)) return c;
        double *a = c.ops[A].as<double>(), *tau = c.ops[use_q ? TAUQ : TAUP].as<double>();
        const std::int64_t ld = k[LDA];
        const bool upper = rows >= cols;
        if (use_q) {
            random_reflectors(
                rng, rows, upper ? cols : rows - 1, upper ? 0 : 1, tau,
                [&](std::int64_t i, std::int64_t row) -> double & { return a[row * ld + i]; });
        } else {
            random_reflectors(
                rng, cols, upper ? cols - 1 : rows, upper ? 1 : 0, tau,
                [&](std::int64_t i, std::int64_t col) -> double & { return a[i * ld + col]; });
        }
        // The reduction leaves the last factor 0 where it has one reflector fewer.
        if (use_q != upper) tau[r - 1] = 0;
        sprinkle(c.ops[A], rng, data);
        sprinkle(c.ops[use_q ? TAUQ : TAUP], rng, data);
        return c;
    }

    std::int64_t invoke(void *fn, Call &c) const override {
        const Knobs &k = c.knobs;
        return reinterpret_cast<decltype(&_morvik2mkl_rmatrixbdmultiplybymkl)>(fn)(
            c.ops[A].as<double>(), k[LDA], k[A_ROWS], k[A_COLS], c.ops[TAUQ].as<double>(),
            c.ops[TAUP].as<double>(), c.ops[C].as<double>(), k[LDC], rows_of_c(k), cols_of_c(k),
            static_cast<morvik2mkl_bool>(k[USE_Q]), static_cast<morvik2mkl_bool>(k[RIGHT_SIDE]),
            static_cast<morvik2mkl_bool>(k[TRANSPOSE]));
    }

    std::string verify(const Call &before, const Call &after) const override {
        const Knobs &k = before.knobs;
        const std::int64_t m = rows_of_c(k), n = cols_of_c(k);
        if (m <= 0 || n <= 0) return "";
        const bool use_q = byte_true(k[USE_Q]);
        const Operand &a0 = before.ops[A], &tau0 = before.ops[use_q ? TAUQ : TAUP],
                      &c0 = before.ops[C];
        // LAPACKE checks what it reads of a, the factors and c.
        if ((has_nan(a0) || has_nan(tau0) || has_nan(c0)) && lapacke_checks_nans())
            return untouched_but(before, after, {});
        if (!all_finite(a0) || !all_finite(tau0) || !all_finite(c0)) return "";
        const Dense stored = block(a0), c = block(c0), got = block(after.ops[C]);
        const Reflectors f = use_q ? factor_q(stored, k[A_ROWS], k[A_COLS], tau0.as<double>())
                                   : factor_p(stored, k[A_ROWS], k[A_COLS], tau0.as<double>());
        const bool transpose = byte_true(k[TRANSPOSE]);
        // c := op(F) c, or c op(F).
        if (byte_true(k[RIGHT_SIDE]))
            return same_map(
                "c w", n, [&](const Vec &w) { return apply(got, 'N', w); },
                [&](const Vec &w) { return apply(c, 'N', f.apply(w, transpose)); }, nq(k),
                frobenius(c));
        return same_map(
            "c w", n, [&](const Vec &w) { return apply(got, 'N', w); },
            [&](const Vec &w) { return f.apply(apply(c, 'N', w), transpose); }, nq(k),
            frobenius(c));
    }

    std::string check_short_of_memory(const Call &before, const Call &after) const override {
        return computed_or_untouched(*this, before, after);
    }
};

// ---- Singular values of a bidiagonal matrix --------------------------------

// The singular values of the n x n bidiagonal matrix with diagonal d and
// off-diagonal e, largest first: the non-negative eigenvalues of the
// symmetric tridiagonal matrix of order 2n with a zero diagonal and d(0),
// e(0), d(1), e(1), ... beside it, each found by bisection on Sturm counts.
Vec bidiagonal_singular_values(const double *d, const double *e, std::int64_t n) {
    Vec beside;
    for (std::int64_t i = 0; i < n; ++i) {
        beside.push_back(d[i]);
        if (i + 1 < n) beside.push_back(e[i]);
    }
    double bound = 0;
    for (double x : beside) bound = std::max(bound, 2 * std::abs(x));
    const double pivmin = std::numeric_limits<double>::min() * std::max(1.0, bound * bound);
    // The number of eigenvalues of at least x, for x > 0: of singular values.
    const auto at_least = [&](double x) {
        std::int64_t below = 0;
        double q = 1;
        for (std::size_t i = 0; i <= beside.size(); ++i) {
            q = -x - (i == 0 ? 0 : beside[i - 1] * beside[i - 1] / q);
            if (std::abs(q) < pivmin) q = -pivmin;
            below += q < 0;
        }
        return 2 * n - below;
    };
    Vec s(static_cast<std::size_t>(n));
    for (std::int64_t k = 1; k <= n; ++k) {
        double lo = 0, hi = bound;
        for (int step = 0; step < 100; ++step) {
            const double mid = lo + (hi - lo) / 2;
            if (mid <= lo || mid >= hi) break;
            (at_least(mid) >= k ? lo : hi) = mid;
        }
        s[k - 1] = lo + (hi - lo) / 2;
    }
    return s;
}

class SingularValues : public EntryPoint {
    enum { N, UPPER, LDU, NRU, LDC, NCC, LDVT, NCVT };
    enum { D, E, U, C, VT, SUCCESS };
    static std::int64_t min_ldu(const Knobs &k) { return at_least_zero(k[N]); }
    static std::int64_t min_ldc(const Knobs &k) { return at_least_zero(k[NCC]); }
    static std::int64_t min_ldvt(const Knobs &k) { return at_least_zero(k[NCVT]); }

public:
    SingularValues()
        : EntryPoint("_morvik2mkl_rmatrixbdsvdmkl", "LAPACKE_dbdsqr",
                     {size_knob("n"), flag_knob("upper"), stride_knob("ldu", min_ldu),
                      size_knob("nru"), stride_knob("ldc", min_ldc), size_knob("ncc"),
                      stride_knob("ldvt", min_ldvt), size_knob("ncvt")}) {}

    // Any d and e make a bidiagonal matrix; u, c and vt are any matrices.
    Call prepare(const Knobs &k, Rng &rng, Data data) const override {
        Call c;
        c.knobs = k;
        const std::int64_t n = k[N];
        c.ops.push_back(vector("d", Type::f64, Role::inout, n, 1));
        c.ops.push_back(vector("e", Type::f64, Role::inout, one_less(n), 1));
        c.ops.push_back(matrix("u", Type::f64, Role::inout, k[NRU], n, k[LDU]));
        c.ops.push_back(matrix("c", Type::f64, Role::inout, n, k[NCC], k[LDC]));
        c.ops.push_back(matrix("vt", Type::f64, Role::inout, n, k[NCVT], k[LDVT]));
        c.ops.push_back(scalar("success", Type::u8, Role::status));
        for (Operand &o : c.ops) fill(o, rng, data);
        return c;
    }

    std::int64_t invoke(void *fn, Call &c) const override {
        const Knobs &k = c.knobs;
        return reinterpret_cast<decltype(&_morvik2mkl_rmatrixbdsvdmkl)>(fn)(
            c.ops[D].as<double>(), c.ops[E].as<double>(), k[N],
            static_cast<morvik2mkl_bool>(k[UPPER]), c.ops[U].as<double>(), k[LDU], k[NRU],
            c.ops[C].as<double>(), k[LDC], k[NCC], c.ops[VT].as<double>(), k[LDVT], k[NCVT],
            c.ops[SUCCESS].as<morvik2mkl_bool>());
    }

    // With B = X S Yᵀ, u becomes u X, c Xᵀ c and vt Yᵀ vt. X and Y are not
    // handed back, so the checks are the identities that hold for every
    // orthogonal X and Y with that B: Gram matrices kept (u uᵀ, cᵀc, vtᵀvt),
    // u S² uᵀ = u B Bᵀ uᵀ and the like, and between two of the matrices
    // u S vt = u B vt, cᵀ S vt = cᵀ B vt, u c = u c. And S itself: the
    // singular values, non-negative, sorted, and those of B.
    std::string verify(const Call &before, const Call &after) const override {
        const Knobs &k = before.knobs;
        const std::int64_t n = k[N], nru = k[NRU], ncc = k[NCC], ncvt = k[NCVT];
        const std::uint8_t success = *after.ops[SUCCESS].as<std::uint8_t>();
        if (success > 1) return "success " + std::to_string(success);
        if (n == 0) return success == 1 ? "" : "success 0 for n 0";
        // LAPACKE checks d, e and each matrix with a count above 0.
        const Operand &d0 = before.ops[D], &e0 = before.ops[E], &u0 = before.ops[U],
                      &c0 = before.ops[C], &vt0 = before.ops[VT];
        const bool nan = has_nan(d0) || has_nan(e0) || has_nan(u0) || has_nan(c0) || has_nan(vt0);
        if (nan && lapacke_checks_nans()) {
            if (success != 0) return "success 1 with a NaN in the input";
            return untouched_but(before, after, {SUCCESS});
        }
        // MKL would never return on an infinity in B with vectors to rotate:
        // the entry point fails the call instead.
        if (!nan && (!all_finite(d0) || !all_finite(e0)) && (nru > 0 || ncc > 0 || ncvt > 0)) {
            if (success != 0) return "success 1 with an infinity in B";
            return untouched_but(before, after, {SUCCESS});
        }
        if (nan || !all_finite(d0) || !all_finite(e0) || !all_finite(u0) || !all_finite(c0) ||
            !all_finite(vt0))
            return "";
        if (success != 1) return "success 0";

        const double *d = after.ops[D].as<double>();
        const std::vector<double> s(d, d + n);
        for (std::int64_t i = 0; i < n; ++i)
            if (!(s[i] >= 0) || (i > 0 && s[i] > s[i - 1]))
                return "singular value " + std::to_string(i) + " is negative or out of order";
        const Dense b = bidiagonal(n, n, d0.as<double>(), e0.as<double>(), byte_true(k[UPPER]));
        const double fb = frobenius(b);
        const Vec want = bidiagonal_singular_values(d0.as<double>(), e0.as<double>(), n);
        for (std::int64_t i = 0; i < n; ++i) {
            const std::string bad = compare(s[i], want[i], tolerance(n, 4 * fb));
            if (!bad.empty()) return "singular value " + std::to_string(i) + ": " + bad;
        }

        // uᵀ becomes Xᵀ uᵀ, like c: all three are n x k matrices m turned into
        // Mᵀ m, with M S² Mᵀ = g (B Bᵀ for X, Bᵀ B for Y).
        struct Turned {
            std::string name;
            Dense in, out;
        };
        const Turned u{"uᵀ", transposed(block(u0)), transposed(block(after.ops[U]))};
        const Turned c{"c", block(c0), block(after.ops[C])};
        const Turned vt{"vt", block(vt0), block(after.ops[VT])};
        const auto bbt = [&](const Vec &w) { return apply(b, 'N', apply(b, 'T', w)); };
        const auto btb = [&](const Vec &w) { return apply(b, 'T', apply(b, 'N', w)); };
        const auto s2 = [&](const Vec &w) { return scaled(s, scaled(s, w)); };
        std::string bad;
        // mᵀ m kept, and mᵀ S² m = mᵀ g m.
        const auto kept = [&](const Turned &m, auto g) {
            if (!bad.empty() || m.in.cols == 0) return;
            const double f = frobenius(m.in);
            bad = same_map((m.name + "ᵀ " + m.name + " w").c_str(), m.in.cols,
                           [&](const Vec &w) { return apply(m.out, 'T', apply(m.out, 'N', w)); },
                           [&](const Vec &w) { return apply(m.in, 'T', apply(m.in, 'N', w)); }, n,
                           f * f);
            if (bad.empty())
                bad = same_map(
                    (m.name + "ᵀ S² " + m.name + " w").c_str(), m.in.cols,
                    [&](const Vec &w) { return apply(m.out, 'T', s2(apply(m.out, 'N', w))); },
                    [&](const Vec &w) { return apply(m.in, 'T', g(apply(m.in, 'N', w))); }, n,
                    f * f * fb * fb);
        };
        // Between a left and a right one: lᵀ S r = lᵀ B r; between two left
        // ones: lᵀ k = lᵀ k.
        const auto between = [&](const Turned &l, const Turned &r, bool through_b) {
            if (!bad.empty() || l.in.cols == 0 || r.in.cols == 0) return;
            const auto mid = [&](const Vec &w, bool computed) {
                return through_b ? (computed ? scaled(s, w) : apply(b, 'N', w)) : w;
            };
            bad = same_map(
                (l.name + "ᵀ " + (through_b ? "S " : "") + r.name + " w").c_str(), r.in.cols,
                [&](const Vec &w) { return apply(l.out, 'T', mid(apply(r.out, 'N', w), true)); },
                [&](const Vec &w) { return apply(l.in, 'T', mid(apply(r.in, 'N', w), false)); }, n,
                frobenius(l.in) * frobenius(r.in) * (through_b ? fb : 1.0));
        };
        kept(u, bbt);
        kept(c, bbt);
        kept(vt, btb);
        between(u, vt, true);
        between(c, vt, true);
        between(u, c, false);
        return bad;
    }

    // A rejected argument (or sizes on which MKL would crash, which the
    // entry point answers the same way): success 0, nothing else written.
    std::string check_rejected(const Call &before, const Call &after) const override {
        const std::uint8_t success = *after.ops[SUCCESS].as<std::uint8_t>();
        if (success != 0) return "a rejected call gave success " + std::to_string(success);
        return untouched_but(before, after, {SUCCESS});
    }

    std::string check_short_of_memory(const Call &before, const Call &after) const override {
        return *after.ops[SUCCESS].as<std::uint8_t>() == 0 ? untouched_but(before, after, {SUCCESS})
                                                           : verify(before, after);
    }
};

REGISTER_ENTRY_POINT(Reduction);
REGISTER_ENTRY_POINT(Multiplication);
REGISTER_ENTRY_POINT(SingularValues);

}  // namespace
}  // namespace rel
