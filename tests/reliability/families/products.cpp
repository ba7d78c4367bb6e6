// The real and complex matrix products.
#include <algorithm>
#include <cmath>

#include "harness.h"
#include "morvik2mkl.h"
#include "reference.h"

namespace rel {
namespace {

enum { M, N, K, LDA, OP_A, LDB, OP_B, LDC };

std::int64_t real_op(std::int64_t v) { return v == 0 ? 0 : 1; }
std::int64_t complex_op(std::int64_t v) { return v == 0 ? 0 : v == 1 ? 1 : 2; }

// C := alpha*op(A)*op(B) + beta*C. T is double or cplx; the operands are
// a, b, c, then (complex) alpha and beta.
template <class T>
class Gemm : public EntryPoint {
    static constexpr bool complex = std::is_same_v<T, cplx>;
    static constexpr Type type = complex ? Type::c128 : Type::f64;
    static std::int64_t op(std::int64_t v) { return complex ? complex_op(v) : real_op(v); }
    // Row-major: A is stored m x k when op(A) is A itself, else k x m.
    static std::int64_t min_lda(const Knobs &k) {
        return std::max<std::int64_t>(1, op(k[OP_A]) == 0 ? k[K] : k[M]);
    }
    static std::int64_t min_ldb(const Knobs &k) {
        return std::max<std::int64_t>(1, op(k[OP_B]) == 0 ? k[N] : k[K]);
    }
    static std::int64_t min_ldc(const Knobs &k) { return std::max<std::int64_t>(1, k[N]); }

public:
    Gemm()
        : EntryPoint(complex ? "_morvik2mkl_cmatrixgemmmkl" : "_morvik2mkl_rmatrixgemmmkl",
                     complex ? "cblas_zgemm" : "cblas_dgemm",
                     {size_knob("m"), size_knob("n"), size_knob("k"),
                      stride_knob("lda", min_lda), code_knob("op_a", op, {0, 1, 2}),
                      stride_knob("ldb", min_ldb), code_knob("op_b", op, {0, 1, 2}),
                      stride_knob("ldc", min_ldc)}) {}

    Call prepare(const Knobs &k, Rng &rng, Data data) const override {
        Call c;
        c.knobs = k;
        const bool ta = op(k[OP_A]) != 0, tb = op(k[OP_B]) != 0;
        c.ops.push_back(matrix("a", type, Role::in, ta ? k[K] : k[M], ta ? k[M] : k[K], k[LDA]));
        c.ops.push_back(matrix("b", type, Role::in, tb ? k[N] : k[K], tb ? k[K] : k[N], k[LDB]));
        c.ops.push_back(matrix("c", type, Role::inout, k[M], k[N], k[LDC]));
        for (Operand &o : c.ops) fill(o, rng, data);
        if constexpr (complex) {
            for (const char *name : {"alpha", "beta"}) {
                Operand s = scalar(name, type, Role::in);
                *s.as<cplx>() = pick_complex_scalar(rng, data);
                c.ops.push_back(std::move(s));
            }
        } else {
            c.reals = {pick_scalar(rng, data), pick_scalar(rng, data)};
        }
        return c;
    }

    std::int64_t invoke(void *fn, Call &c) const override {
        const Knobs &k = c.knobs;
        if constexpr (complex) {
            using H = morvik2mkl_complex;
            return reinterpret_cast<decltype(&_morvik2mkl_cmatrixgemmmkl)>(fn)(
                k[M], k[N], k[K], c.ops[3].as<H>(), c.ops[0].as<H>(), k[LDA], k[OP_A],
                c.ops[1].as<H>(), k[LDB], k[OP_B], c.ops[4].as<H>(), c.ops[2].as<H>(), k[LDC]);
        } else {
            return reinterpret_cast<decltype(&_morvik2mkl_rmatrixgemmmkl)>(fn)(
                k[M], k[N], k[K], c.reals[0], c.ops[0].as<double>(), k[LDA], k[OP_A],
                c.ops[1].as<double>(), k[LDB], k[OP_B], c.reals[1], c.ops[2].as<double>(),
                k[LDC]);
        }
    }

