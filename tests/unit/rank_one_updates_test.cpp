// The real triangular solve with a vector and the real and complex rank-1
// updates, against naive loops.
#include <gtest/gtest.h>

#include <limits>

#include <mkl_cblas.h>

#include "entry_checks.h"
#include "linalg.h"
#include "morvik2mkl.h"
#include "seam.h"

extern "C" {
void __real_cblas_dtrsv(CBLAS_LAYOUT, CBLAS_UPLO, CBLAS_TRANSPOSE, CBLAS_DIAG, MKL_INT,
                        const double *, MKL_INT, double *, MKL_INT);
// Linked with symbol wrapping, calls to cblas_dtrsv land here: the wrapper logs the routine name
// with the layout it received, then passes every argument unchanged to the real kernel, so the
// numbers the tests check are still the kernel's own.
void __wrap_cblas_dtrsv(CBLAS_LAYOUT layout, CBLAS_UPLO uplo, CBLAS_TRANSPOSE trans,
                        CBLAS_DIAG diag, MKL_INT n, const double *a, MKL_INT lda, double *x,
                        MKL_INT incx) {
    seam::record("cblas_dtrsv", layout);
    __real_cblas_dtrsv(layout, uplo, trans, diag, n, a, lda, x, incx);
}
void __real_cblas_dger(CBLAS_LAYOUT, MKL_INT, MKL_INT, double, const double *, MKL_INT,
                       const double *, MKL_INT, double *, MKL_INT);
void __wrap_cblas_dger(CBLAS_LAYOUT layout, MKL_INT m, MKL_INT n, double alpha, const double *x,
                       MKL_INT incx, const double *y, MKL_INT incy, double *a, MKL_INT lda) {
    seam::record("cblas_dger", layout);
    __real_cblas_dger(layout, m, n, alpha, x, incx, y, incy, a, lda);
}
void __real_cblas_zgerc(CBLAS_LAYOUT, MKL_INT, MKL_INT, const void *, const void *, MKL_INT,
                        const void *, MKL_INT, void *, MKL_INT);
void __wrap_cblas_zgerc(CBLAS_LAYOUT layout, MKL_INT m, MKL_INT n, const void *alpha,
                        const void *x, MKL_INT incx, const void *y, MKL_INT incy, void *a,
                        MKL_INT lda) {
    seam::record("cblas_zgerc", layout);
    __real_cblas_zgerc(layout, m, n, alpha, x, incx, y, incy, a, lda);
}
void __real_cblas_zgeru(CBLAS_LAYOUT, MKL_INT, MKL_INT, const void *, const void *, MKL_INT,
                        const void *, MKL_INT, void *, MKL_INT);
void __wrap_cblas_zgeru(CBLAS_LAYOUT layout, MKL_INT m, MKL_INT n, const void *alpha,
                        const void *x, MKL_INT incx, const void *y, MKL_INT incy, void *a,
                        MKL_INT lda) {
    seam::record("cblas_zgeru", layout);
    __real_cblas_zgeru(layout, m, n, alpha, x, incx, y, incy, a, lda);
}
}

