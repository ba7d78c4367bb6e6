// The real triangular solve with a vector and the real and complex rank-1
// updates.
#include <algorithm>
#include <cmath>
#include <limits>

#include "blas_checks.h"
#include "harness.h"
#include "morvik2mkl.h"
#include "reference.h"

namespace rel {
namespace {

using namespace blas;

// op(A)*x = b for the triangular n x n A that upper and unit_diag select;
// only op 1 solves with the transpose, every other code with A itself. The
// operands are a and x.
class TriangularSolveWithVector : public EntryPoint {
    enum { N, LDA, UPPER, UNIT, OP, INCX };
    static std::int64_t op(std::int64_t v) { return v == 1 ? 1 : 0; }
    static std::int64_t min_lda(const Knobs &k) { return std::max<std::int64_t>(1, k[N]); }

public:
    TriangularSolveWithVector()
        : EntryPoint(
              "_morvik2mkl_rmatrixtrsv", "cblas_dtrsv",
              {size_knob("n"), stride_knob("lda", min_lda), flag_knob("upper"),
               flag_knob("unit_diag"), code_knob("op", op, {0, 1, 2}), increment_knob("incx")}) {}

    Call prepare(const Knobs &k, Rng &rng, Data data) const override {
        Call c;
        c.knobs = k;
        c.ops.push_back(matrix("a", Type::f64, Role::in, k[N], k[N], k[LDA]));
        c.ops.push_back(vector("x", Type::f64, Role::inout, k[N], k[INCX]));
        for (Operand &o : c.ops) fill(o, rng, data);
        shape_triangular<double>(c.ops[0], k[N], k[LDA], on(k[UPPER]), on(k[UNIT]));
        return c;
    }

    std::int64_t invoke(void *fn, Call &c) const override {
        const Knobs &k = c.knobs;
        return reinterpret_cast<decltype(&_morvik2mkl_rmatrixtrsv)>(fn)(
            k[N], c.ops[0].as<double>(), k[LDA], static_cast<morvik2mkl_bool>(k[UPPER]),
            static_cast<morvik2mkl_bool>(k[UNIT]), k[OP], c.ops[1].as<double>(), k[INCX]);
    }

    std::string verify(const Call &before, const Call &after) const override {
        const Knobs k = canonical(before.knobs);
        const TriangularSystem<double> system(before.ops[0].as<double>(), k[LDA], k[N],
                                              k[UPPER] != 0, k[UNIT] != 0, k[OP], false);
        return system.check(vector_of<double>(before.ops[1], k[N], k[INCX]),
                            vector_of<double>(after.ops[1], k[N], k[INCX]));
    }
};

// A := alpha*x*y^T + A (real, and complex without conjugation) or
// A := alpha*x*y^H + A (complex, conjugating), A m x n. The operands, in the
// entry point's order: a, (complex: alpha,) x, y; the real update takes
// alpha by value.
template <class T, bool conjugating>
class RankOne : public EntryPoint {
    static constexpr bool complex = std::is_same_v<T, cplx>;
    enum { M, N, LDA, INCX, INCY };
    static std::int64_t min_lda(const Knobs &k) { return std::max<std::int64_t>(1, k[N]); }
    static constexpr int X = complex ? 2 : 1, Y = X + 1;

public:
    RankOne()
        : EntryPoint(!complex      ? "_morvik2mkl_rmatrixger"
                     : conjugating ? "_morvik2mkl_cmatrixgerc"
                                   : "_morvik2mkl_cmatrixgeru",
                     !complex      ? "cblas_dger"
                     : conjugating ? "cblas_zgerc"
                                   : "cblas_zgeru",
                     {size_knob("m"), size_knob("n"), stride_knob("lda", min_lda),
                      increment_knob("incx"), increment_knob("incy")}) {}