    std::string verify(const Call &before, const Call &after) const override {
        T alpha, beta;
        if constexpr (complex) {
            alpha = *before.ops[3].as<T>();
            beta = *before.ops[4].as<T>();
        } else {
            alpha = before.reals[0];
            beta = before.reals[1];
        }
        std::string bad = check(before, after, alpha, beta);
        // MKL 2020.4 takes an alpha whose real part is a NaN and whose
        // imaginary part is zero for one: cblas_zgemm does, and cblas_dgemm
        // on its AVX-512 kernels. Its result is then that of alpha = 1. The
        // bridge hands alpha on unread, so it is MKL's.
        if (!bad.empty() && std::isnan(std::real(alpha)) && std::imag(alpha) == 0 &&
            check(before, after, T(1), beta).empty())
            bad.clear();
        // With alpha zero, cblas_dgemm on its AVX-512 kernels for two or
        // three rows of C still forms 0*op(A)*op(B), so a NaN or an infinity
        // in A or B comes through as a NaN where the BLAS leave A and B
        // unread. The bridge hands alpha and the operands on unread, so that
        // is MKL's too.
        if (!bad.empty() && !complex && alpha == T(0) &&
            check(before, after, alpha, beta, true).empty())
            bad.clear();
        return bad;
    }

private:
    // Every element of C against the reference for these scalars; with
    // `formed_anyway` the product is formed even when alpha is zero.
    std::string check(const Call &before, const Call &after, T alpha, T beta,
                      bool formed_anyway = false) const {
        const Knobs &k = before.knobs;
        const std::int64_t ta = op(k[OP_A]), tb = op(k[OP_B]);
        const T *a = before.ops[0].as<T>(), *b = before.ops[1].as<T>();
        const T *c0 = before.ops[2].as<T>(), *c1 = after.ops[2].as<T>();
        // The element (i, j) of op(X) for X stored with row stride ld.
        auto at = [](const T *x, std::int64_t ld, std::int64_t code, std::int64_t i,
                     std::int64_t j) -> T {
            if (code == 0) return x[i * ld + j];
            return code == 1 ? x[j * ld + i] : conj_of(x[j * ld + i]);
        };
        // The BLAS rules: with alpha or k zero the product is not formed (nor
        // A or B read); with beta zero C is not read.
        const bool product = k[K] != 0 && (alpha != T(0) || formed_anyway);
        for (std::int64_t i = 0; i < k[M]; ++i) {
            for (std::int64_t j = 0; j < k[N]; ++j) {
                T sum = T(0);
                double magnitude = 0;
                if (product) {
                    for (std::int64_t p = 0; p < k[K]; ++p) {
                        const T x = at(a, k[LDA], ta, i, p), y = at(b, k[LDB], tb, p, j);
                        sum = sum + mul(x, y);
                        magnitude += std::abs(x) * std::abs(y);
                    }
                }
                const T old = c0[i * k[LDC] + j], got = c1[i * k[LDC] + j];
                T want = old;
                if (product || beta != T(1))
                    want = (beta == T(0) ? T(0) : mul(beta, old)) +
                           (product ? mul(alpha, sum) : T(0));
                const double scale = (product ? std::abs(alpha) * magnitude : 0.0) +
                                     (beta == T(0) ? 0.0 : std::abs(beta) * std::abs(old));
                std::string bad = compare(got, want, tolerance(k[K] + 2, scale));
                // With k = 0 and a NaN or infinite alpha, MKL (with a
                // transposed operand) forms alpha times the empty sum, a NaN,
                // where the reference BLAS leaves the product out: either is
                // a fair reading of alpha*op(A)*op(B) + beta*C.
                if (!bad.empty() && k[K] == 0 && !finite(alpha) && !finite(got)) bad.clear();
                if (!bad.empty())
                    return "c(" + std::to_string(i) + ", " + std::to_string(j) + "): " + bad;
            }
        }
        return "";
    }
};

REGISTER_ENTRY_POINT(Gemm<double>);
REGISTER_ENTRY_POINT(Gemm<cplx>);

}  // namespace
}  // namespace rel
