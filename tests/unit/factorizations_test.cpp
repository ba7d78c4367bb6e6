// The Cholesky and LU factorizations, checked against the identities they
// promise, and the call frame around them seen through the seam.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include <mkl_lapacke.h>

#include "fresh_process.h"
#include "linalg.h"
#include "morvik2mkl.h"
#include "seam.h"

using testla::Matrix;

extern "C" {
// Each __wrap_ function here records its call in the seam, then forwards every argument unchanged
// to the matching __real_ symbol. The factorization therefore runs as usual while the tests read
// the order of calls. The recorded argument for the LAPACKE kernels is the layout, which the frame
// tests compare with LAPACK_ROW_MAJOR.
lapack_int __real_LAPACKE_dpotrf(int, char, lapack_int, double *, lapack_int);
lapack_int __wrap_LAPACKE_dpotrf(int layout, char uplo, lapack_int n, double *a, lapack_int lda) {
    seam::record("LAPACKE_dpotrf", layout);
    return __real_LAPACKE_dpotrf(layout, uplo, n, a, lda);
}
lapack_int __real_LAPACKE_dgetrf(int, lapack_int, lapack_int, double *, lapack_int, lapack_int *);
lapack_int __wrap_LAPACKE_dgetrf(int layout, lapack_int m, lapack_int n, double *a, lapack_int lda,
                                 lapack_int *ipiv) {
    seam::record("LAPACKE_dgetrf", layout);
    return __real_LAPACKE_dgetrf(layout, m, n, a, lda, ipiv);
}
// The LU entry point's widening of its pivots: the count, and the first
// pivot as it stands when the post-work begins.
void __real_morvik2mkl_widen_ints(void *, std::int64_t, std::size_t, std::size_t);
void __wrap_morvik2mkl_widen_ints(void *values, std::int64_t count, std::size_t host_width,
                                  std::size_t lapack_width) {
    // The second value is the buffer's first 8 bytes, read before widening and only when count is
    // positive, so an empty or negative pivot count never reads the buffer.
    // PostWorkFollowsTheRestore compares it with LAPACK's 1-based pivot.
    seam::record("widen_ints", count, count > 0 ? *static_cast<std::int64_t *>(values) : 0);
    __real_morvik2mkl_widen_ints(values, count, host_width, lapack_width);
}
}