namespace {

using namespace entry_checks;
using testla::cplx;
using testla::Matrix;
using testla::StridedVector;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// expect_frame gets the name of the CBLAS routine each entry point should reach, plus a call that
// makes it; the inputs are tiny 2 x 2 problems with leading dimension 2.
TEST(RankOneFrame, EachEntryPointRunsItsKernelInTheFrame) {
    double a[4] = {1, 0, 0, 1}, x[2] = {1, 1};
    // za starts all zero and one serves as alpha; zx is passed as both x and y.
    cplx za[4] = {}, zx[2] = {1, 1}, one = 1;
    expect_frame("cblas_dtrsv", [&] {
        // Arguments are n 2, lda 2, upper 1, non-unit diagonal 0, code 0 and incx 1; a is the
        // identity, so x solves to itself.
        return _morvik2mkl_rmatrixtrsv(2, a, 2, 1, 0, 0, x, 1);
    });
    expect_frame("cblas_dger", [&] {
        return _morvik2mkl_rmatrixger(2, 2, a, 2, 1.0, x, 1, x, 1);
    });
    expect_frame("cblas_zgerc", [&] {
        return _morvik2mkl_cmatrixgerc(2, 2, as_host(za), 2, as_host(&one), as_host(zx), 1,
                                       as_host(zx), 1);
    });
    expect_frame("cblas_zgeru", [&] {
        return _morvik2mkl_cmatrixgeru(2, 2, as_host(za), 2, as_host(&one), as_host(zx), 1,
                                       as_host(zx), 1);
    });
}

// ---- Triangular solve with a vector ----------------------------------------

// Operation codes: only 1 solves with the transpose.
struct CodeCase {
    std::int64_t code;
    char op;
};
// Codes 0, 2 and 3 solve with A itself, and so do codes outside that range (a negative one and
// big_one); only code 1 uses the transpose.
const CodeCase code_cases[] = {{0, 'N'}, {1, 'T'}, {2, 'N'}, {3, 'N'}, {-1, 'N'}, {big_one, 'N'}};

// Every triangle, diagonal, code and increment: the solution satisfies
// op(A)·x = b for the triangular matrix the switches select, while NaN
// fills what must not be read (the other triangle and, with a unit
// diagonal, the diagonal).
TEST(TriangularSolveWithVector, EverySwitchCodeAndIncrementSolvesTheSelectedSystem) {
    // A fixed seed makes every case reproducible from run to run.
    std::mt19937_64 rng(31);
    const std::int64_t n = 5;
    for (std::uint8_t upper : bool_bytes)
        for (std::uint8_t unit_diag : bool_bytes)
            for (const auto &cc : code_cases)
                for (std::int64_t incx : increments) {
                    auto a = testla::random_matrix(n, n, n + 2, rng);
                    Matrix<double> used(n, n, n);  // the triangular matrix meant
                    for (std::int64_t i = 0; i < n; ++i)
                        for (std::int64_t j = 0; j < n; ++j) {
                            if (i == j) {
                                // With a unit diagonal the stored diagonal becomes NaN, so any
                                // read of it would spread NaN into x and fail the residual check;
                                // otherwise the diagonal is shifted by 3 and copied into used.
                                a(i, i) = unit_diag != 0 ? nan : a(i, i) + 3;
                                used(i, i) = unit_diag != 0 ? 1 : a(i, i);
                            } else if (upper != 0 ? j > i : j < i) {
                                used(i, j) = a(i, j);
                            } else {
                                a(i, j) = nan;
                            }
                        }
                    auto x = testla::random_vector<double>(n, incx, n, rng);
                    // b keeps the right-hand side together with the gap elements between strided
                    // entries, so both the residual and the untouched gaps can be checked against
                    // it.
                    const auto b = x;
                    const std::string what = "upper " + std::to_string(upper) + ", unit " +
                                             std::to_string(unit_diag) + ", code " +
                                             std::to_string(cc.code) + ", incx " +
                                             std::to_string(incx);
                    EXPECT_EQ(_morvik2mkl_rmatrixtrsv(n, a.ptr(), a.ld, upper, unit_diag, cc.code,
                                                      x.ptr(), incx),
                              1)
                        << what;
                    // back is copied from b only to get the same length and stride; each entry is
                    // then rebuilt as row i of op(used) times the solution, which should reproduce
                    // b.
                    auto back = b;
                    for (std::int64_t i = 0; i < n; ++i) {
                        back(i) = 0;
                        for (std::int64_t j = 0; j < n; ++j)
                            back(i) += testla::op_at(used, cc.op, i, j) * x(j);
                    }
                    EXPECT_LE(testla::max_diff(back, b), testla::tol(n, 4)) << what;
                    EXPECT_TRUE(testla::gaps_untouched(x, b)) << what;
                }
}

TEST(TriangularSolveWithVector, IdentityReturnsTheRightHandSideUnscaled) {
    std::mt19937_64 rng(32);
    Matrix<double> a(4, 4, 4);
    // Only the diagonal is set to 1; the rest of a stays as Matrix constructs it.
    for (int i = 0; i < 4; ++i) a(i, i) = 1;
    for (std::uint8_t upper : {0, 1})
        for (std::int64_t op : {0, 1, 2})
            for (std::int64_t incx : increments) {
                auto x = testla::random_vector<double>(4, incx, 4, rng);
                const auto before = x.data;
                // A non-unit diagonal of exactly 1 means every division is by 1, so x must come
                // back bit for bit, not just to rounding.
                EXPECT_EQ(_morvik2mkl_rmatrixtrsv(4, a.ptr(), 4, upper, 0, op, x.ptr(), incx), 1);
                EXPECT_TRUE(testla::bitwise_equal(x.data, before))
                    << "upper " << int(upper) << ", code " << op << ", incx " << incx;
            }
}

TEST(TriangularSolveWithVector, OrderZeroChangesNothing) {
    // a holds a single NaN, and order 0 must not read it; x must stay exactly as it was.
    std::vector<double> a{nan}, x{1.5, -2};
    const auto before = x;
    EXPECT_EQ(_morvik2mkl_rmatrixtrsv(0, a.data(), 1, 1, 0, 1, x.data(), 1), 1);
    EXPECT_TRUE(testla::bitwise_equal(x, before));
}

// Arguments CBLAS rejects, with their position in the CBLAS call (layout,
// uplo, trans, diag, n, a, lda, x, incx).
TEST(TriangularSolveWithVector, RejectedArgumentsLeaveXUntouchedAndAreReported) {
    struct Rejected {
        const char *what;
        std::int64_t n, lda, incx;
        int position;
    };
    const Rejected cases[] = {
        {"negative n", -1, 3, 1, 5}, {"lda below n", 3, 2, 1, 7}, {"incx 0", 3, 3, 0, 9}};
    for (const auto &r : cases) {
        // Fresh a and x for each case; x filled with 2.5 makes any write to it show up in
        // expect_rejected.
        std::vector<double> a(16, 1.0), x(8, 2.5);
        expect_rejected(r.what, "cblas_dtrsv", r.position, x, [&] {
            return _morvik2mkl_rmatrixtrsv(r.n, a.data(), r.lda, 1, 0, 0, x.data(), r.incx);
        });
    }
}

// ---- Rank-1 updates --------------------------------------------------------

int64_t ger(std::int64_t m, std::int64_t n, Matrix<double> &a, double alpha,
            const StridedVector<double> &x, const StridedVector<double> &y) {
    // Passes the matrix's leading dimension and each vector's own increment, so the strided test
    // vectors reach the entry point unchanged.
    return _morvik2mkl_rmatrixger(m, n, a.ptr(), a.ld, alpha, x.ptr(), x.inc, y.ptr(), y.inc);
}
int64_t gerc(std::int64_t m, std::int64_t n, Matrix<cplx> &a, cplx alpha,
             const StridedVector<cplx> &x, const StridedVector<cplx> &y) {
    // alpha goes by address, as the complex CBLAS updates take it as a pointer.
    return _morvik2mkl_cmatrixgerc(m, n, as_host(a.ptr()), a.ld, as_host(&alpha),
                                   as_host(x.ptr()), x.inc, as_host(y.ptr()), y.inc);
}
int64_t geru(std::int64_t m, std::int64_t n, Matrix<cplx> &a, cplx alpha,
             const StridedVector<cplx> &x, const StridedVector<cplx> &y) {
    return _morvik2mkl_cmatrixgeru(m, n, as_host(a.ptr()), a.ld, as_host(&alpha),
                                   as_host(x.ptr()), x.inc, as_host(y.ptr()), y.inc);
}

// Every pair of increments 1, 2, -1: A matches naive loops, its row padding
// keeps its bits. `conjugate_y` says whether y enters conjugated.
template <class T, class Update>
void check_rank_one(Update update, bool conjugate_y, T alpha) {
    std::mt19937_64 rng(33);
    const std::int64_t m = 4, n = 3;
    for (std::int64_t incx : increments)
        for (std::int64_t incy : increments) {
            // A leading dimension of n + 2 = 5 for three columns leaves two padding elements after
            // each row, which padding_untouched checks at the end.
            auto a = testla::random_matrix_of<T>(m, n, n + 2, rng);
            const auto x = testla::random_vector<T>(m, incx, m, rng);
            const auto y = testla::random_vector<T>(n, incy, n, rng);
            auto want = a;
            for (std::int64_t i = 0; i < m; ++i)
                for (std::int64_t j = 0; j < n; ++j) {
                    // The if constexpr keeps std::conj, which returns a complex value, out of the
                    // real instantiation, where yj is a double.
                    T yj = y(j);
                    if constexpr (std::is_same_v<T, cplx>) {
                        if (conjugate_y) yj = std::conj(yj);
                    }
                    // The naive reference is A(i,j) += alpha·x(i)·y(j), with y(j) conjugated for
                    // the conjugating update.
                    want(i, j) += alpha * x(i) * yj;
                }
            EXPECT_EQ(update(m, n, a, alpha, x, y), 1) << "incx " << incx << ", incy " << incy;
            EXPECT_LE(testla::max_diff(a, want), testla::tol(1, 4))
                << "incx " << incx << ", incy " << incy;
            EXPECT_TRUE(testla::padding_untouched(a, want));
        }
}

TEST(RankOneUpdates, RealUpdateEveryIncrementAgainstNaiveLoops) {
    check_rank_one<double>(ger, false, -1.75);
}

TEST(RankOneUpdates, ConjugatingUpdateEveryIncrementAgainstNaiveLoops) {
    // alpha has a nonzero imaginary part, so swapping conjugated and plain y would change the
    // result.
    check_rank_one<cplx>(gerc, true, cplx(0.5, -1.5));
}

TEST(RankOneUpdates, PlainUpdateEveryIncrementAgainstNaiveLoops) {
    check_rank_one<cplx>(geru, false, cplx(0.5, -1.5));
}

TEST(RankOneUpdates, ConjugatingAndPlainDifferOnlyThroughTheImaginaryPartOfY) {
    // A 1 x 1 case with alpha 1, x 1 and y = i: conjugating gives 0 + 1·1·(−i) = −i, plain gives
    // +i, both exact.
    cplx a = 0, alpha = 1, x = 1, y(0, 1);
    StridedVector<cplx> xv(1, 1, 1), yv(1, 1, 1);
    xv(0) = x, yv(0) = y;
    Matrix<cplx> ac(1, 1, 1, a), au(1, 1, 1, a);
    EXPECT_EQ(gerc(1, 1, ac, alpha, xv, yv), 1);
    EXPECT_EQ(geru(1, 1, au, alpha, xv, yv), 1);
    EXPECT_EQ(ac(0, 0), cplx(0, -1));
    EXPECT_EQ(au(0, 0), cplx(0, 1));

    // With y real the two give the same A, to rounding: MKL's two kernels
    // need not order their operations alike (its AVX-512 ones do not).
    std::mt19937_64 rng(34);
    // Rows of 4 with leading dimension 5, x with increment 2 and y with increment −1 exercise
    // strided access in both updates.
    auto a1 = testla::random_cmatrix(3, 4, 5, rng);
    auto a2 = a1;
    const auto xr = testla::random_vector<cplx>(3, 2, 3, rng);
    auto yr = testla::random_vector<cplx>(4, -1, 4, rng);
    // Assigning the real part to a complex element sets the imaginary part to 0, so conj(y) equals
    // y.
    for (int j = 0; j < 4; ++j) yr(j) = yr(j).real();
    gerc(3, 4, a1, cplx(0.25, 2), xr, yr);
    geru(3, 4, a2, cplx(0.25, 2), xr, yr);
    // Only closeness is required, not bitwise equality.
    EXPECT_LE(testla::max_diff(a1, a2), testla::tol(1, 8));
    EXPECT_TRUE(testla::padding_untouched(a1, a2));
}

// Alpha zero leaves A bit for bit whatever x and y hold; so does an empty
// update (m or n 0).
template <class T, class Update>
void check_rank_one_leaves_a(Update update) {
    std::mt19937_64 rng(35);
    auto a = testla::random_matrix_of<T>(3, 2, 4, rng);
    const auto before = a.data;
    // y has increment −1; x and y are loaded with NaN and infinities so that any multiplication by
    // alpha 0 would yield NaN (0·NaN, 0·inf) and break bitwise equality.
    StridedVector<T> x(3, 1, 3), y(2, -1, 2);
    x(0) = T(nan), x(1) = T(inf), x(2) = T(1);
    y(0) = T(-inf), y(1) = T(nan);
    EXPECT_EQ(update(3, 2, a, T(0), x, y), 1);
    EXPECT_TRUE(testla::bitwise_equal(a.data, before)) << "alpha 0";
    // Resetting x and y to 1 makes the empty-update checks depend only on m or n being zero.
    x(0) = x(1) = y(0) = y(1) = T(1);
    EXPECT_EQ(update(0, 2, a, T(1), x, y), 1);
    EXPECT_EQ(update(3, 0, a, T(1), x, y), 1);
    EXPECT_TRUE(testla::bitwise_equal(a.data, before)) << "empty update";
}

TEST(RankOneUpdates, AlphaZeroOrEmptyUpdateLeavesABitForBit) {
    check_rank_one_leaves_a<double>(ger);
    check_rank_one_leaves_a<cplx>(gerc);
    check_rank_one_leaves_a<cplx>(geru);
}

// Arguments CBLAS rejects, with their position in the CBLAS call (layout, m,
// n, alpha, x, incx, y, incy, a, lda).
struct RejectedUpdate {
    const char *what;
    std::int64_t m, n, lda, incx, incy;
    int position;
};
const RejectedUpdate rejected_updates[] = {
    {"negative m", -1, 3, 3, 1, 1, 2},      {"negative n", 2, -1, 3, 1, 1, 3},
    {"lda below n, m 1", 1, 3, 2, 1, 1, 10}, {"incx 0", 2, 3, 3, 0, 1, 6},
    {"incy 0", 2, 3, 3, 1, 0, 8},
};

TEST(RankOneUpdates, RejectedArgumentsLeaveAUntouchedAndAreReported) {
    for (const auto &r : rejected_updates) {
        // x serves as both x and y; a filled with 2.5 must come back unchanged.
        std::vector<double> a(16, 2.5), x(8, 1.0);
        expect_rejected(r.what, "cblas_dger", r.position, a, [&] {
            return _morvik2mkl_rmatrixger(r.m, r.n, a.data(), r.lda, 1.0, x.data(), r.incx,
                                          x.data(), r.incy);
        });
        const cplx one(1, 0);
        // The complex updates get their own arrays of 16 and 8 elements, each case starting from
        // fresh copies.
        std::vector<cplx> za(16, cplx(2, -1)), zx(8, cplx(1, 1));
        expect_rejected(r.what, "cblas_zgerc", r.position, za, [&] {
            return _morvik2mkl_cmatrixgerc(r.m, r.n, as_host(za.data()), r.lda, as_host(&one),
                                           as_host(zx.data()), r.incx, as_host(zx.data()), r.incy);
        });
        expect_rejected(r.what, "cblas_zgeru", r.position, za, [&] {
            return _morvik2mkl_cmatrixgeru(r.m, r.n, as_host(za.data()), r.lda, as_host(&one),
                                           as_host(zx.data()), r.incx, as_host(zx.data()), r.incy);
        });
    }
}

}  // namespace
