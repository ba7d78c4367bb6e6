// The real nonsymmetric eigenvalue steps: reduction to Hessenberg form, the
// forming of its Q, the Schur decomposition of a Hessenberg matrix and the
// eigenvectors of a quasi-triangular matrix. Each is checked by what it
// promises (orthogonal factors, H = Z T Zᵀ, A v = λ v), against orthogonal
// matrices built here from the reflectors; the steps that read an earlier
// step's output are given such output, made here.
#include <algorithm>
#include <cmath>
#include <complex>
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

// Set in status out-parameters before a call: a store of only its lower
// half, or none, shows.
constexpr std::int64_t unwritten_status = 0x7eadbeef00000001;

std::string status_text(const char *name, std::int64_t v) {
    return std::string(name) + " " + std::to_string(v);
}

// H, upper Hessenberg: zero below the first subdiagonal.
void zero_below_subdiagonal(Dense &h) {
    for (std::int64_t i = 0; i < h.rows; ++i)
        for (std::int64_t j = 0; j + 1 < i; ++j) h(i, j) = 0;
}

// The Q of a Hessenberg reduction: n - 1 reflectors, the vector of the i-th
// below the first subdiagonal in column i of `stored`.
Reflectors hessenberg_q(const Dense &stored, const double *tau) {
    const std::int64_t n = stored.rows;
    return Reflectors(n, one_less(n), 1, tau,
                      [&](std::int64_t i, std::int64_t r) { return stored(r, i); });
}

// ---- Reduction to Hessenberg form ------------------------------------------

class HessenbergReduction : public EntryPoint {
    enum { LDA, N };
    enum { A, TAU };
    static std::int64_t min_lda(const Knobs &k) { return at_least_zero(k[N]); }

public:
    HessenbergReduction()
        : EntryPoint("_morvik2mkl_rmatrixhessenbergmkl", "LAPACKE_dgehrd",
                     {stride_knob("lda", min_lda), size_knob("n")}) {}

    Call prepare(const Knobs &k, Rng &rng, Data data) const override {
        Call c;
        c.knobs = k;
        c.ops.push_back(matrix("a", Type::f64, Role::inout, k[N], k[N], k[LDA]));
        c.ops.push_back(vector("tau", Type::f64, Role::out, one_less(k[N]), 1));
        for (Operand &o : c.ops) fill(o, rng, data);
        return c;
    }

    std::int64_t invoke(void *fn, Call &c) const override {
        return reinterpret_cast<decltype(&_morvik2mkl_rmatrixhessenbergmkl)>(fn)(
            c.ops[A].as<double>(), c.knobs[LDA], c.knobs[N], c.ops[TAU].as<double>());
    }

    // Q from the reflectors left below the subdiagonal and in tau is
    // orthogonal, and Q H Qᵀ is A, with H the Hessenberg part left in a.
    std::string verify(const Call &before, const Call &after) const override {
        const std::int64_t n = before.knobs[N];
        if (n <= 0) return "";
        const Operand &a0 = before.ops[A];
        if (has_nan(a0) && lapacke_checks_nans()) return untouched_but(before, after, {});
        if (!all_finite(a0)) return "";
        const Dense a = block(a0), reduced = block(after.ops[A]);
        Dense h = reduced;
        zero_below_subdiagonal(h);
        const Reflectors q = hessenberg_q(reduced, after.ops[TAU].as<double>());
        std::string bad = q.orthogonal("Q");
        if (bad.empty())
            bad = same_map(
                "Q H Qᵀ w", n,
                [&](const Vec &w) { return q.apply(apply(h, 'N', q.apply(w, true))); },
                [&](const Vec &w) { return apply(a, 'N', w); }, n, frobenius(a));
        return bad;
    }

    std::string check_short_of_memory(const Call &before, const Call &after) const override {
        return computed_or_untouched(*this, before, after);
    }
};

// ---- Forming the Q of the reduction ----------------------------------------