namespace {

const double nan = std::numeric_limits<double>::quiet_NaN();
// A sentinel preset in pivot buffers: any element still equal to it was never written.
constexpr std::int64_t untouched_pivot = 0x5a5a5a5a5a5a5a5a;
// Success is preset to this, so both a store of 0 and a store of 1 show.
constexpr std::uint8_t unset_flag = 0xab;

// ---- Cholesky --------------------------------------------------------------

// A random symmetric positive definite n x n matrix, row stride ld.
Matrix<double> spd_matrix(std::int64_t n, std::int64_t ld, std::mt19937_64 &rng) {
    auto b = testla::random_matrix(n, n, n, rng);
    // Built on pad_marker so that any write into the ld - n padding of a row is caught by
    // padding_untouched.
    Matrix<double> a(n, n, ld, testla::pad_marker());
    for (std::int64_t i = 0; i < n; ++i)
        for (std::int64_t j = 0; j < n; ++j) {
            double s = i == j ? static_cast<double>(n) : 0.0;
            for (std::int64_t p = 0; p < n; ++p) s += b(i, p) * b(j, p);
            a(i, j) = s;
        }
    return a;
}

// Both triangles include the diagonal; for upper, (0, 2) is inside and (2, 0) is not.
bool in_triangle(bool upper, std::int64_t i, std::int64_t j) { return upper ? j >= i : j <= i; }

// Fills the triangle the factorization must not read with NaNs.
void poison_other_triangle(Matrix<double> &a, bool upper) {
    for (std::int64_t i = 0; i < a.rows; ++i)
        for (std::int64_t j = 0; j < a.cols; ++j)
            if (!in_triangle(upper, i, j)) a(i, j) = nan;
}

TEST(Cholesky, ChosenTriangleReconstructsAAndTheOtherIsNotTouched) {
    std::mt19937_64 rng(11);
    const std::int64_t n = 7;
    // The flag is a byte, and 2 and 255 check that any non-zero value selects the upper triangle,
    // not only 1.
    for (std::uint8_t upper : {0, 1, 2, 255}) {
        const bool up = upper != 0;
        const auto original = spd_matrix(n, n + 3, rng);
        auto a = original;
        poison_other_triangle(a, up);
        // Snapshot taken after poisoning; the NaNs are compared with same_bits because NaN never
        // compares equal.
        const auto before = a;
        std::uint8_t success = unset_flag;
        EXPECT_EQ(_morvik2mkl_spdmatrixcholeskymkl(a.ptr(), a.ld, n, upper, &success), 1);
        EXPECT_EQ(success, 1) << "upper " << int(upper);

        // The factor R: U (A = U^T U) or L^T (A = L L^T), so A = R^T R.
        Matrix<double> r(n, n, n);
        // Example for the lower case with n = 2: r(0, 1) = a(1, 0), which is L's subdiagonal
        // entry, so R = L^T and R^T R = L L^T.
        for (std::int64_t i = 0; i < n; ++i)
            for (std::int64_t j = i; j < n; ++j) r(i, j) = up ? a(i, j) : a(j, i);
        Matrix<double> rebuilt(n, n, n);
        testla::naive_gemm<double>(n, n, n, 1.0, r, 'T', r, 'N', 0.0, rebuilt);
        EXPECT_LE(testla::max_diff(rebuilt, original), testla::tol(n, 2.0 * n))
            << "upper " << int(upper);

        for (std::int64_t i = 0; i < n; ++i)
            for (std::int64_t j = 0; j < n; ++j) {
                if (!in_triangle(up, i, j)) {
                    EXPECT_TRUE(testla::same_bits(a(i, j), before(i, j)));
                }
            }
        EXPECT_TRUE(testla::padding_untouched(a, before));
    }
}

TEST(Cholesky, FailuresGiveSuccessZeroAndResultOne) {
    struct Case {
        const char *what;
        std::vector<double> a;
        std::int64_t lda, n;
        std::uint8_t upper;
    };
    // "indefinite" has eigenvalues 3 and -1; "singular" leaves a zero second pivot; the NaN case
    // puts NaN at (0, 1), inside the upper triangle chosen by upper 1.
    const Case cases[] = {
        {"indefinite", {1, 2, 2, 1}, 2, 2, 1},
        {"indefinite at order 3, lower", {4, 0, 0, 0, 1, 0, 0, 0, -1}, 3, 3, 0},
        {"singular", {1, 1, 1, 1}, 2, 2, 0},
        {"lda below n", {4, 0, 0, 4}, 1, 2, 1},
        {"negative n", {4}, 1, -1, 1},
        {"NaN in the chosen triangle", {4, nan, 0, 4}, 2, 2, 1},
    };
    // Initialised once before the loop, so the start-up calls seen in factor_negative_size_first
    // do not show up in these names.
    _morvik2mkl_init();
    for (const auto &c : cases) {
        seam::reset();
        auto a = c.a;
        std::uint8_t success = unset_flag;
        EXPECT_EQ(_morvik2mkl_spdmatrixcholeskymkl(a.data(), c.lda, c.n, c.upper, &success), 1)
            << c.what;
        EXPECT_EQ(success, 0) << c.what;
        // In every case the kernel itself is called inside the thread frame, so each rejection
        // comes from LAPACKE rather than from the bridge.
        EXPECT_EQ(seam::names(),
                  (std::vector<std::string>{"set_threads", "LAPACKE_dpotrf", "set_threads"}))
            << c.what;
    }
}

TEST(Cholesky, OrderZeroSucceedsWithoutTouchingA) {
    std::vector<double> a{1.5, -2.5};
    std::uint8_t success = unset_flag;
    // An order of 0 with lda 1 reports success and leaves both elements of a as they were.
    EXPECT_EQ(_morvik2mkl_spdmatrixcholeskymkl(a.data(), 1, 0, 1, &success), 1);
    EXPECT_EQ(success, 1);
    EXPECT_EQ(a, (std::vector<double>{1.5, -2.5}));
}

TEST(Cholesky, RunsInTheFrameWithTheStatusStoredBeforeTheRestore) {
    _morvik2mkl_init();
    seam::reset();
    // The first set_threads must pin the count to 1 for the kernel, and the last must restore this
    // pretended 6.
    seam::pretend_thread_setting(6);
    std::vector<double> a{4, 2, 2, 5};
    std::uint8_t success = unset_flag;
    EXPECT_EQ(_morvik2mkl_spdmatrixcholeskymkl(a.data(), 2, 2, 0, &success), 1);
    EXPECT_EQ(success, 1);
    const auto &calls = seam::calls();
    ASSERT_EQ(seam::names(),
              (std::vector<std::string>{"set_threads", "LAPACKE_dpotrf", "set_threads"}));
    EXPECT_EQ(calls[0].arg, 1);
    EXPECT_EQ(calls[1].arg, LAPACK_ROW_MAJOR);
    EXPECT_EQ(calls[2].arg, 6);
}

// ---- LU --------------------------------------------------------------------

std::vector<std::int64_t> fresh_pivots(std::int64_t k) {
    // The buffer holds max(k, 0) + 3 sentinels, for example 3 when k = -1, so any write past the
    // min(m, n) pivots shows up in the three extra elements.
    return std::vector<std::int64_t>(static_cast<std::size_t>(std::max<std::int64_t>(k, 0) + 3),
                                     untouched_pivot);
}

// Rebuilds P*L*U from the factored `lu` (m x n) and the host-form pivots;
// also checks that each pivot is a row at or below its step.
Matrix<double> rebuild_plu(const Matrix<double> &lu, const std::vector<std::int64_t> &ipiv,
                           std::int64_t pivot_offset) {
    const std::int64_t m = lu.rows, n = lu.cols, k = std::min(m, n);
    Matrix<double> l(m, k, k), u(k, n, n), a(m, n, n);
    for (std::int64_t i = 0; i < m; ++i)
        for (std::int64_t j = 0; j < k; ++j) l(i, j) = i == j ? 1.0 : i > j ? lu(i, j) : 0.0;
    for (std::int64_t i = 0; i < k; ++i)
        for (std::int64_t j = 0; j < n; ++j) u(i, j) = j >= i ? lu(i, j) : 0.0;
    testla::naive_gemm<double>(m, n, k, 1.0, l, 'N', u, 'N', 0.0, a);
    // The interchanges took effect step 0 first, so undo them last first.
    for (std::int64_t i = k - 1; i >= 0; --i) {
        // Host pivots are 0-based rows plus the offset, so removing the offset gives the row that
        // was swapped with row i.
        const std::int64_t p = ipiv[i] - pivot_offset;
        EXPECT_TRUE(p >= i && p < m) << "pivot " << i << " is " << ipiv[i];
        // An out-of-range pivot has already failed the expectation above; skipping it keeps the
        // swap inside the matrix.
        if (p < 0 || p >= m) continue;
        for (std::int64_t j = 0; j < n; ++j) std::swap(a(i, j), a(p, j));
    }
    return a;
}

TEST(LU, PivotsAndFactorsRebuildA) {
    std::mt19937_64 rng(21);
    const struct {
        std::int64_t m, n, lda;
    } shapes[] = {{6, 6, 9}, {5, 3, 7}, {3, 5, 8}, {1, 4, 5}, {4, 1, 2}};
    for (const auto &s : shapes) {
        for (std::int64_t offset : {0, 10}) {
            const auto original = testla::random_matrix(s.m, s.n, s.lda, rng);
            auto a = original;
            const std::int64_t k = std::min(s.m, s.n);
            auto ipiv = fresh_pivots(k);
            EXPECT_EQ(_morvik2mkl_rmatrixplumkl(a.ptr(), a.ld, s.m, s.n, offset, ipiv.data()), 1);
            const auto rebuilt = rebuild_plu(a, ipiv, offset);
            EXPECT_LE(testla::max_diff(rebuilt, original), testla::tol(k, 4))
                << s.m << "x" << s.n << ", offset " << offset;
            for (std::size_t i = static_cast<std::size_t>(k); i < ipiv.size(); ++i)
                EXPECT_EQ(ipiv[i], untouched_pivot) << s.m << "x" << s.n << ", element " << i;
            EXPECT_TRUE(testla::padding_untouched(a, original));
        }
    }
}

TEST(LU, PivotsAreZeroBasedRowsPlusTheOffset) {
    // Step 1 takes row 3 (1-based), step 2 keeps row 2, step 3 keeps row 3.
    const std::vector<double> matrix{1, 2, 3, 2, 5, 1, 4, 1, 1};
    const struct {
        std::int64_t offset;
        std::vector<std::int64_t> want;
    } cases[] = {{0, {2, 1, 2}}, {10, {12, 11, 12}}, {-3, {-1, -2, -1}},
                 {INT64_MAX, {INT64_MIN + 1, INT64_MIN, INT64_MIN + 1}}};
    for (const auto &c : cases) {
        auto a = matrix;
        auto ipiv = fresh_pivots(3);
        // The return value is not checked here; only the first three pivots are compared.
        _morvik2mkl_rmatrixplumkl(a.data(), 3, 3, 3, c.offset, ipiv.data());
        EXPECT_EQ(std::vector<std::int64_t>(ipiv.begin(), ipiv.begin() + 3), c.want)
            << "offset " << c.offset;
    }
}

TEST(LU, ExactlySingularMatrixFactorsAndReportsNothing) {
    seam::reset();
    Matrix<double> original(3, 3, 4, testla::pad_marker());
    // Row 1 is twice row 0, which leaves U(2, 2) exactly zero; LAPACK signals that with a positive
    // info, and the bridge is expected to pass no report on.
    const double rows[3][3] = {{1, 2, 3}, {2, 4, 6}, {1, 0, 1}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) original(i, j) = rows[i][j];
    auto a = original;
    auto ipiv = fresh_pivots(3);
    EXPECT_EQ(_morvik2mkl_rmatrixplumkl(a.ptr(), a.ld, 3, 3, 10, ipiv.data()), 1);
    EXPECT_EQ(a(2, 2), 0.0) << "U is singular";
    EXPECT_LE(testla::max_diff(rebuild_plu(a, ipiv, 10), original), testla::tol(3, 8));
    EXPECT_TRUE(seam::mkl_reports().empty());
}

// No pivot is touched when there is none to hand back. A negative size never
// reaches MKL 2020.4, which would bring the process down (SIGSEGV).
TEST(LU, EmptyOrNegativeSizesTouchNoPivot) {
    const struct {
        std::int64_t m, n;
        bool kernel_called;
    } cases[] = {{0, 3, true},  {3, 0, true},   {0, 0, true},        {-1, 3, false},
                 {3, -1, false}, {-1, -1, false}, {0, -1, false},     {INT64_MIN, 2, false},
                 {2, INT64_MIN, false}};
    for (const auto &c : cases) {
        seam::reset();
        std::vector<double> a{1, 2, 3, 4, 5, 6, 7, 8, 9};
        const auto a_before = a;
        auto ipiv = fresh_pivots(3);
        EXPECT_EQ(_morvik2mkl_rmatrixplumkl(a.data(), 3, c.m, c.n, 10, ipiv.data()), 1);
        EXPECT_EQ(ipiv, fresh_pivots(3)) << c.m << " x " << c.n;
        EXPECT_EQ(a, a_before);
        EXPECT_EQ(seam::count("LAPACKE_dgetrf"), c.kernel_called ? 1u : 0u) << c.m << " x " << c.n;
        // The thread frame runs on both paths, whether or not the kernel is called.
        EXPECT_EQ(seam::count("set_threads"), 2u);
    }
}

void factor_negative_size_first() {
    seam::reset();
    double a = 1;
    std::int64_t ipiv = untouched_pivot;
    EXPECT_EQ(_morvik2mkl_rmatrixplumkl(&a, 1, -1, 1, 0, &ipiv), 1);
    // In a fresh process the first entry starts the bridge itself before the frame, and widen_ints
    // is still called after the restore.
    EXPECT_EQ(seam::names(), (std::vector<std::string>{"start_up", "pthread_create", "set_threads",
                                                        "set_threads", "widen_ints"}));
    // The count is min(-1, 1) = -1, so the wrapper reads no pivot and ipiv keeps its sentinel.
    EXPECT_EQ(seam::calls().back().arg, -1);
    EXPECT_EQ(ipiv, untouched_pivot);
}

TEST(LU, NegativeSizeInAFreshProcessStartsTheBridgeFirst) {
    IN_FRESH_PROCESS(factor_negative_size_first());
}

TEST(LU, PostWorkFollowsTheRestore) {
    _morvik2mkl_init();
    seam::reset();
    seam::pretend_thread_setting(4);
    // The largest entry of column 0 is 4 in row 2, so LAPACK reports pivot 3; the host form is 2 +
    // 100 = 102.
    std::vector<double> a{1, 2, 3, 2, 5, 1, 4, 1, 1, 0, 0, 1};  // 4 x 3
    auto ipiv = fresh_pivots(3);
    EXPECT_EQ(_morvik2mkl_rmatrixplumkl(a.data(), 3, 4, 3, 100, ipiv.data()), 1);
    const auto &calls = seam::calls();
    ASSERT_EQ(seam::names(), (std::vector<std::string>{"set_threads", "LAPACKE_dgetrf",
                                                        "set_threads", "widen_ints"}));
    EXPECT_EQ(calls[0].arg, 1);
    EXPECT_EQ(calls[1].arg, LAPACK_ROW_MAJOR);
    EXPECT_EQ(calls[2].arg, 4);
    EXPECT_EQ(calls[3].arg, 3) << "widened min(m, n) pivots";
    EXPECT_EQ(calls[3].result, 3) << "the pivots were still LAPACK's when the post-work began";
    EXPECT_EQ(ipiv[0], 102);
}

// With LAPACKE's NaN check on, nothing is factored and no pivot written, yet
// the post-work shifts whatever the first min(m, n) elements held.
TEST(LU, NanWithTheNanCheckOnShiftsTheOldPivots) {
    std::vector<double> a{1, 2, nan, 4, 5, 6, 7, 8, 9, 1, 1, 1};  // 3 x 4
    const auto a_before = a;
    std::vector<std::int64_t> ipiv{7, 8, 9, 100};
    EXPECT_EQ(_morvik2mkl_rmatrixplumkl(a.data(), 4, 3, 4, 10, ipiv.data()), 1);
    // With no factorization done, each of the first three old values is shifted as a LAPACK pivot
    // would be: 7 - 1 + 10 = 16. The fourth element, 100, lies past min(m, n) and is left alone.
    EXPECT_EQ(ipiv, (std::vector<std::int64_t>{16, 17, 18, 100}));
    EXPECT_TRUE(testla::bitwise_equal(a, a_before));
}

void factor_nan_with_the_check_off() {
    // MKL reads the switch once, at the first LAPACKE call of the process.
    setenv("LAPACKE_NANCHECK", "0", 1);
    // The NaN in the last element does not steer any pivot choice.
    std::vector<double> a{1, 2, 3, 2, 5, 1, 4, 1, nan};
    std::vector<std::int64_t> ipiv{7, 8, 9, 100};
    EXPECT_EQ(_morvik2mkl_rmatrixplumkl(a.data(), 3, 3, 3, 10, ipiv.data()), 1);
    // These are the same pivots as the matrix in PivotsAreZeroBasedRowsPlusTheOffset with offset
    // 10. a[0] becomes 4 because row 2 is swapped to the top, and the NaN is carried into the
    // factors.
    EXPECT_EQ(ipiv, (std::vector<std::int64_t>{12, 11, 12, 100}));
    EXPECT_EQ(a[0], 4.0);
    EXPECT_TRUE(std::isnan(a[8]));
}

TEST(LU, NanWithTheNanCheckOffIsFactored) { IN_FRESH_PROCESS(factor_nan_with_the_check_off()); }

}  // namespace
