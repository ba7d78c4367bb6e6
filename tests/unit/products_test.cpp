// The real and complex matrix products, and the call frame around them.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <mkl_cblas.h>

#include "entry_checks.h"
#include "linalg.h"
#include "morvik2mkl.h"
#include "seam.h"

using testla::cplx;
using testla::Matrix;

extern "C" {
void __real_cblas_dgemm(CBLAS_LAYOUT, CBLAS_TRANSPOSE, CBLAS_TRANSPOSE, MKL_INT, MKL_INT,
                        MKL_INT, double, const double *, MKL_INT, const double *, MKL_INT,
                        double, double *, MKL_INT);
// Records the kernel name and the layout it was given through seam::record, then forwards every
// argument unchanged to __real_cblas_dgemm, so a test sees the kernel's own result as well as the
// recorded call.
void __wrap_cblas_dgemm(CBLAS_LAYOUT layout, CBLAS_TRANSPOSE ta, CBLAS_TRANSPOSE tb, MKL_INT m,
                        MKL_INT n, MKL_INT k, double alpha, const double *a, MKL_INT lda,
                        const double *b, MKL_INT ldb, double beta, double *c, MKL_INT ldc) {
    seam::record("cblas_dgemm", layout);
    __real_cblas_dgemm(layout, ta, tb, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
}
void __real_cblas_zgemm(CBLAS_LAYOUT, CBLAS_TRANSPOSE, CBLAS_TRANSPOSE, MKL_INT, MKL_INT, MKL_INT,
                        const void *, const void *, MKL_INT, const void *, MKL_INT, const void *,
                        void *, MKL_INT);
// Same record-then-forward step for the complex product; alpha, beta and the matrices arrive as
// untyped pointers to complex values, in the form the CBLAS call takes them.
void __wrap_cblas_zgemm(CBLAS_LAYOUT layout, CBLAS_TRANSPOSE ta, CBLAS_TRANSPOSE tb, MKL_INT m,
                        MKL_INT n, MKL_INT k, const void *alpha, const void *a, MKL_INT lda,
                        const void *b, MKL_INT ldb, const void *beta, void *c, MKL_INT ldc) {
    seam::record("cblas_zgemm", layout);
    __real_cblas_zgemm(layout, ta, tb, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
}
}

namespace {

using namespace entry_checks;

// Runs a 1 x 1 product through each entry point and gives expect_frame the name that the matching
// wrapper above records; with alpha 1, beta 0 and both factors 1, each call writes 1 into its C.
TEST(ProductFrame, EachEntryPointRunsItsKernelInTheFrame) {
    double a = 1, b = 1, c = 0;
    cplx za = 1, zb = 1, zc = 0, one = 1, zero = 0;
    expect_frame("cblas_dgemm", [&] {
        return _morvik2mkl_rmatrixgemmmkl(1, 1, 1, 1.0, &a, 1, 0, &b, 1, 0, 0.0, &c, 1);
    });
    expect_frame("cblas_zgemm", [&] {
        return _morvik2mkl_cmatrixgemmmkl(1, 1, 1, as_host(&one), as_host(&za), 1, 0, as_host(&zb),
                                          1, 0, as_host(&zero), as_host(&zc), 1);
    });
}

// Operation codes and what each product must make of them.
struct CodeCase {
    // Operation code handed to the entry point; in this table 0 means no transpose and 1 a
    // transpose for both products, while every other value, negative or large, must act as a
    // transpose for the real product and as a conjugate transpose for the complex one.
    std::int64_t code;
    char real_op;
    char complex_op;
};
const CodeCase code_cases[] = {
    {0, 'N', 'N'}, {1, 'T', 'T'}, {2, 'T', 'C'}, {3, 'T', 'C'}, {-1, 'T', 'C'}, {big_one, 'T', 'C'},
};

// Stored shape of an operand that enters as an r x c op(X).
std::pair<std::int64_t, std::int64_t> stored(std::int64_t r, std::int64_t c, char op) {
    // Swaps the two counts for 'T' and 'C' alike, since both store op(X) transposed.
    return op == 'N' ? std::make_pair(r, c) : std::make_pair(c, r);
}

// Covers all 36 pairs of the six codes with a 7 x 5 result and inner dimension 6, comparing each
// call with naive_gemm run on a copy of C using the letters the codes must map to.
TEST(RealProduct, EveryOperationCodePairAgainstNaiveLoops) {
    std::mt19937_64 rng(1);
    const std::int64_t m = 7, n = 5, k = 6;
    for (const auto &ca : code_cases) {
        for (const auto &cb : code_cases) {
            auto [ar, ac] = stored(m, k, ca.real_op);
            auto [br, bc] = stored(k, n, cb.real_op);
            // Row strides exceed the column counts by 3, 2 and 4, so each matrix has padding after
            // every row; with ca.real_op 'T', A is stored 6 x 7 with row stride 10.
            auto a = testla::random_matrix(ar, ac, ac + 3, rng);
            auto b = testla::random_matrix(br, bc, bc + 2, rng);
            auto c = testla::random_matrix(m, n, n + 4, rng);
            auto want = c;
            testla::naive_gemm(m, n, k, 1.5, a, ca.real_op, b, cb.real_op, -0.5, want);
            EXPECT_EQ(_morvik2mkl_rmatrixgemmmkl(m, n, k, 1.5, a.ptr(), a.ld, ca.code, b.ptr(),
                                                 b.ld, cb.code, -0.5, c.ptr(), c.ld),
                      1);
            EXPECT_LE(testla::max_diff(c, want), testla::tol(k, 4))
                << "codes " << ca.code << ", " << cb.code;
            // The elements past column n in each row of C must not be written, so they must still
            // match the copy taken before the call.
            EXPECT_TRUE(testla::padding_untouched(c, want));
        }
    }
}

TEST(ComplexProduct, EveryOperationCodePairAgainstNaiveLoops) {
    std::mt19937_64 rng(2);
    const std::int64_t m = 4, n = 6, k = 5;
    // Both scalars have nonzero imaginary parts, so dropping or conjugating either one would move
    // the result away from the naive loops.
    const cplx alpha(0.5, -1.25), beta(-0.75, 0.5);
    for (const auto &ca : code_cases) {
        for (const auto &cb : code_cases) {
            auto [ar, ac] = stored(m, k, ca.complex_op);
            auto [br, bc] = stored(k, n, cb.complex_op);
            auto a = testla::random_cmatrix(ar, ac, ac + 2, rng);
            auto b = testla::random_cmatrix(br, bc, bc + 1, rng);
            auto c = testla::random_cmatrix(m, n, n + 3, rng);
            auto want = c;
            testla::naive_gemm(m, n, k, alpha, a, ca.complex_op, b, cb.complex_op, beta, want);
            // Every complex pointer, the scalars' addresses included, goes through as_host before
            // reaching the entry point.
            EXPECT_EQ(_morvik2mkl_cmatrixgemmmkl(m, n, k, as_host(&alpha), as_host(a.ptr()), a.ld,
                                                 ca.code, as_host(b.ptr()), b.ld, cb.code,
                                                 as_host(&beta), as_host(c.ptr()), c.ld),
                      1);
            EXPECT_LE(testla::max_diff(c, want), testla::tol(k, 8))
                << "codes " << ca.code << ", " << cb.code;
            EXPECT_TRUE(testla::padding_untouched(c, want));
        }
    }
}

// With k = 0 there is nothing to multiply, so C must become beta times C and alpha goes unused;
// scaling by 0.5 is exact, which is why EXPECT_EQ fits, e.g. c(0, 3) = 0 - 3 = -3 must become
// -1.5.
TEST(RealProduct, EmptyInnerDimensionScalesC) {
    Matrix<double> a(3, 1, 1), b(1, 4, 4);
    // Row stride 6 for 4 columns leaves two padding elements per row, filled by pad_marker for
    // padding_untouched to check.
    Matrix<double> c(3, 4, 6, testla::pad_marker());
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j) c(i, j) = i - j;
    auto before = c;
    _morvik2mkl_rmatrixgemmmkl(3, 4, 0, 2.0, a.ptr(), 1, 0, b.ptr(), 4, 0, 0.5, c.ptr(), c.ld);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_EQ(c(i, j), 0.5 * before(i, j));
    EXPECT_TRUE(testla::padding_untouched(c, before));
}

TEST(ComplexProduct, EmptyInnerDimensionScalesC) {
    // C has row stride 3 for 2 columns; its padding keeps the fill value (9, 9).
    Matrix<cplx> a(2, 1, 1), b(1, 2, 2), c(2, 2, 3, cplx(9, 9));
    c(0, 0) = {1, 2}, c(0, 1) = {3, -1}, c(1, 0) = {0, 1}, c(1, 1) = {-2, 0};
    auto before = c;
    const cplx alpha(1, 1), beta(0, 2);
    // With beta = (0, 2), c(0, 0) = (1, 2) must become (0·1 − 2·2, 0·2 + 2·1) = (−4, 2); alpha (1,
    // 1) plays no part because k is 0.
    _morvik2mkl_cmatrixgemmmkl(2, 2, 0, as_host(&alpha), as_host(a.ptr()), 1, 0, as_host(b.ptr()),
                               2, 0, as_host(&beta), as_host(c.ptr()), c.ld);
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) EXPECT_EQ(c(i, j), beta * before(i, j));
    EXPECT_TRUE(testla::padding_untouched(c, before));
}

// C starts as quiet NaN with one infinity; since 0 times NaN or infinity is NaN, the result can
// match A·B only if beta 0 makes the product overwrite C without using its old values.
TEST(RealProduct, BetaZeroIgnoresNanInC) {
    std::mt19937_64 rng(3);
    auto a = testla::random_matrix(4, 3, 5, rng), b = testla::random_matrix(3, 4, 4, rng);
    // Row stride 4 equals the column count, so there is no padding to check here.
    Matrix<double> c(4, 4, 4, std::numeric_limits<double>::quiet_NaN());
    c(1, 1) = std::numeric_limits<double>::infinity();
    auto want = c;
    testla::naive_gemm<double>(4, 4, 3, 1.0, a, 'N', b, 'N', 0.0, want);
    _morvik2mkl_rmatrixgemmmkl(4, 4, 3, 1.0, a.ptr(), a.ld, 0, b.ptr(), b.ld, 0, 0.0, c.ptr(), 4);
    EXPECT_LE(testla::max_diff(c, want), testla::tol(3));
}

// Complex form of the same check: a C made only of NaN entries must not reach the result when beta
// is (0, 0).
TEST(ComplexProduct, BetaZeroIgnoresNanInC) {
    std::mt19937_64 rng(4);
    auto a = testla::random_cmatrix(3, 3, 3, rng), b = testla::random_cmatrix(3, 3, 3, rng);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Matrix<cplx> c(3, 3, 3, cplx(nan, nan));
    auto want = c;
    const cplx one(1, 0), zero(0, 0);
    testla::naive_gemm(3, 3, 3, one, a, 'N', b, 'N', zero, want);
    _morvik2mkl_cmatrixgemmmkl(3, 3, 3, as_host(&one), as_host(a.ptr()), 3, 0, as_host(b.ptr()), 3,
                               0, as_host(&zero), as_host(c.ptr()), 3);
    EXPECT_LE(testla::max_diff(c, want), testla::tol(3, 4));
}

// An empty C with k = 2 must still return 1 and leave the four stored values bit for bit, whether
// m, n or both are zero.
TEST(RealProduct, EmptyResultLeavesCAlone) {
    std::vector<double> c{1, 2, 3, 4}, a{1, 2, 3, 4};
    const auto before = c;
    for (auto [m, n] : {std::pair{0, 2}, std::pair{2, 0}, std::pair{0, 0}}) {
        EXPECT_EQ(_morvik2mkl_rmatrixgemmmkl(m, n, 2, 1.0, a.data(), 2, 0, a.data(), 2, 0, 0.0,
                                             c.data(), 2),
                  1);
        EXPECT_TRUE(testla::bitwise_equal(c, before));
    }
}

// Arguments that CBLAS rejects: C is left as it was, the entry point still
// returns 1, and MKL's report names the argument's position in the CBLAS
// call (layout, transA, transB, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc).
struct Rejected {
    const char *what;
    // Arguments of the call; op_a is the code for A, while the test passes 0 for B in every case.
    std::int64_t m, n, k, lda, op_a, ldb, ldc;
    // 1-based position of the bad argument in the CBLAS argument list named above, e.g. m is 4th
    // and ldc 14th.
    int position;
};
// With op_a 0 A is m x k and lda must cover k; with op_a 1 A is stored k x m and lda must cover m;
// B is k x n and C is m x n, so ldb and ldc must cover n; each bad stride here is 1 against a
// needed 2.
const Rejected rejected[] = {
    {"negative m", -1, 2, 2, 2, 0, 2, 2, 4},
    {"negative n", 2, -1, 2, 2, 0, 2, 2, 5},
    {"negative k", 2, 2, -1, 2, 0, 2, 2, 6},
    {"lda below k", 2, 2, 2, 1, 0, 2, 2, 9},
    {"lda below m, A transposed", 2, 2, 2, 1, 1, 2, 2, 9},
    {"ldb below n", 2, 2, 2, 2, 0, 1, 2, 11},
    {"ldc below n", 2, 2, 2, 2, 0, 2, 1, 14},
};

// Each case goes to both products with the same integers, since their argument positions match;
// the real call uses beta 0 and the complex one beta 1, and new buffers each round give every case
// known contents.
TEST(MatrixProducts, RejectedArgumentsLeaveCUntouchedAndAreReported) {
    const cplx one(1, 0);
    for (const auto &r : rejected) {
        std::vector<double> a(8, 1.0), b(8, 1.0), c{1, 2, 3, 4, 5, 6, 7, 8};
        expect_rejected(r.what, "cblas_dgemm", r.position, c, [&] {
            return _morvik2mkl_rmatrixgemmmkl(r.m, r.n, r.k, 1.0, a.data(), r.lda, r.op_a, b.data(),
                                              r.ldb, 0, 0.0, c.data(), r.ldc);
        });
        std::vector<cplx> za(8, one), zb(8, one), zc(8, cplx(3, 4));
        expect_rejected(r.what, "cblas_zgemm", r.position, zc, [&] {
            return _morvik2mkl_cmatrixgemmmkl(r.m, r.n, r.k, as_host(&one), as_host(za.data()),
                                              r.lda, r.op_a, as_host(zb.data()), r.ldb, 0,
                                              as_host(&one), as_host(zc.data()), r.ldc);
        });
    }
}

}  // namespace