// The copy before the kernel call reads n doubles from each of n rows of a;
// a row stride of a below n is answered by the entry point itself, as a
// rejection, since only the copy uses it. The copy is skipped where the row
// stride of q is one that MKL rejects.
class HessenbergQ : public EntryPoint {
    enum { LDA, N, LDQ };
    enum { A, TAU, Q };
    static std::int64_t min_stride(const Knobs &k) { return at_least_zero(k[N]); }

public:
    HessenbergQ()
        : EntryPoint("_morvik2mkl_rmatrixhessenbergunpackqmkl", "LAPACKE_dorghr",
                     {stride_knob("lda", min_stride), size_knob("n"),
                      stride_knob("ldq", min_stride)}) {}

    // a and tau as a reduction leaves them: random reflectors below the
    // subdiagonal and their scalar factors; anything above.
    Call prepare(const Knobs &k, Rng &rng, Data data) const override {
        Call c;
        c.knobs = k;
        const std::int64_t n = k[N];
        const std::int64_t lda = k[LDA];
        c.ops.push_back(matrix("a", Type::f64, Role::in, n, n, lda));
        c.ops.push_back(vector("tau", Type::f64, Role::in, one_less(n), 1));
        c.ops.push_back(matrix("q", Type::f64, Role::out, n, n, k[LDQ]));
        for (Operand &o : c.ops) fill(o, rng, data);
        if (n <= 0 || lda < n) return c;
        double *a = c.ops[A].as<double>();
        random_reflectors(
            rng, n, n - 1, 1, c.ops[TAU].as<double>(),
            [&](std::int64_t i, std::int64_t r) -> double & { return a[r * lda + i]; });
        sprinkle(c.ops[A], rng, data);
        sprinkle(c.ops[TAU], rng, data);
        return c;
    }

    std::int64_t invoke(void *fn, Call &c) const override {
        return reinterpret_cast<decltype(&_morvik2mkl_rmatrixhessenbergunpackqmkl)>(fn)(
            c.ops[A].as<double>(), c.knobs[LDA], c.knobs[N], c.ops[TAU].as<double>(),
            c.ops[Q].as<double>(), c.knobs[LDQ]);
    }

    std::string verify(const Call &before, const Call &after) const override {
        const std::int64_t n = before.knobs[N];
        if (n <= 0) return "";
        const Operand &a0 = before.ops[A], &tau0 = before.ops[TAU];
        // LAPACKE checks the copy and tau, and turns the call away after
        // the copy was made.
        if ((has_nan(a0) || has_nan(tau0)) && lapacke_checks_nans())
            return copy_made(before, after);
        const Dense stored = block(a0);
        bool finite = all_finite(tau0);
        for (std::int64_t r = 2; r < n; ++r)
            for (std::int64_t i = 0; i + 1 < r; ++i) finite = finite && std::isfinite(stored(r, i));
        if (!finite) return "";  // the Hessenberg part above is not read
        const Reflectors want = hessenberg_q(stored, tau0.as<double>());
        const Dense q = block(after.ops[Q]);
        std::string bad = same_map(
            "q w", n, [&](const Vec &w) { return apply(q, 'N', w); },
            [&](const Vec &w) { return want.apply(w); }, n, 1.0);
        if (bad.empty()) bad = orthonormal_columns("qᵀ q w", q);
        return bad;
    }

    // Out of memory, LAPACKE stops with the copy made.
    std::string check_short_of_memory(const Call &before, const Call &after) const override {
        const std::string bad = verify(before, after);
        return bad.empty() || copy_made(before, after).empty() ? "" : bad;
    }

private:
    static std::string copy_made(const Call &before, const Call &after) {
        const std::int64_t n = before.knobs[N];
        const Operand &a = before.ops[A], &q = after.ops[Q];
        for (std::int64_t i = 0; i < n; ++i)
            if (std::memcmp(q.as<double>() + i * q.ld, a.as<double>() + i * a.ld,
                            static_cast<std::size_t>(n) * sizeof(double)) != 0)
                return "row " + std::to_string(i) + " of q is not the copy of a";
        return "";
    }
};

// ---- Schur decomposition ---------------------------------------------------

