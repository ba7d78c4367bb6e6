// The symmetric and Hermitian rank-k updates and the two triangular solves
// with a matrix of right-hand sides, against naive loops.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include <mkl_cblas.h>

#include "entry_checks.h"
#include "linalg.h"
#include "morvik2mkl.h"
#include "seam.h"

extern "C" {
void __real_cblas_dsyrk(CBLAS_LAYOUT, CBLAS_UPLO, CBLAS_TRANSPOSE, MKL_INT, MKL_INT, double,
                        const double *, MKL_INT, double, double *, MKL_INT);
// Records the kernel name and layout, then forwards the call unchanged, so the real update gives
// the kernel's own result.
void __wrap_cblas_dsyrk(CBLAS_LAYOUT layout, CBLAS_UPLO uplo, CBLAS_TRANSPOSE trans, MKL_INT n,
                        MKL_INT k, double alpha, const double *a, MKL_INT lda, double beta,
                        double *c, MKL_INT ldc) {
    seam::record("cblas_dsyrk", layout);
    __real_cblas_dsyrk(layout, uplo, trans, n, k, alpha, a, lda, beta, c, ldc);
}
void __real_cblas_zherk(CBLAS_LAYOUT, CBLAS_UPLO, CBLAS_TRANSPOSE, MKL_INT, MKL_INT, double,
                        const void *, MKL_INT, double, void *, MKL_INT);
// Wrapper for the Hermitian update; here alpha and beta are plain doubles, as the CBLAS Hermitian
// update takes real scalars.
void __wrap_cblas_zherk(CBLAS_LAYOUT layout, CBLAS_UPLO uplo, CBLAS_TRANSPOSE trans, MKL_INT n,
                        MKL_INT k, double alpha, const void *a, MKL_INT lda, double beta,
                        void *c, MKL_INT ldc) {
    seam::record("cblas_zherk", layout);
    __real_cblas_zherk(layout, uplo, trans, n, k, alpha, a, lda, beta, c, ldc);
}
void __real_cblas_dtrsm(CBLAS_LAYOUT, CBLAS_SIDE, CBLAS_UPLO, CBLAS_TRANSPOSE, CBLAS_DIAG,
                        MKL_INT, MKL_INT, double, const double *, MKL_INT, double *, MKL_INT);
// Record-then-forward step for the real triangular solve.
void __wrap_cblas_dtrsm(CBLAS_LAYOUT layout, CBLAS_SIDE side, CBLAS_UPLO uplo,
                        CBLAS_TRANSPOSE trans, CBLAS_DIAG diag, MKL_INT m, MKL_INT n,
                        double alpha, const double *a, MKL_INT lda, double *b, MKL_INT ldb) {
    seam::record("cblas_dtrsm", layout);
    __real_cblas_dtrsm(layout, side, uplo, trans, diag, m, n, alpha, a, lda, b, ldb);
}
void __real_cblas_ztrsm(CBLAS_LAYOUT, CBLAS_SIDE, CBLAS_UPLO, CBLAS_TRANSPOSE, CBLAS_DIAG,
                        MKL_INT, MKL_INT, const void *, const void *, MKL_INT, void *, MKL_INT);
// Record-then-forward step for the complex solve, whose alpha arrives as a pointer to a complex
// value.
void __wrap_cblas_ztrsm(CBLAS_LAYOUT layout, CBLAS_SIDE side, CBLAS_UPLO uplo,
                        CBLAS_TRANSPOSE trans, CBLAS_DIAG diag, MKL_INT m, MKL_INT n,
                        const void *alpha, const void *a, MKL_INT lda, void *b, MKL_INT ldb) {
    seam::record("cblas_ztrsm", layout);
    __real_cblas_ztrsm(layout, side, uplo, trans, diag, m, n, alpha, a, lda, b, ldb);
}
}