    Call prepare(const Knobs &k, Rng &rng, Data data) const override {
        Call c;
        c.knobs = k;
        c.ops.push_back(matrix("a", type_of<T>(), Role::inout, k[M], k[N], k[LDA]));
        if (complex) c.ops.push_back(complex_scalar("alpha", rng, data));
        c.ops.push_back(vector("x", type_of<T>(), Role::in, k[M], k[INCX]));
        c.ops.push_back(vector("y", type_of<T>(), Role::in, k[N], k[INCY]));
        for (int o : {0, X, Y}) fill(c.ops[o], rng, data);
        if (!complex) c.reals = {pick_scalar(rng, data)};
        return c;
    }

    std::int64_t invoke(void *fn, Call &c) const override {
        const Knobs &k = c.knobs;
        if constexpr (complex) {
            using H = morvik2mkl_complex;
            using F = decltype(&_morvik2mkl_cmatrixgeru);
            static_assert(std::is_same_v<F, decltype(&_morvik2mkl_cmatrixgerc)>);
            return reinterpret_cast<F>(fn)(k[M], k[N], c.ops[0].as<H>(), k[LDA], c.ops[1].as<H>(),
                                           c.ops[X].as<H>(), k[INCX], c.ops[Y].as<H>(), k[INCY]);
        } else {
            return reinterpret_cast<decltype(&_morvik2mkl_rmatrixger)>(fn)(
                k[M], k[N], c.ops[0].as<double>(), k[LDA], c.reals[0], c.ops[X].as<double>(),
                k[INCX], c.ops[Y].as<double>(), k[INCY]);
        }
    }

    std::string verify(const Call &before, const Call &after) const override {
        const Knobs &k = before.knobs;
        const std::int64_t m = k[M], n = k[N], lda = k[LDA];
        T alpha;
        if constexpr (complex)
            alpha = *before.ops[1].as<T>();
        else
            alpha = before.reals[0];
        const T *a0 = before.ops[0].as<T>(), *a1 = after.ops[0].as<T>();
        const Strided<T> x = vector_of<T>(before.ops[X], m, k[INCX]);
        const Strided<T> y = vector_of<T>(before.ops[Y], n, k[INCY]);
        for (std::int64_t i = 0; i < m; ++i) {
            for (std::int64_t j = 0; j < n; ++j) {
                const T old = a0[i * lda + j], got = a1[i * lda + j];
                const std::string at = "a(" + std::to_string(i) + ", " + std::to_string(j) + ")";
                // With alpha zero there is no update: A is left as it is.
                if (alpha == T(0)) {
                    if (!same_bits(got, old)) return "changed " + at + " with alpha zero";
                    continue;
                }
                const T yj = conjugating ? conj_of(y[j]) : y[j];
                const T want = old + mul(alpha, mul(x[i], yj));
                const double scale =
                    std::abs(old) + std::abs(alpha) * std::abs(x[i]) * std::abs(yj);
                std::string bad = compare(got, want, tolerance(3, scale));
                // A row whose x(i) is zero may be left as it is, whatever y
                // holds: the reference BLAS skips it, and MKL's real update
                // does too (so a NaN or infinity in y does not reach it),
                // a subnormal x(i) included (alpha*x(i) may come to zero).
                if (!bad.empty() && std::abs(x[i]) < std::numeric_limits<double>::min() &&
                    same_bits(got, old))
                    bad.clear();
                if (!bad.empty()) return at + ": " + bad;
            }
        }
        return "";
    }

    std::string check_short_of_memory(const Call &before, const Call &after) const override {
        return untouched_or_verified(*this, 0, before, after);
    }
};

using RealRankOne = RankOne<double, false>;
using ConjugatingRankOne = RankOne<cplx, true>;
using PlainRankOne = RankOne<cplx, false>;

REGISTER_ENTRY_POINT(TriangularSolveWithVector);
REGISTER_ENTRY_POINT(RealRankOne);
REGISTER_ENTRY_POINT(ConjugatingRankOne);
REGISTER_ENTRY_POINT(PlainRankOne);

}  // namespace
}  // namespace rel