// Eigenvalues in conjugate pairs, the one with positive imaginary part first.
std::string conjugate_pairs(const double *wr, const double *wi, std::int64_t n) {
    for (std::int64_t i = 0; i < n; ++i) {
        if (wi[i] == 0) continue;
        if (!(wi[i] > 0) || i + 1 == n || wr[i + 1] != wr[i] || wi[i + 1] != -wi[i])
            return "eigenvalue " + std::to_string(i) + " is not the first of a conjugate pair";
        ++i;
    }
    return "";
}

// The sums of the eigenvalues' first three powers are the traces of H, H²
// and H³. Backward stable: eigenvalues of H + E, for a small E, pass
// however ill-conditioned they are.
std::string power_sums(const Dense &h, const double *wr, const double *wi) {
    const std::int64_t n = h.rows;
    // H² of the Hessenberg H: (H²)(i, j) sums over k from i - 1 to j + 1.
    Dense h2(n, n);
    for (std::int64_t i = 0; i < n; ++i)
        for (std::int64_t k = std::max<std::int64_t>(0, i - 1); k < n; ++k)
            for (std::int64_t j = std::max<std::int64_t>(0, k - 1); j < n; ++j)
                h2(i, j) += h(i, k) * h(k, j);
    double trace[3] = {0, 0, 0};
    for (std::int64_t i = 0; i < n; ++i) {
        trace[0] += h(i, i);
        trace[1] += h2(i, i);
        for (std::int64_t j = 0; j < n && j <= i + 1; ++j) trace[2] += h2(i, j) * h(j, i);
    }
    const double f = frobenius(h);
    for (int p = 1; p <= 3; ++p) {
        double sum = 0;
        for (std::int64_t i = 0; i < n; ++i) sum += std::real(std::pow(cplx(wr[i], wi[i]), p));
        const std::string bad =
            compare(sum, trace[p - 1], tolerance(n, 4 * p * std::sqrt(double(n)) * std::pow(f, p)));
        if (!bad.empty())
            return "sum of eigenvalues to the power " + std::to_string(p) + ": " + bad;
    }
    return "";
}

// The eigenvalues of a quasi-triangular T, from its diagonal blocks: one per
// 1 x 1 block, a ± i sqrt(|b c|) for a standardized 2 x 2 block [a b; c a].
std::vector<cplx> block_eigenvalues(const Dense &t) {
    const std::int64_t n = t.rows;
    std::vector<cplx> w(static_cast<std::size_t>(n));
    for (std::int64_t j = 0; j < n; ++j) {
        if (j + 1 < n && t(j + 1, j) != 0) {
            const double im = std::sqrt(std::abs(t(j, j + 1))) * std::sqrt(std::abs(t(j + 1, j)));
            w[j] = cplx(t(j, j), im);
            w[j + 1] = cplx(t(j + 1, j + 1), -im);
            ++j;
        } else {
            w[j] = t(j, j);
        }
    }
    return w;
}

// T in standard real Schur form: zero below the subdiagonal, no two
// neighbouring subdiagonal elements non-zero, and every 2 x 2 block with
// equal diagonal elements and off-diagonal ones of opposite signs.
std::string standard_schur_form(const Dense &t) {
    const std::int64_t n = t.rows;
    for (std::int64_t i = 0; i < n; ++i)
        for (std::int64_t j = 0; j + 1 < i; ++j)
            if (t(i, j) != 0) return "T is not zero below its subdiagonal";
    for (std::int64_t i = 0; i + 1 < n; ++i) {
        if (t(i + 1, i) == 0) continue;
        if ((i + 2 < n && t(i + 2, i + 1) != 0) || t(i, i) != t(i + 1, i + 1) ||
            !(t(i, i + 1) * t(i + 1, i) < 0))
            return "T's block at " + std::to_string(i) + " is not in standard form";
    }
    return "";
}

class SchurDecomposition : public EntryPoint {
    enum { LDH, N, JOB_MODE, Z_MODE, LDZ };
    enum { H, WR, WI, Z, INFO };
    static std::int64_t min_ld(const Knobs &k) { return at_least_zero(k[N]); }
    // job: 0 eigenvalues only, every other code the Schur form too.
    static std::int64_t job(std::int64_t v) { return v == 0 ? 0 : 1; }
    // z: 1 updates the Q given in z, 2 forms Z, every other code none.
    static std::int64_t z_job(std::int64_t v) { return v == 1 || v == 2 ? v : 0; }

public:
    SchurDecomposition()
        : EntryPoint(
              "_morvik2mkl_rmatrixinternalschurdecompositionmkl", "LAPACKE_dhseqr",
              {stride_knob("ldh", min_ld), size_knob("n"), code_knob("job_mode", job, {0, 1}),
               code_knob("z_mode", z_job, {0, 1, 2}), stride_knob("ldz", min_ld)}) {}

