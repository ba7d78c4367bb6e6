// The general (real and complex) and real symmetric matrix-vector products,
// against naive loops.
#include <gtest/gtest.h>

#include <limits>

#include <mkl_cblas.h>

#include "entry_checks.h"
#include "linalg.h"
#include "morvik2mkl.h"
#include "seam.h"

extern "C" {
// Under the linker's --wrap option, __real_ names the library's cblas_dgemv, and calls to
// cblas_dgemv reach __wrap_cblas_dgemv.
void __real_cblas_dgemv(CBLAS_LAYOUT, CBLAS_TRANSPOSE, MKL_INT, MKL_INT, double, const double *,
                        MKL_INT, const double *, MKL_INT, double, double *, MKL_INT);
// Records the kernel name and layout in seam, then forwards every argument unchanged, so results
// are the library's own.
void __wrap_cblas_dgemv(CBLAS_LAYOUT layout, CBLAS_TRANSPOSE trans, MKL_INT m, MKL_INT n,
                        double alpha, const double *a, MKL_INT lda, const double *x,
                        MKL_INT incx, double beta, double *y, MKL_INT incy) {
    seam::record("cblas_dgemv", layout);
    __real_cblas_dgemv(layout, trans, m, n, alpha, a, lda, x, incx, beta, y, incy);
}
// The complex kernel passes scalars and arrays as void pointers, as in CBLAS.
void __real_cblas_zgemv(CBLAS_LAYOUT, CBLAS_TRANSPOSE, MKL_INT, MKL_INT, const void *,
                        const void *, MKL_INT, const void *, MKL_INT, const void *, void *,
                        MKL_INT);
void __wrap_cblas_zgemv(CBLAS_LAYOUT layout, CBLAS_TRANSPOSE trans, MKL_INT m, MKL_INT n,
                        const void *alpha, const void *a, MKL_INT lda, const void *x,
                        MKL_INT incx, const void *beta, void *y, MKL_INT incy) {
    seam::record("cblas_zgemv", layout);
    __real_cblas_zgemv(layout, trans, m, n, alpha, a, lda, x, incx, beta, y, incy);
}
void __real_cblas_dsymv(CBLAS_LAYOUT, CBLAS_UPLO, MKL_INT, double, const double *, MKL_INT,
                        const double *, MKL_INT, double, double *, MKL_INT);
// Same record-then-forward pattern for the symmetric product.
void __wrap_cblas_dsymv(CBLAS_LAYOUT layout, CBLAS_UPLO uplo, MKL_INT n, double alpha,
                        const double *a, MKL_INT lda, const double *x, MKL_INT incx,
                        double beta, double *y, MKL_INT incy) {
    seam::record("cblas_dsymv", layout);
    __real_cblas_dsymv(layout, uplo, n, alpha, a, lda, x, incx, beta, y, incy);
}
}

