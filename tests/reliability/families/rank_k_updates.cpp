// The symmetric and Hermitian rank-k updates and the real and complex
// triangular solves with a matrix of right-hand sides.
#include <algorithm>
#include <cmath>
#include <vector>

#include "blas_checks.h"
#include "harness.h"
#include "morvik2mkl.h"
#include "reference.h"

namespace rel {
namespace {

using namespace blas;

// C := alpha*op(A)*op(A)^T + beta*C (real) or alpha*op(A)*op(A)^H + beta*C
// (complex, op(A) being A or A^H) on the triangle of C that `upper`
// selects. The operands are a and c; alpha and beta are real in both.
template <class T>
class RankK : public EntryPoint {
    static constexpr bool complex = std::is_same_v<T, cplx>;
    enum { N, K, LDA, OP, LDC, UPPER };
    // Row-major: A is stored n x k when op(A) is A itself, else k x n.
    static std::int64_t min_lda(const Knobs &k) {
        return std::max<std::int64_t>(1, transposed_unless_zero(k[OP]) == 0 ? k[K] : k[N]);
    }
    static std::int64_t min_ldc(const Knobs &k) { return std::max<std::int64_t>(1, k[N]); }

public:
    RankK()
        : EntryPoint(complex ? "_morvik2mkl_cmatrixherkmkl" : "_morvik2mkl_rmatrixsyrkmkl",
                     complex ? "cblas_zherk" : "cblas_dsyrk",
                     {size_knob("n"), size_knob("k"), stride_knob("lda", min_lda),
                      code_knob("op", transposed_unless_zero, {0, 1, 2}),
                      stride_knob("ldc", min_ldc), flag_knob("upper")}) {}

    Call prepare(const Knobs &k, Rng &rng, Data data) const override {
        Call c;
        c.knobs = k;
        const bool t = transposed_unless_zero(k[OP]) != 0;
        c.ops.push_back(
            matrix("a", type_of<T>(), Role::in, t ? k[K] : k[N], t ? k[N] : k[K], k[LDA]));
        c.ops.push_back(matrix("c", type_of<T>(), Role::inout, k[N], k[N], k[LDC]));
        for (Operand &o : c.ops) fill(o, rng, data);
        // The other triangle is neither read nor written: NaN there must
        // neither reach the result nor change.
        poison_other_triangle<T>(c.ops[1], k[N], k[LDC], on(k[UPPER]));
        c.reals = {pick_scalar(rng, data), pick_scalar(rng, data)};
        return c;
    }

    std::int64_t invoke(void *fn, Call &c) const override {
        const Knobs &k = c.knobs;
        const auto upper = static_cast<morvik2mkl_bool>(k[UPPER]);
        if constexpr (complex) {
            using H = morvik2mkl_complex;
            return reinterpret_cast<decltype(&_morvik2mkl_cmatrixherkmkl)>(fn)(
                k[N], k[K], c.reals[0], c.ops[0].as<H>(), k[LDA], k[OP], c.reals[1],
                c.ops[1].as<H>(), k[LDC], upper);
        } else {
            return reinterpret_cast<decltype(&_morvik2mkl_rmatrixsyrkmkl)>(fn)(
                k[N], k[K], c.reals[0], c.ops[0].as<double>(), k[LDA], k[OP], c.reals[1],
                c.ops[1].as<double>(), k[LDC], upper);
        }
    }