    // H upper Hessenberg; with z_mode 1 an orthogonal Q in z.
    Call prepare(const Knobs &k, Rng &rng, Data data) const override {
        Call c;
        c.knobs = k;
        const std::int64_t n = k[N];
        c.ops.push_back(matrix("h", Type::f64, Role::inout, n, n, k[LDH]));
        c.ops.push_back(vector("wr", Type::f64, Role::out, n, 1));
        c.ops.push_back(vector("wi", Type::f64, Role::out, n, 1));
        c.ops.push_back(matrix("z", Type::f64, Role::inout, n, n, k[LDZ]));
        c.ops.push_back(scalar("info", Type::i64, Role::status));
        for (Operand &o : c.ops) fill(o, rng, data);
        *c.ops[INFO].as<std::int64_t>() = unwritten_status;
        if (n <= 0) return c;
        if (k[LDH] >= n) {
            double *h = c.ops[H].as<double>();
            for (std::int64_t i = 2; i < n; ++i)
                for (std::int64_t j = 0; j + 1 < i; ++j) h[i * k[LDH] + j] = 0;
        }
        if (z_job(k[Z_MODE]) == 1 && k[LDZ] >= n) {
            put(c.ops[Z], random_orthogonal(rng, n));
            sprinkle(c.ops[Z], rng, data);
        }
        return c;
    }

    std::int64_t invoke(void *fn, Call &c) const override {
        const Knobs &k = c.knobs;
        return reinterpret_cast<decltype(&_morvik2mkl_rmatrixinternalschurdecompositionmkl)>(fn)(
            c.ops[H].as<double>(), k[LDH], k[N], k[JOB_MODE], k[Z_MODE], c.ops[WR].as<double>(),
            c.ops[WI].as<double>(), c.ops[Z].as<double>(), k[LDZ], c.ops[INFO].as<std::int64_t>());
    }

    std::string verify(const Call &before, const Call &after) const override {
        const Knobs &k = before.knobs;
        const std::int64_t n = k[N], zj = z_job(k[Z_MODE]);
        const std::int64_t info = status_of(after, INFO);
        const Operand &h0 = before.ops[H], &z0 = before.ops[Z];
        // z's contents count only where it is read; with no vectors it
        // must come back as it was.
        if (zj == 0 && !after.ops[Z].buf.same_contents(z0.buf))
            return "z changed with no vectors asked for";
        if (n == 0) return info == 0 ? "" : status_text("info", info);
        // LAPACKE checks h, and z when it asks for vectors.
        const bool nan = has_nan(h0) || (zj != 0 && has_nan(z0));
        if (nan && lapacke_checks_nans()) {
            if (info >= 0) return "a NaN in the input, yet " + status_text("info", info);
            return untouched_but(before, after, {INFO});
        }
        if (nan || !all_finite(h0) || (zj == 1 && !all_finite(z0)))
            return info >= 0 ? "" : status_text("infinities in the input gave info", info);
        if (info != 0) return status_text("info", info);

        const Dense h = block(h0);
        const double *wr = after.ops[WR].as<double>(), *wi = after.ops[WI].as<double>();
        std::string bad = conjugate_pairs(wr, wi, n);
        if (bad.empty()) bad = power_sums(h, wr, wi);
        if (!bad.empty() || job(k[JOB_MODE]) == 0) {
            // Eigenvalues only: h is left as the kernel pleases, and Z is
            // just orthogonal.
            if (bad.empty() && zj != 0) bad = orthonormal_columns("Zᵀ Z w", block(after.ops[Z]));
            return bad;
        }
        const Dense t = block(after.ops[H]);
        bad = standard_schur_form(t);
        if (bad.empty()) {
            const std::vector<cplx> w = block_eigenvalues(t);
            for (std::int64_t i = 0; i < n && bad.empty(); ++i)
                bad = compare(cplx(wr[i], wi[i]), w[i], tolerance(4, std::abs(w[i])));
            if (!bad.empty()) bad = "eigenvalues against T's blocks: " + bad;
        }
        if (bad.empty()) bad = compare(frobenius(t), frobenius(h), tolerance(n, 4 * frobenius(h)));
        if (bad.empty() && zj != 0) {
            // With z_mode 1, z came in as Q and holds Q Z: then Q Z T (Q Z)ᵀ
            // is Q H Qᵀ.
            const Dense z = block(after.ops[Z]), q = zj == 1 ? block(z0) : identity(0);
            const auto with_q = [&](const Vec &w, auto middle) {
                return zj == 1 ? apply(q, 'N', middle(apply(q, 'T', w))) : middle(w);
            };
            bad = orthonormal_columns("Zᵀ Z w", z);
            if (bad.empty())
                bad = same_map(
                    "Z T Zᵀ w", n,
                    [&](const Vec &w) { return apply(z, 'N', apply(t, 'N', apply(z, 'T', w))); },
                    [&](const Vec &w) {
                        return with_q(w, [&](const Vec &x) { return apply(h, 'N', x); });
                    },
                    n, frobenius(h));
        }
        return bad;
    }

