// The general (real and complex) and real symmetric matrix-vector products.
#include <algorithm>
#include <cmath>

#include "blas_checks.h"
#include "harness.h"
#include "morvik2mkl.h"
#include "reference.h"

namespace rel {
namespace {

using namespace blas;

// The complex product: 1 the transpose, 2 the conjugate transpose, every
// other code A itself.
std::int64_t plain_above_two(std::int64_t v) { return v == 1 ? 1 : v == 2 ? 2 : 0; }

// The row stride of an n-column A: max(1, n) whatever op(A) is.
template <int N>
std::int64_t min_ld(const Knobs &k) {
    return std::max<std::int64_t>(1, k[N]);
}

// "" when every element of y is what y := alpha*(row i of the product) +
// beta*y gives; row(i, sum, magnitude) forms element i of the product. With
// alpha zero the product is not formed (nor A or x read); with beta zero y
// is not read; with alpha zero and beta one y is left as it is.
template <class T, class Row>
std::string check_y(std::int64_t n, std::int64_t terms, T alpha, T beta, Strided<T> y0,
                    Strided<T> y1, Row row) {
    for (std::int64_t i = 0; i < n; ++i) {
        const T old = y0[i], got = y1[i];
        const std::string at = "y(" + std::to_string(i) + ")";
        if (alpha == T(0) && beta == T(1)) {
            if (!same_bits(got, old)) return "changed " + at + " with no update to make";
            continue;
        }
        T sum = T(0);
        double magnitude = 0;
        const bool product = alpha != T(0);
        if (product) row(i, sum, magnitude);
        const T want = (beta == T(0) ? T(0) : mul(beta, old)) + (product ? mul(alpha, sum) : T(0));
        const double scale = (product ? std::abs(alpha) * magnitude : 0.0) +
                             (beta == T(0) ? 0.0 : std::abs(beta) * std::abs(old));
        const std::string bad = compare(got, want, tolerance(terms + 2, scale));
        if (!bad.empty()) return at + ": " + bad;
    }
    return "";
}

// y := alpha*op(A)*x + beta*y, A m x n. The operands, in the entry point's
// order: (complex: alpha,) a, x, (complex: beta,) y; the real product takes
// alpha and beta by value.
template <class T>
class GeneralProduct : public EntryPoint {
    static constexpr bool complex = std::is_same_v<T, cplx>;
    enum { M, N, LDA, OP, INCX, INCY };
    static std::int64_t op(std::int64_t v) {
        return complex ? plain_above_two(v) : transposed_unless_zero(v);
    }
    // Operand positions.
    static constexpr int A = complex ? 1 : 0, X = A + 1, Y = complex ? 4 : 2;

public:
    GeneralProduct()
        : EntryPoint(
              complex ? "_morvik2mkl_cmatrixgemv" : "_morvik2mkl_rmatrixgemv",
              complex ? "cblas_zgemv" : "cblas_dgemv",
              {size_knob("m"), size_knob("n"), stride_knob("lda", min_ld<N>),
               code_knob("op", op, {0, 1, 2}), increment_knob("incx"), increment_knob("incy")}) {}

    Call prepare(const Knobs &k, Rng &rng, Data data) const override {
        Call c;
        c.knobs = k;
        const bool t = op(k[OP]) != 0;
        if (complex) c.ops.push_back(complex_scalar("alpha", rng, data));
        c.ops.push_back(matrix("a", type_of<T>(), Role::in, k[M], k[N], k[LDA]));
        c.ops.push_back(vector("x", type_of<T>(), Role::in, t ? k[M] : k[N], k[INCX]));
        if (complex) c.ops.push_back(complex_scalar("beta", rng, data));
        c.ops.push_back(vector("y", type_of<T>(), Role::inout, t ? k[N] : k[M], k[INCY]));
        for (int o : {A, X, Y}) fill(c.ops[o], rng, data);
        if (!complex) c.reals = {pick_scalar(rng, data), pick_scalar(rng, data)};
        return c;
    }

    std::int64_t invoke(void *fn, Call &c) const override {
        const Knobs &k = c.knobs;
        if constexpr (complex) {
            using H = morvik2mkl_complex;
            return reinterpret_cast<decltype(&_morvik2mkl_cmatrixgemv)>(fn)(
                k[M], k[N], c.ops[0].as<H>(), c.ops[A].as<H>(), k[LDA], k[OP], c.ops[X].as<H>(),
                k[INCX], c.ops[3].as<H>(), c.ops[Y].as<H>(), k[INCY]);
        } else {
            return reinterpret_cast<decltype(&_morvik2mkl_rmatrixgemv)>(fn)(
                k[M], k[N], c.reals[0], c.ops[A].as<double>(), k[LDA], k[OP], c.ops[X].as<double>(),
                k[INCX], c.reals[1], c.ops[Y].as<double>(), k[INCY]);
        }
    }