    std::string verify(const Call &before, const Call &after) const override {
        const Knobs k = canonical(before.knobs);
        const std::int64_t n = k[N], depth = k[K], lda = k[LDA], ldc = k[LDC];
        const bool t = k[OP] != 0, upper = k[UPPER] != 0;
        const double alpha = before.reals[0], beta = before.reals[1];
        const T *a = before.ops[0].as<T>();
        const T *c0 = before.ops[1].as<T>(), *c1 = after.ops[1].as<T>();
        // op(A), n x k, and the magnitudes of its elements.
        std::vector<T> op_a(static_cast<std::size_t>(n * depth));
        std::vector<double> magnitude_a(op_a.size());
        for (std::int64_t i = 0; i < n; ++i)
            for (std::int64_t p = 0; p < depth; ++p) {
                op_a[i * depth + p] = t ? conj_of(a[p * lda + i]) : a[i * lda + p];
                magnitude_a[i * depth + p] = std::abs(op_a[i * depth + p]);
            }
        // The BLAS rules: with alpha or k zero the product is not formed (nor
        // A read); with beta zero C is not read; with both, and beta one, C
        // is left as it is.
        const bool product = !(alpha == 0 || depth == 0);
        for (std::int64_t i = 0; i < n; ++i) {
            for (std::int64_t j = 0; j < n; ++j) {
                const T old = c0[i * ldc + j], got = c1[i * ldc + j];
                const std::string at = "c(" + std::to_string(i) + ", " + std::to_string(j) + ")";
                if (!in_triangle(upper, i, j)) {
                    if (!same_bits(got, old)) return "wrote " + at + ", in the other triangle";
                    continue;
                }
                if (!product && beta == 1) {
                    if (!same_bits(got, old)) return "changed " + at + " with no update to make";
                    continue;
                }
                T sum = T(0);
                double magnitude = 0;
                if (product) {
                    for (std::int64_t p = 0; p < depth; ++p) {
                        sum = sum + mul(op_a[i * depth + p], conj_of(op_a[j * depth + p]));
                        magnitude += magnitude_a[i * depth + p] * magnitude_a[j * depth + p];
                    }
                }
                // A Hermitian C has a real diagonal: its imaginary part is
                // neither read nor formed, and comes back zero.
                T base = old;
                if (complex && i == j) {
                    sum = T(std::real(sum));
                    base = T(std::real(base));
                }
                // The element against its reference for an alpha.
                const auto check = [&](double alpha_used) {
                    const T want = (beta == 0 ? T(0) : mul(T(beta), base)) +
                                   (product ? mul(T(alpha_used), sum) : T(0));
                    const double scale = (product ? std::abs(alpha_used) * magnitude : 0.0) +
                                         (beta == 0 ? 0.0 : std::abs(beta) * std::abs(base));
                    return compare(got, want, tolerance(depth + 2, scale));
                };
                std::string bad = check(alpha);
                // MKL 2020.4 forms some elements with a NaN alpha as if it
                // were one: its Hermitian update on larger orders, its
                // symmetric update on the AVX2 and AVX-512 code paths (as its
                // general products do, the complex one with NaN + 0i).
                // The bridge hands alpha on unread, so that is MKL's.
                if (!bad.empty() && std::isnan(alpha) && check(1.0).empty()) bad.clear();
                // With k = 0 and a NaN or infinite alpha, MKL forms alpha
                // times the empty sum, a NaN, as its general product does.
                if (!bad.empty() && depth == 0 && !finite(alpha) && !finite(got)) bad.clear();
                // MKL scales a diagonal element of a Hermitian C as the
                // complex number it is stored as, so a NaN or infinite
                // imaginary part there (which no Hermitian matrix has)
                // turns its real part into a NaN.
                if (!bad.empty() && complex && i == j && beta != 0 && !finite(old) &&
                    finite(std::real(old)) && !finite(got))
                    bad.clear();
                if (!bad.empty()) return at + ": " + bad;
            }
        }
        return "";
    }
};

// op(A)*X = B, or X*op(A) = B when right_side, for the triangular A that
// upper and unit_diag select; X overwrites B. The operands are a and b.
template <class T>
class TriangularSolve : public EntryPoint {
    static constexpr bool complex = std::is_same_v<T, cplx>;
    enum { RIGHT, M, N, LDA, UPPER, UNIT, OP, LDB };
    static std::int64_t op(std::int64_t v) {
        return complex ? conjugated_above_one(v) : transposed_unless_zero(v);
    }
    static std::int64_t order(const Knobs &k) { return on(k[RIGHT]) ? k[N] : k[M]; }
    static std::int64_t min_lda(const Knobs &k) { return std::max<std::int64_t>(1, order(k)); }
    static std::int64_t min_ldb(const Knobs &k) { return std::max<std::int64_t>(1, k[N]); }

public:
    TriangularSolve()
        : EntryPoint(complex ? "_morvik2mkl_cmatrixtrsmmkl" : "_morvik2mkl_rmatrixtrsmmkl",
                     complex ? "cblas_ztrsm" : "cblas_dtrsm",
                     {flag_knob("right_side"), size_knob("m"), size_knob("n"),
                      stride_knob("lda", min_lda), flag_knob("upper"), flag_knob("unit_diag"),
                      code_knob("op", op, {0, 1, 2}), stride_knob("ldb", min_ldb)}) {}

    Call prepare(const Knobs &k, Rng &rng, Data data) const override {
        Call c;
        c.knobs = k;
        const std::int64_t n = order(k);
        c.ops.push_back(matrix("a", type_of<T>(), Role::in, n, n, k[LDA]));
        c.ops.push_back(matrix("b", type_of<T>(), Role::inout, k[M], k[N], k[LDB]));
        for (Operand &o : c.ops) fill(o, rng, data);
        shape_triangular<T>(c.ops[0], n, k[LDA], on(k[UPPER]), on(k[UNIT]));
        return c;
    }

    std::int64_t invoke(void *fn, Call &c) const override {
        const Knobs &k = c.knobs;
        const auto flag = [&](int i) { return static_cast<morvik2mkl_bool>(k[i]); };
        if constexpr (complex) {
            using H = morvik2mkl_complex;
            return reinterpret_cast<decltype(&_morvik2mkl_cmatrixtrsmmkl)>(fn)(
                flag(RIGHT), k[M], k[N], c.ops[0].as<H>(), k[LDA], flag(UPPER), flag(UNIT), k[OP],
                c.ops[1].as<H>(), k[LDB]);
        } else {
            return reinterpret_cast<decltype(&_morvik2mkl_rmatrixtrsmmkl)>(fn)(
                flag(RIGHT), k[M], k[N], c.ops[0].as<double>(), k[LDA], flag(UPPER), flag(UNIT),
                k[OP], c.ops[1].as<double>(), k[LDB]);
        }
    }

    std::string verify(const Call &before, const Call &after) const override {
        const Knobs k = canonical(before.knobs);
        const bool right = k[RIGHT] != 0;
        const std::int64_t ldb = k[LDB];
        const TriangularSystem<T> system(before.ops[0].as<T>(), k[LDA], order(k), k[UPPER] != 0,
                                         k[UNIT] != 0, k[OP], right);
        const T *b = before.ops[1].as<T>(), *x = after.ops[1].as<T>();
        // Each column of B is one system op(A)*x = b; with A on the right,
        // each row is one system op(A)^T * x = b.
        const std::int64_t systems = right ? k[M] : k[N];
        for (std::int64_t s = 0; s < systems; ++s) {
            const std::int64_t first = right ? s * ldb : s, step = right ? 1 : ldb;
            const std::string bad = system.check({b + first, step}, {x + first, step});
            if (!bad.empty()) return (right ? "row " : "column ") + std::to_string(s) + ": " + bad;
        }
        return "";
    }
};

REGISTER_ENTRY_POINT(RankK<double>);
REGISTER_ENTRY_POINT(RankK<cplx>);
REGISTER_ENTRY_POINT(TriangularSolve<double>);
REGISTER_ENTRY_POINT(TriangularSolve<cplx>);

}  // namespace
}  // namespace rel