    // A rejected argument: a negative info, nothing else written.
    std::string check_rejected(const Call &before, const Call &after) const override {
        const std::int64_t info = status_of(after, INFO);
        if (info >= 0) return status_text("a rejected call gave info", info);
        return untouched_but(before, after, {INFO});
    }

    // Short of memory, LAPACKE stops before computing: a negative info and
    // nothing written. MKL 2020.4's dhseqr, short of its own workspace,
    // reports that (position 1000) and returns info 0 having computed
    // nothing: h, wr and wi as they were, z (when vectors are asked for) as
    // it pleases. The host cannot tell that from success; the bridge hands
    // the info on as MKL gave it.
    std::string check_short_of_memory(const Call &before, const Call &after) const override {
        const std::int64_t info = status_of(after, INFO);
        if (info < 0) return untouched_but(before, after, {INFO});
        const std::string bad = verify(before, after);
        if (bad.empty() || info != 0) return bad;
        const bool vectors = z_job(before.knobs[Z_MODE]) != 0;
        const std::string computed_nothing = vectors ? untouched_but(before, after, {Z, INFO})
                                                     : untouched_but(before, after, {INFO});
        return computed_nothing.empty() ? "" : bad;
    }
};

// ---- Eigenvectors of a quasi-triangular matrix -----------------------------

// Eigenvector columns in LAPACK's layout: a real eigenvalue owns one column,
// a conjugate pair a ± ib two, the real and imaginary parts x, y of the
// vector for a + ib. For right eigenvectors (M u = λ u) M x = a x - b y and
// M y = b x + a y; for left ones (uᴴ M = λ uᴴ, so Mᵀ u = λ̄ u) Mᵀ x = a x + b y
// and Mᵀ y = -b x + a y. Either way M V = V W (Mᵀ V = V W), W block diagonal
// with blocks [a b; -b a] (left: their transposes). This is W w.
Vec eigenvalue_blocks(const std::vector<cplx> &lambda, const Vec &w, bool left) {
    Vec out(w.size());
    for (std::size_t j = 0; j < w.size(); ++j) {
        const double a = lambda[j].real(), b = left ? -lambda[j].imag() : lambda[j].imag();
        if (b == 0) {
            out[j] = a * w[j];
        } else {
            out[j] = a * w[j] + b * w[j + 1];
            out[j + 1] = -b * w[j] + a * w[j + 1];
            ++j;
        }
    }
    return out;
}