namespace {

using namespace entry_checks;
using testla::cplx;
using testla::Matrix;

// Fills entries that must be neither read nor written, so any use of them shows up as NaN in a
// result or as changed bits.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Operation codes and the op(A) each entry point must make of them.
struct CodeCase {
    // Code handed to the entry point; in this table 0 means no transpose for all three, 1 means a
    // transpose for the real routines and the complex solve but a conjugate transpose for the
    // Hermitian update, and every other value means a conjugate transpose for both complex
    // routines.
    std::int64_t code;
    char real_op;     // the real update and the real solve
    char herk_op;     // the Hermitian update
    char complex_op;  // the complex solve
};
const CodeCase code_cases[] = {
    {0, 'N', 'N', 'N'},  {1, 'T', 'C', 'T'},  {2, 'T', 'C', 'C'},
    {3, 'T', 'C', 'C'},  {-1, 'T', 'C', 'C'}, {big_one, 'T', 'C', 'C'},
};

// Identity for real types, so one naive loop gives A·Aᵀ for the real update and A·Aᴴ for the
// Hermitian one.
template <class T>
T conjugate(T v) {
    if constexpr (std::is_same_v<T, cplx>) {
        return std::conj(v);
    } else {
        return v;
    }
}

// Puts v in every part, so filled<cplx>(nan) has NaN in both its real and imaginary parts.
template <class T>
T filled(double v) {
    if constexpr (std::is_same_v<T, cplx>) {
        return cplx(v, v);
    } else {
        return v;
    }
}

// Any nonzero byte selects the upper triangle with its diagonal (j ≥ i), zero the lower (j ≤ i);
// for (1, 3) the upper test holds and the lower one fails.
bool in_triangle(std::uint8_t upper, std::int64_t i, std::int64_t j) {
    return upper != 0 ? j >= i : j <= i;
}

// Runs each of the four entry points once on 2 x 2 data with A equal to twice the identity, giving
// expect_frame the name its wrapper records.
TEST(RankKFrame, EachEntryPointRunsItsKernelInTheFrame) {
    double a[4] = {2, 0, 0, 2}, c[4] = {};
    cplx za[4] = {2, 0, 0, 2}, zc[4] = {};
    expect_frame("cblas_dsyrk", [&] {
        // Upper triangle, no transpose, alpha 1 and beta 0: the call writes the upper triangle of
        // 2I·2I = 4I into c.
        return _morvik2mkl_rmatrixsyrkmkl(2, 2, 1.0, a, 2, 0, 0.0, c, 2, 1);
    });
    expect_frame("cblas_zherk", [&] {
        return _morvik2mkl_cmatrixherkmkl(2, 2, 1.0, as_host(za), 2, 0, 0.0, as_host(zc), 2, 1);
    });
    // The solves take side, m, n, A, lda, upper, unit diagonal, code, B and ldb; here A sits on
    // the left, is upper and has a stored diagonal.
    expect_frame("cblas_dtrsm", [&] {
        return _morvik2mkl_rmatrixtrsmmkl(0, 2, 2, a, 2, 1, 0, 0, c, 2);
    });
    expect_frame("cblas_ztrsm", [&] {
        return _morvik2mkl_cmatrixtrsmmkl(0, 2, 2, as_host(za), 2, 1, 0, 0, as_host(zc), 2);
    });
}

// ---- Rank-k updates ------------------------------------------------------

int64_t syrk(std::int64_t n, std::int64_t k, double alpha, const Matrix<double> &a,
             std::int64_t op, double beta, Matrix<double> &c, std::uint8_t upper) {
    // Adapters that give both updates one signature, so check_update can take either one.
    return _morvik2mkl_rmatrixsyrkmkl(n, k, alpha, a.ptr(), a.ld, op, beta, c.ptr(), c.ld, upper);
}
int64_t herk(std::int64_t n, std::int64_t k, double alpha, const Matrix<cplx> &a,
             std::int64_t op, double beta, Matrix<cplx> &c, std::uint8_t upper) {
    return _morvik2mkl_cmatrixherkmkl(n, k, alpha, as_host(a.ptr()), a.ld, op, beta,
                                      as_host(c.ptr()), c.ld, upper);
}

// Every code and Boolean byte: the selected triangle of C matches naive
// loops; the other triangle, filled with NaN, and the row padding come back
// bit for bit.
template <class T, class Update>
void check_update(Update update, char CodeCase::*op_of) {
    // Fixed seed, so a failure repeats; n = 5 and k = 3 make A rectangular, so swapping n and k
    // changes the shapes.
    std::mt19937_64 rng(11);
    const std::int64_t n = 5, k = 3;
    const double alpha = 1.5, beta = -0.5;
    for (const auto &cc : code_cases) {
        // Picks this entry point's column of the table through the member pointer, e.g. 'C' for
        // code 1 when the Hermitian update is checked.
        const char op = cc.*op_of;
        for (std::uint8_t upper : bool_bytes) {
            // A is stored in the shape op(A) needs: n x k for 'N' and k x n otherwise, so with 'T'
            // it is 3 x 5 with row stride 8.
            const std::int64_t ar = op == 'N' ? n : k, ac = op == 'N' ? k : n;
            auto a = testla::random_matrix_of<T>(ar, ac, ac + 3, rng);
            auto c = testla::random_matrix_of<T>(n, n, n + 2, rng);
            for (std::int64_t i = 0; i < n; ++i) {
                // With a real diagonal, the naive diagonal value alpha·Σ|a|² + beta·c(i, i) is
                // real, as a Hermitian update's diagonal must be; for double, std::real leaves the
                // value as it is.
                c(i, i) = std::real(c(i, i));  // a Hermitian C has a real diagonal
                // Entries outside the chosen triangle become NaN, so reading or writing them shows
                // up in the checks below.
                for (std::int64_t j = 0; j < n; ++j)
                    if (!in_triangle(upper, i, j)) c(i, j) = filled<T>(nan);
            }
            // want starts as a copy so the other triangle and the padding keep C's exact bits for
            // the checks after the call.
            auto want = c;
            for (std::int64_t i = 0; i < n; ++i)
                for (std::int64_t j = 0; j < n; ++j) {
                    if (!in_triangle(upper, i, j)) continue;
                    T s = T(0);
                    for (std::int64_t p = 0; p < k; ++p)
                        s += testla::op_at(a, op, i, p) * conjugate(testla::op_at(a, op, j, p));
                    // Uses c before the call, so the expected value scales the old C by beta.
                    want(i, j) = alpha * s + beta * c(i, j);
                }
            const std::string what = "code " + std::to_string(cc.code) + ", upper byte " +
                                     std::to_string(upper);
            EXPECT_EQ(update(n, k, alpha, a, cc.code, beta, c, upper), 1) << what;
            for (std::int64_t i = 0; i < n; ++i)
                for (std::int64_t j = 0; j < n; ++j) {
                    // Inside the triangle a tolerance applies; outside it the NaN must come back
                    // with the same bits.
                    if (in_triangle(upper, i, j)) {
                        EXPECT_LE(testla::deviation(c(i, j), want(i, j)), testla::tol(k, 4))
                            << what << " at " << i << "," << j;
                    } else {
                        EXPECT_TRUE(testla::same_bits(c(i, j), want(i, j)))
                            << what << ": other triangle written at " << i << "," << j;
                    }
                }
            EXPECT_TRUE(testla::padding_untouched(c, want)) << what;
        }
    }
}

TEST(SymmetricUpdate, EveryCodeAndTriangleAgainstNaiveLoops) {
    check_update<double>(syrk, &CodeCase::real_op);
}

TEST(HermitianUpdate, EveryCodeAndTriangleAgainstNaiveLoops) {
    check_update<cplx>(herk, &CodeCase::herk_op);
}

// With order 0 the update has nothing to touch: beta 3 would change C if it were scaled, so the
// bit-for-bit check shows that no entry was written, for codes 0 and 1 and both triangle bytes.
TEST(RankKUpdates, OrderZeroChangesNothing) {
    std::vector<double> c{1, 2, 3, 4}, a{1, 2, 3, 4};
    std::vector<cplx> zc{{1, 2}, {3, 4}}, za{{1, 1}, {2, 2}};
    const auto c_before = c;
    const auto zc_before = zc;
    for (std::int64_t op : {0, 1}) {
        EXPECT_EQ(_morvik2mkl_rmatrixsyrkmkl(0, 2, 1.0, a.data(), 2, op, 3.0, c.data(), 1, 1), 1);
        EXPECT_EQ(_morvik2mkl_cmatrixherkmkl(0, 2, 1.0, as_host(za.data()), 2, op, 3.0,
                                             as_host(zc.data()), 1, 0),
                  1);
    }
    EXPECT_TRUE(testla::bitwise_equal(c, c_before));
    EXPECT_TRUE(testla::bitwise_equal(zc, zc_before));
}

// Arguments CBLAS rejects, with their position in the CBLAS call (layout,
// uplo, trans, n, k, alpha, a, lda, beta, c, ldc).
struct RejectedUpdate {
    const char *what;
    std::int64_t n, k, lda, op, ldc;
    // 1-based position in the argument list above: n is 4th, k 5th, lda 8th and ldc 11th.
    int position;
};
// With op 0 A is n x k and lda must cover k; with op 1 it is stored k x n and lda must cover n; C
// is n x n; e.g. the case named lda below k has k = 3 and lda 2.
const RejectedUpdate rejected_updates[] = {
    {"negative n", -1, 2, 2, 0, 2, 4},
    {"negative k", 2, -1, 2, 0, 2, 5},
    {"lda below k", 2, 3, 2, 0, 3, 8},
    {"lda below n, A transposed", 3, 2, 2, 1, 3, 8},
    {"ldc below n", 3, 2, 2, 0, 2, 11},
};

// Each case goes to both updates with the same integers, as their argument positions match; the
// triangle byte is 1 for the real call and 0 for the complex one.
TEST(RankKUpdates, RejectedArgumentsLeaveCUntouchedAndAreReported) {
    for (const auto &r : rejected_updates) {
        std::vector<double> a(16, 1.0), c(16, 2.5);
        expect_rejected(r.what, "cblas_dsyrk", r.position, c, [&] {
            return _morvik2mkl_rmatrixsyrkmkl(r.n, r.k, 1.0, a.data(), r.lda, r.op, 0.0, c.data(),
                                              r.ldc, 1);
        });
        std::vector<cplx> za(16, cplx(1, 1)), zc(16, cplx(2, 0));
        expect_rejected(r.what, "cblas_zherk", r.position, zc, [&] {
            return _morvik2mkl_cmatrixherkmkl(r.n, r.k, 1.0, as_host(za.data()), r.lda, r.op, 0.0,
                                              as_host(zc.data()), r.ldc, 0);
        });
    }
}

// ---- Triangular solves ---------------------------------------------------

int64_t trsm(std::uint8_t right_side, std::int64_t m, std::int64_t n, const Matrix<double> &a,
             std::uint8_t upper, std::uint8_t unit_diag, std::int64_t op, Matrix<double> &b) {
    // Adapters that take lda and ldb from the matrices, giving both solves one signature for the
    // template checks.
    return _morvik2mkl_rmatrixtrsmmkl(right_side, m, n, a.ptr(), a.ld, upper, unit_diag, op,
                                      b.ptr(), b.ld);
}
int64_t ztrsm(std::uint8_t right_side, std::int64_t m, std::int64_t n, const Matrix<cplx> &a,
              std::uint8_t upper, std::uint8_t unit_diag, std::int64_t op, Matrix<cplx> &b) {
    return _morvik2mkl_cmatrixtrsmmkl(right_side, m, n, as_host(a.ptr()), a.ld, upper,
                                      unit_diag, op, as_host(b.ptr()), b.ld);
}

// Every side, triangle, diagonal and code: the solution satisfies
// op(A)·X = B (or X·op(A) = B) for the triangular matrix the switches
// select, while NaN fills what must not be read (the other triangle and,
// with a unit diagonal, the diagonal).
template <class T, class Solve>
void check_solve(Solve solve, char CodeCase::*op_of) {
    std::mt19937_64 rng(12);
    const std::int64_t m = 4, n = 3;
    for (std::uint8_t right_side : bool_bytes)
        for (std::uint8_t upper : bool_bytes)
            for (std::uint8_t unit_diag : bool_bytes)
                for (const auto &cc : code_cases) {
                    const char op = cc.*op_of;
                    // A multiplies from the right when right_side is nonzero, so its order is n
                    // there and m on the left; m = 4 and n = 3 make the two cases differ.
                    const std::int64_t order = right_side != 0 ? n : m;
                    auto a = testla::random_matrix_of<T>(order, order, order + 2, rng);
                    // used holds the triangular matrix the switches select, free of NaN, so
                    // naive_gemm can check the solution.
                    Matrix<T> used(order, order, order);  // the triangular matrix meant
                    for (std::int64_t i = 0; i < order; ++i)
                        for (std::int64_t j = 0; j < order; ++j) {
                            if (i == j) {
                                // With a unit diagonal the stored diagonal must not be read, so a
                                // holds NaN there while used holds 1.
                                if (unit_diag != 0) {
                                    a(i, i) = filled<T>(nan);
                                    used(i, i) = T(1);
                                } else {
                                    // Otherwise the stored diagonal is shifted by 3 before it is
                                    // copied into used, to move the pivots away from zero.
                                    a(i, i) += T(3);
                                    used(i, i) = a(i, i);
                                }
                            } else if (in_triangle(upper, i, j)) {
                                used(i, j) = a(i, j);
                            } else {
                                // The other triangle holds NaN, since the solve must not read it.
                                a(i, j) = filled<T>(nan);
                            }
                        }
                    auto b = testla::random_matrix_of<T>(m, n, n + 2, rng);
                    // rhs keeps B's first contents, padding included, because the solve overwrites
                    // B with X.
                    const auto rhs = b;
                    const std::string what =
                        "side " + std::to_string(right_side) + ", upper " +
                        std::to_string(upper) + ", unit " + std::to_string(unit_diag) +
                        ", code " + std::to_string(cc.code);
                    EXPECT_EQ(solve(right_side, m, n, a, upper, unit_diag, cc.code, b), 1)
                        << what;
                    Matrix<T> back(m, n, n);
                    // Multiplies the solution back, X·op(used) for A on the right and op(used)·X
                    // for A on the left, which should give back the right-hand sides.
                    if (right_side != 0) {
                        testla::naive_gemm(m, n, n, T(1), b, 'N', used, op, T(0), back);
                    } else {
                        testla::naive_gemm(m, n, m, T(1), used, op, b, 'N', T(0), back);
                    }
                    // back has row stride n, so the m x n block of rhs is copied out of its padded
                    // storage before max_diff compares the two.
                    Matrix<T> rhs_block(m, n, n);
                    for (std::int64_t i = 0; i < m; ++i)
                        for (std::int64_t j = 0; j < n; ++j) rhs_block(i, j) = rhs(i, j);
                    EXPECT_LE(testla::max_diff(back, rhs_block), testla::tol(order, 4)) << what;
                    EXPECT_TRUE(testla::padding_untouched(b, rhs)) << what;
                }
}

TEST(RealTriangularSolve, EverySwitchAndCodeSolvesTheSelectedSystem) {
    check_solve<double>(trsm, &CodeCase::real_op);
}

TEST(ComplexTriangularSolve, EverySwitchAndCodeSolvesTheSelectedSystem) {
    check_solve<cplx>(ztrsm, &CodeCase::complex_op);
}

// A is the identity: the right-hand sides come back as they went in, not
// scaled by anything.
template <class T, class Solve>
void check_identity_solve(Solve solve) {
    // A is the identity with a stored diagonal, so for each side, triangle and code 0 to 2, B must
    // come back bit for bit, which shows the entry point solves with alpha 1.
    std::mt19937_64 rng(13);
    const std::int64_t m = 3, n = 4;
    for (std::uint8_t right_side : {0, 1})
        for (std::uint8_t upper : {0, 1})
            for (std::int64_t op : {0, 1, 2}) {
                const std::int64_t order = right_side != 0 ? n : m;
                Matrix<T> a(order, order, order);
                for (std::int64_t i = 0; i < order; ++i) a(i, i) = T(1);
                auto b = testla::random_matrix_of<T>(m, n, n + 1, rng);
                // before copies b.data with its padding, so the bit-for-bit check covers every
                // stored element.
                const auto before = b.data;
                EXPECT_EQ(solve(right_side, m, n, a, upper, 0, op, b), 1);
                EXPECT_TRUE(testla::bitwise_equal(b.data, before))
                    << "side " << int(right_side) << ", upper " << int(upper) << ", code " << op;
            }
}

TEST(RealTriangularSolve, IdentityReturnsTheRightHandSidesUnscaled) {
    check_identity_solve<double>(trsm);
}

TEST(ComplexTriangularSolve, IdentityReturnsTheRightHandSidesUnscaled) {
    check_identity_solve<cplx>(ztrsm);
}

// Each case has m or n zero, and a stride of 1 appears only where the dimension it must cover is
// zero, e.g. m = 0 with lda 1 on the left; the calls must return 1 and change nothing.
TEST(TriangularSolves, EmptyRightHandSidesChangeNothing) {
    struct Empty {
        std::uint8_t right_side;
        std::int64_t m, n, lda, ldb;
    };
    const Empty cases[] = {{0, 0, 3, 1, 3}, {0, 2, 0, 2, 1}, {1, 0, 3, 3, 3}, {1, 2, 0, 1, 1}};
    // Resets the seam first, so mkl_reports afterwards holds only what these calls produced.
    seam::reset();
    std::vector<double> a(9, 1.0), b{1, 2, 3, 4};
    std::vector<cplx> za(9, cplx(1, 0)), zb{{1, 2}, {3, 4}};
    const auto b_before = b;
    const auto zb_before = zb;
    for (const auto &e : cases) {
        EXPECT_EQ(_morvik2mkl_rmatrixtrsmmkl(e.right_side, e.m, e.n, a.data(), e.lda, 1, 0, 0,
                                             b.data(), e.ldb),
                  1);
        EXPECT_EQ(_morvik2mkl_cmatrixtrsmmkl(e.right_side, e.m, e.n, as_host(za.data()), e.lda,
                                             0, 1, 2, as_host(zb.data()), e.ldb),
                  1);
    }
    EXPECT_TRUE(testla::bitwise_equal(b, b_before));
    EXPECT_TRUE(testla::bitwise_equal(zb, zb_before));
    // An empty report list means none of the strides sized for an empty dimension was taken as an
    // argument error.
    EXPECT_TRUE(seam::mkl_reports().empty());
}

// Arguments CBLAS rejects, with their position in the CBLAS call (layout,
// side, uplo, trans, diag, m, n, alpha, a, lda, b, ldb).
struct RejectedSolve {
    const char *what;
    std::uint8_t right_side;
    std::int64_t m, n, lda, ldb;
    // 1-based position in the argument list above: m is 6th, n 7th, lda 10th and ldb 12th.
    int position;
};
// lda must cover A's order, m on the left and n on the right, and ldb must cover n; each bad
// stride is one short, e.g. lda 2 for m = 3.
const RejectedSolve rejected_solves[] = {
    {"negative m", 0, -1, 2, 2, 2, 6},
    {"negative n", 0, 2, -1, 2, 2, 7},
    {"lda below m, A on the left", 0, 3, 2, 2, 2, 10},
    {"lda below n, A on the right", 1, 2, 3, 2, 3, 10},
    {"ldb below n", 0, 2, 3, 2, 2, 12},
};

// Both solves get the same integers; the real one asks for an upper triangle with code 0, the
// complex one for a lower unit triangle with code 2.
TEST(TriangularSolves, RejectedArgumentsLeaveBUntouchedAndAreReported) {
    for (const auto &r : rejected_solves) {
        std::vector<double> a(16, 1.0), b(16, 2.5);
        expect_rejected(r.what, "cblas_dtrsm", r.position, b, [&] {
            return _morvik2mkl_rmatrixtrsmmkl(r.right_side, r.m, r.n, a.data(), r.lda, 1, 0, 0,
                                              b.data(), r.ldb);
        });
        std::vector<cplx> za(16, cplx(1, 1)), zb(16, cplx(2, -1));
        expect_rejected(r.what, "cblas_ztrsm", r.position, zb, [&] {
            return _morvik2mkl_cmatrixtrsmmkl(r.right_side, r.m, r.n, as_host(za.data()), r.lda,
                                              0, 1, 2, as_host(zb.data()), r.ldb);
        });
    }
}

}  // namespace