namespace {

using namespace entry_checks;
using testla::cplx;
using testla::Matrix;
using testla::StridedVector;

// Used to fill entries that must not be read: any read would turn the affected results into NaN
// and fail the comparison.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Operation codes and the op(A) each general product must make of them: the
// complex product takes every code but 1 and 2 as A itself.
struct CodeCase {
    std::int64_t code;
    char real_op;
    char complex_op;
};
// The real product treats every nonzero code as transpose. The complex product treats 1 as
// transpose, 2 as conjugate transpose, and 3, -1 and big_one as no operation.
const CodeCase code_cases[] = {
    {0, 'N', 'N'}, {1, 'T', 'T'}, {2, 'T', 'C'}, {3, 'T', 'N'}, {-1, 'T', 'N'}, {big_one, 'T', 'N'},
};

TEST(MatrixVectorFrame, EachEntryPointRunsItsKernelInTheFrame) {
    double a[4] = {1, 2, 3, 4}, x[2] = {1, 1}, y[2] = {};
    cplx za[4] = {1, 2, 3, 4}, zx[2] = {1, 1}, zy[2] = {}, one = 1, zero = 0;
    // Each entry point is paired with the CBLAS kernel name it is expected to reach.
    expect_frame("cblas_dgemv", [&] {
        return _morvik2mkl_rmatrixgemv(2, 2, 1.0, a, 2, 0, x, 1, 0.0, y, 1);
    });
    expect_frame("cblas_zgemv", [&] {
        return _morvik2mkl_cmatrixgemv(2, 2, as_host(&one), as_host(za), 2, 0, as_host(zx), 1,
                                       as_host(&zero), as_host(zy), 1);
    });
    expect_frame("cblas_dsymv", [&] {
        return _morvik2mkl_rmatrixsymv(2, 1.0, a, 2, 1, x, 1, 0.0, y, 1);
    });
}

// ---- General products ----------------------------------------------------

int64_t dgemv(std::int64_t m, std::int64_t n, double alpha, const Matrix<double> &a,
              std::int64_t op, const StridedVector<double> &x, double beta,
              StridedVector<double> &y) {
    // The leading dimension comes from the Matrix and the increments from the StridedVectors, so
    // padded and strided layouts reach the entry point.
    return _morvik2mkl_rmatrixgemv(m, n, alpha, a.ptr(), a.ld, op, x.ptr(), x.inc, beta, y.ptr(),
                                   y.inc);
}
int64_t zgemv(std::int64_t m, std::int64_t n, cplx alpha, const Matrix<cplx> &a,
              std::int64_t op, const StridedVector<cplx> &x, cplx beta, StridedVector<cplx> &y) {
    return _morvik2mkl_cmatrixgemv(m, n, as_host(&alpha), as_host(a.ptr()), a.ld, op,
                                   as_host(x.ptr()), x.inc, as_host(&beta), as_host(y.ptr()),
                                   y.inc);
}

// Every code and every pair of increments 1, 2, -1, on an m x n A with
// m != n so that x and y change length with op(A): y matches naive loops
// and the slots between its elements keep their bits.
template <class T, class Gemv>
void check_gemv(Gemv gemv, char CodeCase::*op_of, T alpha, T beta) {
    // A fixed seed makes any failing case reproducible.
    std::mt19937_64 rng(21);
    // With m = 5 and n = 3 under 'N', x has length 3 and y length 5; under 'T' or 'C' the lengths
    // swap. A mix-up of m and n would show as a wrong length.
    const std::int64_t m = 5, n = 3;
    for (const auto &cc : code_cases)
        for (std::int64_t incx : increments)
            for (std::int64_t incy : increments) {
                // op_of selects the real or complex column of the table for the same code.
                const char op = cc.*op_of;
                const std::int64_t xlen = op == 'N' ? n : m, ylen = op == 'N' ? m : n;
                // The leading dimension n + 2 exceeds n, so each row has padding after its n
                // entries.
                auto a = testla::random_matrix_of<T>(m, n, n + 2, rng);
                const auto x = testla::random_vector<T>(xlen, incx, m, rng);
                auto y = testla::random_vector<T>(ylen, incy, m, rng);
                // The expected values are built from y before the call, since beta scales the old
                // y.
                auto want = y;
                for (std::int64_t i = 0; i < ylen; ++i) {
                    T s = T(0);
                    for (std::int64_t j = 0; j < xlen; ++j) s += testla::op_at(a, op, i, j) * x(j);
                    want(i) = alpha * s + beta * y(i);
                }
                const std::string what = "code " + std::to_string(cc.code) + ", incx " +
                                         std::to_string(incx) + ", incy " + std::to_string(incy);
                // Success is reported as 1.
                EXPECT_EQ(gemv(m, n, alpha, a, cc.code, x, beta, y), 1) << what;
                EXPECT_LE(testla::max_diff(y, want), testla::tol(m, 4)) << what;
                // With increments 2 or -1, the slots between y's elements must keep their original
                // bits.
                EXPECT_TRUE(testla::gaps_untouched(y, want)) << what;
            }
}

TEST(RealMatrixVector, EveryCodeAndIncrementAgainstNaiveLoops) {
    check_gemv<double>(dgemv, &CodeCase::real_op, 1.5, -0.5);
}

TEST(ComplexMatrixVector, EveryCodeAndIncrementAgainstNaiveLoops) {
    // Both scalars have imaginary parts, so transpose and conjugate transpose give different
    // answers.
    check_gemv<cplx>(zgemv, &CodeCase::complex_op, cplx(0.5, -1.25), cplx(-0.75, 0.5));
}

// With m or n 0 there is no product, and y is not even scaled by beta; with
// alpha 0 and beta 1, y stays as it was whatever A and x hold.
template <class T, class Gemv>
void check_gemv_leaves_y(Gemv gemv, T beta_not_one) {
    // Every entry of A is NaN; nothing is a 1 x 1 NaN matrix for calls with a zero dimension.
    Matrix<T> a(3, 3, 3, T(nan)), nothing(1, 1, 1, T(nan));
    StridedVector<T> x(3, 1, 3), y(3, 1, 3);
    for (std::int64_t i = 0; i < 3; ++i) {
        x(i) = T(nan);
        // y holds -1.5, -0.5 and 0.5. Scaling by 2 would change them, for example -1.5 to -3, so
        // any scaling is detected.
        y(i) = T(double(i) - 1.5);
    }
    const auto before = y.data;
    for (std::int64_t op : {0, 1, 2}) {
        EXPECT_EQ(gemv(0, 3, T(1), a, op, x, beta_not_one, y), 1);
        EXPECT_EQ(gemv(0, 0, T(1), nothing, op, x, beta_not_one, y), 1);
        EXPECT_EQ(gemv(3, 0, T(1), nothing, op, x, beta_not_one, y), 1);
        // A and x are all NaN, so any multiplication with them would put NaN into y; the call must
        // skip the product when alpha is 0.
        EXPECT_EQ(gemv(3, 3, T(0), a, op, x, T(1), y), 1);
        // A bitwise comparison also catches a 0 that turns into -0.
        EXPECT_TRUE(testla::bitwise_equal(y.data, before)) << "code " << op;
    }
}

TEST(RealMatrixVector, EmptyProductOrAlphaZeroBetaOneLeavesYBitForBit) {
    check_gemv_leaves_y<double>(dgemv, 2.0);
}

TEST(ComplexMatrixVector, EmptyProductOrAlphaZeroBetaOneLeavesYBitForBit) {
    check_gemv_leaves_y<cplx>(zgemv, cplx(2, 1));
}

// Arguments CBLAS rejects, with their position in the CBLAS call (layout,
// trans, m, n, alpha, a, lda, x, incx, beta, y, incy).
struct RejectedGemv {
    const char *what;
    std::int64_t m, n, lda, op, incx, incy;
    int position;
};
// Positions count from 1 with layout first, so m is 3, lda 7, incx 9 and incy 12. In row-major
// order, lda must be at least n even when A is transposed, as the fourth case shows.
const RejectedGemv rejected_gemv[] = {
    {"negative m", -1, 3, 3, 0, 1, 1, 3},
    {"negative n", 2, -1, 3, 0, 1, 1, 4},
    {"lda below n", 3, 3, 2, 0, 1, 1, 7},
    {"lda below n, A transposed and m smaller", 2, 3, 2, 1, 1, 1, 7},
    {"incx 0", 2, 3, 3, 0, 0, 1, 9},
    {"incy 0", 2, 3, 3, 2, 1, 0, 12},
};

TEST(GeneralMatrixVector, RejectedArgumentsLeaveYUntouchedAndAreReported) {
    for (const auto &r : rejected_gemv) {
        std::vector<double> a(16, 1.0), x(8, 1.0), y(8, 2.5);
        // The helper checks that the call is rejected at the given position of the named kernel
        // and that y keeps its values.
        expect_rejected(r.what, "cblas_dgemv", r.position, y, [&] {
            return _morvik2mkl_rmatrixgemv(r.m, r.n, 1.0, a.data(), r.lda, r.op, x.data(), r.incx,
                                           0.0, y.data(), r.incy);
        });
        // The same table drives the complex product with the same positions.
        std::vector<cplx> za(16, cplx(1, 1)), zx(8, cplx(1, 0)), zy(8, cplx(2, -1));
        const cplx one(1, 0), zero(0, 0);
        expect_rejected(r.what, "cblas_zgemv", r.position, zy, [&] {
            return _morvik2mkl_cmatrixgemv(r.m, r.n, as_host(&one), as_host(za.data()), r.lda,
                                           r.op, as_host(zx.data()), r.incx, as_host(&zero),
                                           as_host(zy.data()), r.incy);
        });
    }
}

// ---- Symmetric product ---------------------------------------------------

// Every upper byte and pair of increments: y matches naive loops over the
// symmetric matrix mirrored from the selected triangle, while the other
// triangle holds NaN.
TEST(SymmetricMatrixVector, EveryTriangleAndIncrementAgainstNaiveLoops) {
    std::mt19937_64 rng(22);
    const std::int64_t n = 5;
    const double alpha = -1.25, beta = 0.75;
    // Each byte value is a triangle choice: nonzero selects the upper triangle (j >= i), zero the
    // lower.
    for (std::uint8_t upper : bool_bytes)
        for (std::int64_t incx : increments)
            for (std::int64_t incy : increments) {
                auto a = testla::random_matrix(n, n, n + 3, rng);
                Matrix<double> sym(n, n, n);
                for (std::int64_t i = 0; i < n; ++i)
                    for (std::int64_t j = 0; j < n; ++j) {
                        const bool selected = upper != 0 ? j >= i : j <= i;
                        if (selected) {
                            // The full symmetric matrix is built by mirroring the selected entry
                            // across the diagonal.
                            sym(i, j) = sym(j, i) = a(i, j);
                        } else {
                            // The unselected triangle is filled with NaN, so a kernel reading it
                            // would put NaN in y.
                            a(i, j) = nan;
                        }
                    }
                const auto x = testla::random_vector<double>(n, incx, n, rng);
                auto y = testla::random_vector<double>(n, incy, n, rng);
                auto want = y;
                for (std::int64_t i = 0; i < n; ++i) {
                    double s = 0;
                    for (std::int64_t j = 0; j < n; ++j) s += sym(i, j) * x(j);
                    want(i) = alpha * s + beta * y(i);
                }
                const std::string what = "upper byte " + std::to_string(upper) + ", incx " +
                                         std::to_string(incx) + ", incy " + std::to_string(incy);
                // The upper byte is passed straight through, so every byte value must map to the
                // right triangle.
                EXPECT_EQ(_morvik2mkl_rmatrixsymv(n, alpha, a.ptr(), a.ld, upper, x.ptr(), incx,
                                                  beta, y.ptr(), incy),
                          1)
                    << what;
                EXPECT_LE(testla::max_diff(y, want), testla::tol(n, 4)) << what;
                EXPECT_TRUE(testla::gaps_untouched(y, want)) << what;
            }
}

TEST(SymmetricMatrixVector, OrderZeroChangesNothing) {
    // With n = 0 and beta 3, y must not be scaled, and the NaN in a and x must never be read.
    std::vector<double> a{nan}, x{nan}, y{1.5, -2};
    const auto before = y;
    EXPECT_EQ(_morvik2mkl_rmatrixsymv(0, 1.0, a.data(), 1, 1, x.data(), 1, 3.0, y.data(), 1), 1);
    EXPECT_TRUE(testla::bitwise_equal(y, before));
}

// Arguments CBLAS rejects, with their position in the CBLAS call (layout,
// uplo, n, alpha, a, lda, x, incx, beta, y, incy).
struct RejectedSymv {
    const char *what;
    std::int64_t n, lda, incx, incy;
    int position;
};
// For dsymv, n is at position 3, lda 6, incx 8 and incy 11.
const RejectedSymv rejected_symv[] = {
    {"negative n", -1, 3, 1, 1, 3},
    {"lda below n", 3, 2, 1, 1, 6},
    {"incx 0", 3, 3, 0, 1, 8},
    {"incy 0", 3, 3, 1, 0, 11},
};

TEST(SymmetricMatrixVector, RejectedArgumentsLeaveYUntouchedAndAreReported) {
    for (const auto &r : rejected_symv) {
        std::vector<double> a(16, 1.0), x(8, 1.0), y(8, 2.5);
        expect_rejected(r.what, "cblas_dsymv", r.position, y, [&] {
            return _morvik2mkl_rmatrixsymv(r.n, 1.0, a.data(), r.lda, 0, x.data(), r.incx, 0.0,
                                           y.data(), r.incy);
        });
    }
}

}  // namespace