// Every column of v normalized so that its largest element (a pair's
// complex element, |re| + |im|) has magnitude 1, as LAPACK leaves them.
std::string normalized(const char *what, const Dense &v, const std::vector<cplx> &lambda) {
    for (std::int64_t j = 0; j < v.cols; ++j) {
        const bool pair = lambda[j].imag() != 0;
        double largest = 0;
        for (std::int64_t i = 0; i < v.rows; ++i)
            largest = std::max(largest, std::abs(v(i, j)) + (pair ? std::abs(v(i, j + 1)) : 0.0));
        const std::string bad = compare(largest, 1.0, tolerance(v.rows, 4.0));
        if (!bad.empty())
            return std::string(what) + " column " + std::to_string(j) + ": largest " + bad;
        j += pair;
    }
    return "";
}

class Eigenvectors : public EntryPoint {
    enum { LDT, N, SIDE_MODE, HOWMNY_MODE, LDVL, LDVR };
    enum { T, VL, VR, M, INFO };
    static std::int64_t min_ld(const Knobs &k) { return at_least_zero(k[N]); }
    // side: 1 right, 2 left, every other code both (0).
    static std::int64_t side(std::int64_t v) { return v == 1 || v == 2 ? v : 0; }
    // howmny: 1 back-transformed, 3 refused, every other code those of T (0).
    static std::int64_t howmny(std::int64_t v) { return v == 1 || v == refused ? v : 0; }
    static constexpr std::int64_t refused = 3;
    static bool right(std::int64_t s) { return s != 2; }
    static bool left(std::int64_t s) { return s != 1; }

public:
    Eigenvectors()
        : EntryPoint(
              "_morvik2mkl_rmatrixinternaltrevcmkl", "LAPACKE_dtrevc",
              {stride_knob("ldt", min_ld), size_knob("n"), code_knob("side_mode", side, {0, 1, 2}),
               code_knob("howmny_mode", howmny, {0, 1}), stride_knob("ldvl", min_ld),
               stride_knob("ldvr", min_ld)}) {}

    bool refuses(const Knobs &k) const override { return k[HOWMNY_MODE] == refused; }

    // T in standard real Schur form, with 2 x 2 blocks here and there; for
    // back-transformed vectors, an orthogonal Q (such as the Schur vectors)
    // in vl and vr.
    Call prepare(const Knobs &k, Rng &rng, Data data) const override {
        Call c;
        c.knobs = k;
        const std::int64_t n = k[N];
        c.ops.push_back(matrix("t", Type::f64, Role::in, n, n, k[LDT]));
        c.ops.push_back(matrix("vl", Type::f64, Role::inout, n, n, k[LDVL]));
        c.ops.push_back(matrix("vr", Type::f64, Role::inout, n, n, k[LDVR]));
        c.ops.push_back(scalar("m", Type::i64, Role::status));
        c.ops.push_back(scalar("info", Type::i64, Role::status));
        for (Operand &o : c.ops) fill(o, rng, data);
        *c.ops[M].as<std::int64_t>() = unwritten_status;
        *c.ops[INFO].as<std::int64_t>() = unwritten_status;
        if (n <= 0) return c;
        if (k[LDT] >= n) {
            Dense t = block(c.ops[T], n, n);
            for (std::int64_t i = 1; i < n; ++i)
                for (std::int64_t j = 0; j < i; ++j) t(i, j) = 0;
            std::uniform_real_distribution<double> u(0.1, 1.0);
            for (std::int64_t i = 0; i + 1 < n; ++i) {
                if (rng() % 3 != 0) continue;
                const double b = rng() % 2 ? u(rng) : -u(rng);
                t(i + 1, i + 1) = t(i, i);
                t(i, i + 1) = b;
                t(i + 1, i) = b > 0 ? -u(rng) : u(rng);
                ++i;
            }
            put(c.ops[T], t);
            sprinkle(c.ops[T], rng, data);
        }
        if (howmny(k[HOWMNY_MODE]) == 1) {
            const Dense q = random_orthogonal(rng, n);
            for (std::size_t op : {VL, VR}) {
                if (k[op == VL ? LDVL : LDVR] < n) continue;
                put(c.ops[op], q);
                sprinkle(c.ops[op], rng, data);
            }
        }
        return c;
    }