    std::string check_short_of_memory(const Call &before, const Call &after) const override {
        return untouched_or_verified(*this, Y, before, after);
    }

    std::string verify(const Call &before, const Call &after) const override {
        const Knobs k = canonical(before.knobs);
        const std::int64_t m = k[M], n = k[N], lda = k[LDA], code = k[OP];
        const std::int64_t xn = code != 0 ? m : n, yn = code != 0 ? n : m;
        T alpha, beta;
        if constexpr (complex) {
            alpha = *before.ops[0].as<T>();
            beta = *before.ops[3].as<T>();
        } else {
            alpha = before.reals[0];
            beta = before.reals[1];
        }
        const Strided<T> y0 = vector_of<T>(before.ops[Y], yn, k[INCY]);
        const Strided<T> y1 = vector_of<T>(after.ops[Y], yn, k[INCY]);
        // An empty A: y is left as it is, not even scaled by beta.
        if (m == 0 || n == 0) {
            for (std::int64_t i = 0; i < yn; ++i)
                if (!same_bits(y1[i], y0[i])) return "an empty product changed y";
            return "";
        }
        const T *a = before.ops[A].as<T>();
        const Strided<T> x = vector_of<T>(before.ops[X], xn, k[INCX]);
        return check_y<T>(yn, xn, alpha, beta, y0, y1, [&](std::int64_t i, T &sum, double &mag) {
            for (std::int64_t j = 0; j < xn; ++j) {
                T e = code == 0 ? a[i * lda + j] : a[j * lda + i];
                if (code == 2) e = conj_of(e);
                sum = sum + mul(e, x[j]);
                mag += std::abs(e) * std::abs(x[j]);
            }
        });
    }
};

// y := alpha*A*x + beta*y for the symmetric n x n A held in the triangle
// that upper selects. The operands are a, x and y.
class SymmetricProduct : public EntryPoint {
    enum { N, LDA, UPPER, INCX, INCY };

public:
    SymmetricProduct()
        : EntryPoint("_morvik2mkl_rmatrixsymv", "cblas_dsymv",
                     {size_knob("n"), stride_knob("lda", min_ld<N>), flag_knob("upper"),
                      increment_knob("incx"), increment_knob("incy")}) {}

    Call prepare(const Knobs &k, Rng &rng, Data data) const override {
        Call c;
        c.knobs = k;
        c.ops.push_back(matrix("a", Type::f64, Role::in, k[N], k[N], k[LDA]));
        c.ops.push_back(vector("x", Type::f64, Role::in, k[N], k[INCX]));
        c.ops.push_back(vector("y", Type::f64, Role::inout, k[N], k[INCY]));
        for (Operand &o : c.ops) fill(o, rng, data);
        // The other triangle is never read: NaN there must not reach y.
        poison_other_triangle<double>(c.ops[0], k[N], k[LDA], on(k[UPPER]));
        c.reals = {pick_scalar(rng, data), pick_scalar(rng, data)};
        return c;
    }

    std::int64_t invoke(void *fn, Call &c) const override {
        const Knobs &k = c.knobs;
        return reinterpret_cast<decltype(&_morvik2mkl_rmatrixsymv)>(fn)(
            k[N], c.reals[0], c.ops[0].as<double>(), k[LDA], static_cast<morvik2mkl_bool>(k[UPPER]),
            c.ops[1].as<double>(), k[INCX], c.reals[1], c.ops[2].as<double>(), k[INCY]);
    }

    std::string check_short_of_memory(const Call &before, const Call &after) const override {
        return untouched_or_verified(*this, 2, before, after);
    }

    std::string verify(const Call &before, const Call &after) const override {
        const Knobs k = canonical(before.knobs);
        const std::int64_t n = k[N], lda = k[LDA];
        const bool upper = k[UPPER] != 0;
        const double *a = before.ops[0].as<double>();
        const Strided<double> x = vector_of<double>(before.ops[1], n, k[INCX]);
        return check_y<double>(
            n, n, before.reals[0], before.reals[1], vector_of<double>(before.ops[2], n, k[INCY]),
            vector_of<double>(after.ops[2], n, k[INCY]),
            [&](std::int64_t i, double &sum, double &mag) {
                for (std::int64_t j = 0; j < n; ++j) {
                    const double e = in_triangle(upper, i, j) ? a[i * lda + j] : a[j * lda + i];
                    sum += e * x[j];
                    mag += std::abs(e) * std::abs(x[j]);
                }
            });
    }
};

REGISTER_ENTRY_POINT(GeneralProduct<double>);
REGISTER_ENTRY_POINT(GeneralProduct<cplx>);
REGISTER_ENTRY_POINT(SymmetricProduct);

}  // namespace
}  // namespace rel