    std::int64_t invoke(void *fn, Call &c) const override {
        const Knobs &k = c.knobs;
        return reinterpret_cast<decltype(&_morvik2mkl_rmatrixinternaltrevcmkl)>(fn)(
            c.ops[T].as<double>(), k[LDT], k[N], k[SIDE_MODE], k[HOWMNY_MODE],
            c.ops[VL].as<double>(), k[LDVL], c.ops[VR].as<double>(), k[LDVR],
            c.ops[M].as<std::int64_t>(), c.ops[INFO].as<std::int64_t>());
    }

    std::string verify(const Call &before, const Call &after) const override {
        const Knobs &k = before.knobs;
        const std::int64_t n = k[N], s = side(k[SIDE_MODE]);
        const bool back = howmny(k[HOWMNY_MODE]) == 1;
        const std::int64_t info = status_of(after, INFO), m = status_of(after, M);
        // The matrices the side does not name are left alone.
        if (!right(s) && !after.ops[VR].buf.same_contents(before.ops[VR].buf))
            return "vr changed with left vectors only";
        if (!left(s) && !after.ops[VL].buf.same_contents(before.ops[VL].buf))
            return "vl changed with right vectors only";
        // LAPACKE checks t, and each eigenvector matrix the side names
        // (even when it only receives vectors).
        const Operand &t0 = before.ops[T], &vl0 = before.ops[VL], &vr0 = before.ops[VR];
        const bool nan = has_nan(t0) || (left(s) && has_nan(vl0)) || (right(s) && has_nan(vr0));
        if (nan && lapacke_checks_nans()) {
            if (info >= 0 || m != 0)
                return "a NaN in the input, yet " + status_text("info", info) + ", " +
                       status_text("m", m);
            return untouched_but(before, after, {M, INFO});
        }
        if (info != 0 || m != n)
            return status_text("info", info) + ", " + status_text("m", m) + " for n " +
                   std::to_string(n);
        if (nan || !all_finite(t0) || (back && left(s) && !all_finite(vl0)) ||
            (back && right(s) && !all_finite(vr0)))
            return "";

        const Dense t = block(t0);
        const std::vector<cplx> lambda = block_eigenvalues(t);
        double largest_eigenvalue = 0;
        for (const cplx &l : lambda) largest_eigenvalue = std::max(largest_eigenvalue, std::abs(l));
        std::string bad;
        for (bool is_left : {false, true}) {
            if (!bad.empty() || !(is_left ? left(s) : right(s))) continue;
            const char *name = is_left ? "vl" : "vr";
            const Dense v = block(after.ops[is_left ? VL : VR]);
            // Back-transformed: eigenvectors of M = Q T Qᵀ for the Q given.
            const Dense q = back ? block(is_left ? vl0 : vr0) : identity(0);
            const auto times_m = [&](const Vec &w) {
                const char op = is_left ? 'T' : 'N';
                return back ? apply(q, 'N', apply(t, op, apply(q, 'T', w))) : apply(t, op, w);
            };
            bad = normalized(name, v, lambda);
            if (bad.empty())
                bad = same_map(
                    name, n, [&](const Vec &w) { return times_m(apply(v, 'N', w)); },
                    [&](const Vec &w) {
                        return apply(v, 'N', eigenvalue_blocks(lambda, w, is_left));
                    },
                    n, 2 * n * (frobenius(t) + largest_eigenvalue));
        }
        return bad;
    }

    // A rejected argument: a negative info, the count 0, nothing else written.
    std::string check_rejected(const Call &before, const Call &after) const override {
        const std::int64_t info = status_of(after, INFO), m = status_of(after, M);
        if (info >= 0 || m != 0)
            return "a rejected call gave " + status_text("info", info) + ", " + status_text("m", m);
        return untouched_but(before, after, {M, INFO});
    }

    std::string check_short_of_memory(const Call &before, const Call &after) const override {
        return status_of(after, INFO) < 0 ? untouched_but(before, after, {M, INFO})
                                          : verify(before, after);
    }
};

REGISTER_ENTRY_POINT(HessenbergReduction);
REGISTER_ENTRY_POINT(HessenbergQ);
REGISTER_ENTRY_POINT(SchurDecomposition);
REGISTER_ENTRY_POINT(Eigenvectors);

}  // namespace
}  // namespace rel
