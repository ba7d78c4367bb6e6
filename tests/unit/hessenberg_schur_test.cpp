// Hessenberg reduction, forming its Q, the Schur decomposition and the
// eigenvectors of a quasi-triangular matrix: checked by the identities they
// promise, with the kernel calls observed through the seam.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>

#include <mkl_lapacke.h>

#include "entry_checks.h"
#include "linalg.h"
#include "morvik2mkl.h"
#include "seam.h"

using testla::cplx;
using testla::identity;
using testla::Matrix;
using testla::max_abs;
using testla::product;
using testla::restrided;

namespace {

// What the bridge handed to the last LAPACKE call it made.
struct Seen {
    int layout = 0;
    char job = 0, compz = 0, side = 0, howmny = 0;
    long long n = 0, ilo = 0, ihi = 0, mm = 0;
    const void *select = nullptr;
    const void *count = nullptr;
    Matrix<double> q_on_entry;  // dorghr: its matrix as the copy left it
};
Seen seen;

}  // namespace

extern "C" {
lapack_int __real_LAPACKE_dgehrd(int, lapack_int, lapack_int, lapack_int, double *, lapack_int,
                                 double *);
lapack_int __real_LAPACKE_dorghr(int, lapack_int, lapack_int, lapack_int, double *, lapack_int,
                                 const double *);
lapack_int __real_LAPACKE_dhseqr(int, char, char, lapack_int, lapack_int, lapack_int, double *,
                                 lapack_int, double *, double *, double *, lapack_int);
lapack_int __real_LAPACKE_dtrevc(int, char, char, lapack_logical *, lapack_int, const double *,
                                 lapack_int, double *, lapack_int, double *, lapack_int,
                                 lapack_int, lapack_int *);

lapack_int __wrap_LAPACKE_dgehrd(int layout, lapack_int n, lapack_int ilo, lapack_int ihi,
                                 double *a, lapack_int lda, double *tau) {
    seam::record("LAPACKE_dgehrd", layout);
    seen = Seen{};
    seen.layout = layout, seen.n = n, seen.ilo = ilo, seen.ihi = ihi;
    return __real_LAPACKE_dgehrd(layout, n, ilo, ihi, a, lda, tau);
}

lapack_int __wrap_LAPACKE_dorghr(int layout, lapack_int n, lapack_int ilo, lapack_int ihi,
                                 double *a, lapack_int lda, const double *tau) {
    seam::record("LAPACKE_dorghr", layout);
    seen = Seen{};
    seen.layout = layout, seen.n = n, seen.ilo = ilo, seen.ihi = ihi;
    if (n > 0 && lda >= n) {
        seen.q_on_entry = Matrix<double>(n, n, n);
        for (lapack_int i = 0; i < n; ++i)
            for (lapack_int j = 0; j < n; ++j) seen.q_on_entry(i, j) = a[i * lda + j];
    }
    return __real_LAPACKE_dorghr(layout, n, ilo, ihi, a, lda, tau);
}

lapack_int __wrap_LAPACKE_dhseqr(int layout, char job, char compz, lapack_int n, lapack_int ilo,
                                 lapack_int ihi, double *h, lapack_int ldh, double *wr,
                                 double *wi, double *z, lapack_int ldz) {
    seam::record("LAPACKE_dhseqr", layout);
    seen = Seen{};
    seen.layout = layout, seen.job = job, seen.compz = compz, seen.n = n, seen.ilo = ilo,
    seen.ihi = ihi;
    return __real_LAPACKE_dhseqr(layout, job, compz, n, ilo, ihi, h, ldh, wr, wi, z, ldz);
}

lapack_int __wrap_LAPACKE_dtrevc(int layout, char side, char howmny, lapack_logical *select,
                                 lapack_int n, const double *t, lapack_int ldt, double *vl,
                                 lapack_int ldvl, double *vr, lapack_int ldvr, lapack_int mm,
                                 lapack_int *m) {
    seam::record("LAPACKE_dtrevc", layout);
    seen = Seen{};
    seen.layout = layout, seen.side = side, seen.howmny = howmny, seen.select = select,
    seen.n = n, seen.mm = mm, seen.count = m;
    return __real_LAPACKE_dtrevc(layout, side, howmny, select, n, t, ldt, vl, ldvl, vr, ldvr, mm,
                                 m);
}
}

namespace {

constexpr std::int64_t big(std::int64_t low) { return (std::int64_t{1} << 32) + low; }
// Preset in out-parameters, so that a store of only the lower half shows.
constexpr std::int64_t untouched_info = 0x7eadbeef00000001;

std::vector<std::string> framed(const char *kernel) {
    return {"set_threads", kernel, "set_threads"};
}

// ---- small dense helpers -------------------------------------------------

// Largest |(Q^T Q - I)(i, j)|.
double orthogonality_error(const Matrix<double> &q) {
    auto qtq = product(q, 'T', q, 'N');
    return testla::max_diff(qtq, identity(q.rows, q.rows));
}

// The upper Hessenberg part of `a`, zero below the first subdiagonal.
Matrix<double> hessenberg_part(const Matrix<double> &a) {
    Matrix<double> h = a;
    for (std::int64_t i = 0; i < a.rows; ++i)
        for (std::int64_t j = 0; j + 1 < i; ++j) h(i, j) = 0;
    return h;
}

Matrix<double> random_hessenberg(std::int64_t n, std::int64_t ld, std::mt19937_64 &rng) {
    return hessenberg_part(testla::random_matrix(n, n, ld, rng));
}

// Standard real Schur form: zero below the subdiagonal, no two consecutive
// subdiagonal entries non-zero, and each 2 x 2 block with equal diagonal
// entries and off-diagonal entries of opposite signs.
void expect_quasi_triangular(const Matrix<double> &t) {
    const std::int64_t n = t.rows;
    for (std::int64_t i = 0; i < n; ++i)
        for (std::int64_t j = 0; j + 1 < i; ++j) ASSERT_EQ(t(i, j), 0.0) << i << ", " << j;
    for (std::int64_t i = 0; i + 1 < n; ++i) {
        if (t(i + 1, i) == 0) continue;
        ASSERT_TRUE(i + 2 >= n || t(i + 2, i + 1) == 0) << "blocks overlap at " << i;
        EXPECT_EQ(t(i, i), t(i + 1, i + 1)) << i;
        EXPECT_LT(t(i, i + 1) * t(i + 1, i), 0.0) << i;
    }
}

// Eigenvalues in conjugate pairs, the member with positive imaginary part
// first; returns how many pairs there are.
int expect_conjugate_pairs(const std::vector<double> &wr, const std::vector<double> &wi) {
    int pairs = 0;
    for (std::size_t i = 0; i < wr.size(); ++i) {
        if (wi[i] == 0) continue;
        EXPECT_GT(wi[i], 0.0) << i;
        if (i + 1 == wr.size()) {
            ADD_FAILURE() << "a complex eigenvalue without its conjugate";
            break;
        }
        EXPECT_EQ(wr[i + 1], wr[i]) << i;
        EXPECT_EQ(wi[i + 1], -wi[i]) << i;
        ++pairs, ++i;
    }
    return pairs;
}

// The eigenvalue pairs (wr, wi) are those of T's diagonal blocks, in order.
void expect_eigenvalues_of_blocks(const Matrix<double> &t, const std::vector<double> &wr,
                                  const std::vector<double> &wi) {
    const double scale = max_abs(t);
    ASSERT_TRUE(testla::finite(scale)) << "T holds a NaN or an infinity";
    for (std::int64_t i = 0; i < t.rows; ++i) {
        EXPECT_LE(testla::deviation(wr[i], t(i, i)), testla::tol(4, scale)) << i;
        const bool in_block = (i + 1 < t.rows && t(i + 1, i) != 0) || (i > 0 && t(i, i - 1) != 0);
        if (!in_block) {
            EXPECT_EQ(wi[i], 0.0) << i;
        } else {
            const std::int64_t k = i > 0 && t(i, i - 1) != 0 ? i - 1 : i;
            const double b = std::sqrt(std::abs(t(k, k + 1))) * std::sqrt(std::abs(t(k + 1, k)));
            EXPECT_LE(testla::deviation(std::abs(wi[i]), b), testla::tol(4, scale)) << i;
        }
    }
}

// Column j of the eigenvector matrix v as a complex vector, LAPACK's layout:
// a real eigenvalue owns one column, a conjugate pair (positive imaginary
// part first) owns columns re, im.
std::vector<cplx> eigenvector(const Matrix<double> &v, const std::vector<double> &wi,
                              std::int64_t j) {
    std::vector<cplx> x(v.rows);
    for (std::int64_t i = 0; i < v.rows; ++i) {
        if (wi[j] == 0) x[i] = v(i, j);
        else if (wi[j] > 0) x[i] = cplx(v(i, j), v(i, j + 1));
        else x[i] = cplx(v(i, j - 1), -v(i, j));
    }
    return x;
}

// Largest relative residual over all columns: |A v - lambda v| for right
// eigenvectors, |u^H A - lambda u^H| for left ones, each over |A| |v|.
// Infinity when an eigenvalue, a vector or a residual is not finite, or a
// vector is zero.
double eigen_residual(const Matrix<double> &a, const Matrix<double> &v,
                      const std::vector<double> &wr, const std::vector<double> &wi, bool left) {
    const std::int64_t n = a.rows;
    const double norm_a = max_abs(a) * static_cast<double>(n);
    double worst = 0;
    for (std::int64_t j = 0; j < n; ++j) {
        // (A NaN in wi would also send eigenvector() to a column before the first.)
        if (!testla::finite(wr[j]) || !testla::finite(wi[j])) return testla::infinity;
        const auto x = eigenvector(v, wi, j);
        const cplx lambda(wr[j], wi[j]);
        std::vector<cplx> residual(n);
        for (std::int64_t i = 0; i < n; ++i) {
            cplx &s = residual[i];
            if (left) {
                for (std::int64_t k = 0; k < n; ++k) s += std::conj(x[k]) * a(k, i);
                s -= lambda * std::conj(x[i]);
            } else {
                for (std::int64_t k = 0; k < n; ++k) s += a(i, k) * x[k];
                s -= lambda * x[i];
            }
        }
        const double norm_x = testla::max_abs(x), r = testla::max_abs(residual);
        const bool vector = testla::finite(norm_x) && norm_x > 0;
        worst = std::max(worst, vector ? r / (norm_a * norm_x) : testla::infinity);
    }
    return worst;
}

// Every test starts with the library started, so that the seam sees only
// the calls of the entry point under test.
class Started : public ::testing::Test {
protected:
    void SetUp() override {
        _morvik2mkl_init();
        seam::reset();
    }
};
using HessenbergReduction = Started;
using SchurDecomposition = Started;
using Eigenvectors = Started;

// ---- the frame -----------------------------------------------------------

// A small quasi-triangular T with one real eigenvalue and one pair.
Matrix<double> small_schur_form(std::int64_t ld) {
    Matrix<double> t(3, 3, ld, testla::pad_marker());
    const double v[3][3] = {{2, 1, 0.5}, {0, -1, 3}, {0, -2, -1}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) t(i, j) = v[i][j];
    return t;
}

TEST(HessenbergSchurFrame, EveryEntryPointRunsTheFrame) {
    std::mt19937_64 rng(1);
    const std::int64_t n = 3;
    auto a = testla::random_matrix(n, n, n, rng);
    auto q = identity(n, n), vl = identity(n, n), vr = identity(n, n);
    const auto t = small_schur_form(n);
    std::vector<double> tau(n), wr(n), wi(n);
    std::int64_t m = 0, info = 0;
    entry_checks::expect_frame("LAPACKE_dgehrd", [&] {
        return _morvik2mkl_rmatrixhessenbergmkl(a.ptr(), n, n, tau.data());
    });
    entry_checks::expect_frame("LAPACKE_dorghr", [&] {
        return _morvik2mkl_rmatrixhessenbergunpackqmkl(a.ptr(), n, n, tau.data(), q.ptr(), n);
    });
    auto h = hessenberg_part(a);
    entry_checks::expect_frame("LAPACKE_dhseqr", [&] {
        return _morvik2mkl_rmatrixinternalschurdecompositionmkl(h.ptr(), n, n, 1, 1, wr.data(),
                                                                wi.data(), q.ptr(), n, &info);
    });
    entry_checks::expect_frame("LAPACKE_dtrevc", [&] {
        return _morvik2mkl_rmatrixinternaltrevcmkl(t.ptr(), n, n, 0, 1, vl.ptr(), n, vr.ptr(), n,
                                                   &m, &info);
    });
}

// ---- reduction and Q -----------------------------------------------------

// The host's first two steps: reduce A (a copy is left in `a`), form Q.
struct Reduced {
    Matrix<double> a, h, q;
    std::vector<double> tau;
};

Reduced reduce(const Matrix<double> &original, std::int64_t ldq) {
    const std::int64_t n = original.rows;
    Reduced r{original, {}, Matrix<double>(n, n, ldq, testla::pad_marker()),
              std::vector<double>(std::max<std::int64_t>(n - 1, 1))};
    EXPECT_EQ(_morvik2mkl_rmatrixhessenbergmkl(r.a.ptr(), r.a.ld, n, r.tau.data()), 1);
    EXPECT_EQ(_morvik2mkl_rmatrixhessenbergunpackqmkl(r.a.ptr(), r.a.ld, n, r.tau.data(),
                                                      r.q.ptr(), r.q.ld),
              1);
    r.h = hessenberg_part(r.a);
    return r;
}

TEST_F(HessenbergReduction, QTransposeAQIsTheHessenbergMatrixLeftInA) {
    std::mt19937_64 rng(11);
    for (std::int64_t n : {1, 2, 3, 9, 40}) {
        const auto a = testla::random_matrix(n, n, n + 2, rng);
        seam::reset();
        const auto r = reduce(a, n + 4);
        EXPECT_EQ(seam::names(), (std::vector<std::string>{
                                     "set_threads", "LAPACKE_dgehrd", "set_threads",
                                     "set_threads", "LAPACKE_dorghr", "set_threads"}));
        EXPECT_EQ(seen.layout, LAPACK_ROW_MAJOR);
        EXPECT_EQ(seen.ilo, 1);
        EXPECT_EQ(seen.ihi, n);
        EXPECT_LE(orthogonality_error(r.q), testla::tol(n)) << n;
        const auto qtaq = product(product(r.q, 'T', a, 'N'), 'N', r.q, 'N');
        EXPECT_LE(testla::max_diff(qtaq, r.h), testla::tol(n, 2 * max_abs(a))) << n;
        EXPECT_TRUE(testla::padding_untouched(r.a, a));
        EXPECT_TRUE(testla::padding_untouched(r.q, Matrix<double>(n, n, n + 4, testla::pad_marker())));
    }
}

TEST_F(HessenbergReduction, FormingQReadsAAndTauOnly) {
    std::mt19937_64 rng(12);
    const std::int64_t n = 7;
    auto r = reduce(testla::random_matrix(n, n, n + 1, rng), n);
    const auto a_before = r.a.data;
    const auto tau_before = r.tau;
    Matrix<double> q(n, n, n);
    _morvik2mkl_rmatrixhessenbergunpackqmkl(r.a.ptr(), r.a.ld, n, r.tau.data(), q.ptr(), q.ld);
    EXPECT_TRUE(testla::bitwise_equal(r.a.data, a_before));
    EXPECT_TRUE(testla::bitwise_equal(r.tau, tau_before));
}

TEST_F(HessenbergReduction, CopyBetweenStridesTakesTheLeadingBlockOnly) {
    std::mt19937_64 rng(13);
    const std::int64_t n = 6;
    auto r = reduce(testla::random_matrix(n, n, n + 3, rng), n);
    // q filled with a marker everywhere, a's padding with another.
    Matrix<double> q(n, n, n + 1, testla::pad_marker());
    const auto q_before = q;
    const auto a_before = r.a.data;
    seam::reset();
    EXPECT_EQ(_morvik2mkl_rmatrixhessenbergunpackqmkl(r.a.ptr(), r.a.ld, n, r.tau.data(),
                                                      q.ptr(), q.ld),
              1);
    EXPECT_EQ(seam::names(), framed("LAPACKE_dorghr"));
    ASSERT_EQ(seen.q_on_entry.rows, n);
    for (std::int64_t i = 0; i < n; ++i)
        for (std::int64_t j = 0; j < n; ++j)
            EXPECT_TRUE(testla::same_bits(seen.q_on_entry(i, j), r.a(i, j))) << i << ", " << j;
    EXPECT_TRUE(testla::padding_untouched(q, q_before));
    EXPECT_TRUE(testla::bitwise_equal(r.a.data, a_before));
    EXPECT_LE(testla::max_diff(q, r.q), testla::tol(n));
}

TEST_F(HessenbergReduction, QFormedInPlaceOfTheReducedMatrix) {
    std::mt19937_64 rng(14);
    const std::int64_t n = 12;
    const auto a = testla::random_matrix(n, n, n + 2, rng);
    const auto r = reduce(a, n + 2);
    auto in_place = r.a;
    EXPECT_EQ(_morvik2mkl_rmatrixhessenbergunpackqmkl(in_place.ptr(), in_place.ld, n,
                                                      r.tau.data(), in_place.ptr(), in_place.ld),
              1);
    EXPECT_TRUE(testla::bitwise_equal(in_place.data, r.q.data));
    EXPECT_LE(orthogonality_error(in_place), testla::tol(n));
    EXPECT_TRUE(testla::padding_untouched(in_place, a));
}

// n 0 and negative: nothing copied, the call still made (and a negative
// order rejected by LAPACKE without harm), result 1.
TEST_F(HessenbergReduction, EmptyAndNegativeOrdersTouchNothing) {
    for (std::int64_t n : {0, -1, -5}) {
        std::vector<double> a{1, 2, 3, 4}, tau{5, 6}, q{7, 8, 9, 10};
        const auto a0 = a, tau0 = tau, q0 = q;
        seam::reset();
        EXPECT_EQ(_morvik2mkl_rmatrixhessenbergmkl(a.data(), 2, n, tau.data()), 1);
        EXPECT_EQ(_morvik2mkl_rmatrixhessenbergunpackqmkl(a.data(), 2, n, tau.data(), q.data(), 2),
                  1);
        EXPECT_EQ(seam::names(), (std::vector<std::string>{
                                     "set_threads", "LAPACKE_dgehrd", "set_threads",
                                     "set_threads", "LAPACKE_dorghr", "set_threads"}));
        EXPECT_EQ(seen.n, n);
        EXPECT_TRUE(testla::bitwise_equal(a, a0)) << n;
        EXPECT_TRUE(testla::bitwise_equal(tau, tau0)) << n;
        EXPECT_TRUE(testla::bitwise_equal(q, q0)) << n;
    }
}

// MKL 2020.4 faults on the most negative order in LAPACKE_dorghr (its NaN
// check of tau runs over n - 1 elements, which wraps round): no MKL call is
// made, nothing is written, result 1.
TEST_F(HessenbergReduction, MostNegativeOrderFormsNoQAndTouchesNothing) {
    const std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
    std::vector<double> a{1, 2, 3, 4}, tau{5, 6}, q{7, 8, 9, 10};
    const auto a0 = a, tau0 = tau, q0 = q;
    seam::reset();
    EXPECT_EQ(_morvik2mkl_rmatrixhessenbergunpackqmkl(a.data(), 2, lowest, tau.data(), q.data(),
                                                      2),
              1);
    EXPECT_EQ(seam::names(), (std::vector<std::string>{"set_threads", "set_threads"}));
    EXPECT_TRUE(testla::bitwise_equal(a, a0));
    EXPECT_TRUE(testla::bitwise_equal(tau, tau0));
    EXPECT_TRUE(testla::bitwise_equal(q, q0));
}

// A row stride of q below n is rejected by MKL; the copy before it must not
// have written into the host's q either.
TEST_F(HessenbergReduction, StrideOfQBelowOrderLeavesQUntouched) {
    std::mt19937_64 rng(11);
    auto a = testla::random_matrix(4, 4, 4, rng);
    std::vector<double> tau(3, 0.5);
    for (std::int64_t ldq : {3, 1, 0, -4}) {
        std::vector<double> q(16, -3.0);
        seam::reset();
        EXPECT_EQ(_morvik2mkl_rmatrixhessenbergunpackqmkl(a.ptr(), 4, 4, tau.data(), q.data(),
                                                          ldq),
                  1);
        EXPECT_EQ(seam::count("LAPACKE_dorghr"), 1u);
        EXPECT_TRUE(testla::bitwise_equal(q, std::vector<double>(16, -3.0))) << ldq;
    }
}

// ---- Schur decomposition -------------------------------------------------

struct SchurModes {
    std::int64_t job_mode, z_mode;
    char job, compz;
};
const SchurModes schur_modes[] = {
    {0, 1, 'E', 'V'},  {1, 2, 'S', 'I'},      {2, 0, 'S', 'N'},      {-1, 3, 'S', 'N'},
    {big(0), -1, 'S', 'N'}, {0, big(1), 'E', 'N'}, {1, big(2), 'S', 'N'}, {big(1), 1, 'S', 'V'},
};

TEST_F(SchurDecomposition, ModeCodesMapToJobAndCompz) {
    std::mt19937_64 rng(21);
    const std::int64_t n = 6;
    for (const auto &c : schur_modes) {
        auto h = random_hessenberg(n, n + 1, rng);
        auto z = identity(n, n + 2);
        const auto z_before = z;
        std::vector<double> wr(n), wi(n);
        std::int64_t info = untouched_info;
        seam::reset();
        EXPECT_EQ(_morvik2mkl_rmatrixinternalschurdecompositionmkl(
                      h.ptr(), h.ld, n, c.job_mode, c.z_mode, wr.data(), wi.data(), z.ptr(),
                      z.ld, &info),
                  1);
        EXPECT_EQ(seam::names(), framed("LAPACKE_dhseqr"));
        EXPECT_EQ(seen.job, c.job) << c.job_mode;
        EXPECT_EQ(seen.compz, c.compz) << c.z_mode;
        EXPECT_EQ(seen.layout, LAPACK_ROW_MAJOR);
        EXPECT_EQ(seen.ilo, 1);
        EXPECT_EQ(seen.ihi, n);
        EXPECT_EQ(info, 0);
        if (c.compz == 'N') {
            EXPECT_TRUE(testla::bitwise_equal(z.data, z_before.data));
        } else {
            EXPECT_LE(orthogonality_error(z), testla::tol(n));
        }
        EXPECT_TRUE(testla::padding_untouched(h, Matrix<double>(n, n, n + 1, testla::pad_marker())));
    }
}

// "S" with "I": H = Z T Z^T, Z orthogonal, T in standard Schur form, the
// eigenvalues those of T's diagonal blocks; "E" finds the same eigenvalues.
TEST_F(SchurDecomposition, SchurFormAndVectorsOfAHessenbergMatrix) {
    std::mt19937_64 rng(22);
    for (std::int64_t n : {1, 2, 5, 40}) {
        const auto h = random_hessenberg(n, n + 3, rng);
        auto t = h;
        Matrix<double> z(n, n, n + 2, testla::pad_marker());
        std::vector<double> wr(n), wi(n);
        std::int64_t info = untouched_info;
        EXPECT_EQ(_morvik2mkl_rmatrixinternalschurdecompositionmkl(
                      t.ptr(), t.ld, n, 1, 2, wr.data(), wi.data(), z.ptr(), z.ld, &info),
                  1);
        ASSERT_EQ(info, 0);
        expect_quasi_triangular(t);
        EXPECT_LE(orthogonality_error(z), testla::tol(n)) << n;
        const auto ztzt = product(product(z, 'N', t, 'N'), 'N', z, 'T');
        EXPECT_LE(testla::max_diff(ztzt, h), testla::tol(n, 4 * max_abs(h))) << n;
        const int pairs = expect_conjugate_pairs(wr, wi);
        if (n == 40) {
            EXPECT_GT(pairs, 0) << "the test wants complex eigenvalues";
        }
        expect_eigenvalues_of_blocks(t, wr, wi);

        auto e = h;
        std::vector<double> er(n), ei(n);
        Matrix<double> unused(n, n, n);
        info = untouched_info;
        _morvik2mkl_rmatrixinternalschurdecompositionmkl(e.ptr(), e.ld, n, 0, 0, er.data(),
                                                         ei.data(), unused.ptr(), n, &info);
        ASSERT_EQ(info, 0);
        expect_conjugate_pairs(er, ei);
        // Sorting wants values that order: a NaN or an infinity stops here.
        for (const auto *w : {&wr, &wi, &er, &ei})
            ASSERT_TRUE(testla::finite(testla::max_abs(*w))) << n;
        auto sorted = [](const std::vector<double> &re, const std::vector<double> &im) {
            std::vector<cplx> v;
            for (std::size_t i = 0; i < re.size(); ++i) v.emplace_back(re[i], im[i]);
            std::sort(v.begin(), v.end(), [](cplx x, cplx y) {
                return std::make_pair(x.real(), x.imag()) < std::make_pair(y.real(), y.imag());
            });
            return v;
        };
        const auto want = sorted(wr, wi), got = sorted(er, ei);
        for (std::int64_t i = 0; i < n; ++i)
            EXPECT_LE(testla::deviation(got[i], want[i]), 1e-8) << n << ": " << i;
    }
}

// The host's chain up to the Schur form: reduce A, form Q, then the Schur
// step on the Hessenberg part with z_mode 1 and Q in z, which leaves T and
// Q Z.
struct SchurOfA {
    Matrix<double> t, qz;
    std::vector<double> wr, wi;
    std::int64_t info = untouched_info;
};

SchurOfA schur_of(const Matrix<double> &a, std::int64_t job_mode) {
    const std::int64_t n = a.rows;
    auto r = reduce(a, n + 5);
    SchurOfA s{restrided(r.h, n + 2), r.q, std::vector<double>(n), std::vector<double>(n)};
    EXPECT_EQ(_morvik2mkl_rmatrixinternalschurdecompositionmkl(s.t.ptr(), s.t.ld, n, job_mode, 1,
                                                               s.wr.data(), s.wi.data(),
                                                               s.qz.ptr(), s.qz.ld, &s.info),
              1);
    return s;
}

// "V" with the Q of the reduction: A = (Q Z) T (Q Z)^T.
TEST_F(SchurDecomposition, UpdatesTheQOfTheReduction) {
    std::mt19937_64 rng(23);
    const std::int64_t n = 30;
    const auto a = testla::random_matrix(n, n, n + 1, rng);
    const auto s = schur_of(a, big(7));
    ASSERT_EQ(s.info, 0);
    expect_quasi_triangular(s.t);
    EXPECT_LE(orthogonality_error(s.qz), testla::tol(n));
    const auto back = product(product(s.qz, 'N', s.t, 'N'), 'N', s.qz, 'T');
    EXPECT_LE(testla::max_diff(back, a), testla::tol(n, 4 * max_abs(a)));
    expect_conjugate_pairs(s.wr, s.wi);
}

// A rejected argument: the negative info comes back whole, result 1.
TEST_F(SchurDecomposition, RejectedArgumentHandsBackTheWholeNegativeInfo) {
    struct Case {
        const char *what;
        std::int64_t n, ldh, ldz, z_mode, info;
    };
    const Case cases[] = {
        {"ldh below n", 4, 3, 4, 2, -8},
        {"ldz below n", 4, 4, 3, 2, -12},
        {"ldz below n, no vectors", 4, 4, 3, 0, -12},
        {"negative n", -2, 4, 4, 2, -4},
    };
    for (const auto &c : cases) {
        std::vector<double> h(16, 0.5), z(16, 0.25), wr(4, 9), wi(4, 9);
        const auto h0 = h, z0 = z;
        std::int64_t info = untouched_info;
        seam::reset();
        EXPECT_EQ(_morvik2mkl_rmatrixinternalschurdecompositionmkl(h.data(), c.ldh, c.n, 1,
                                                                   c.z_mode, wr.data(), wi.data(),
                                                                   z.data(), c.ldz, &info),
                  1)
            << c.what;
        EXPECT_EQ(info, c.info) << c.what;
        EXPECT_EQ(seam::names(), framed("LAPACKE_dhseqr")) << c.what;
        EXPECT_TRUE(testla::bitwise_equal(h, h0)) << c.what;
        EXPECT_TRUE(testla::bitwise_equal(z, z0)) << c.what;
    }
}

// ---- eigenvectors --------------------------------------------------------

TEST_F(Eigenvectors, HowmnyThreeIsRefusedBeforeAnythingElse) {
    const auto t = small_schur_form(3);
    for (std::int64_t side_mode : {0, 1, 2, 3}) {
        for (std::int64_t n : {3, 0, -1}) {
            std::vector<double> vl(9, 1.5), vr(9, 2.5);
            std::int64_t m = 77, info = untouched_info;
            seam::reset();
            EXPECT_EQ(_morvik2mkl_rmatrixinternaltrevcmkl(t.ptr(), 3, n, side_mode, 3, vl.data(),
                                                          3, vr.data(), 3, &m, &info),
                      0);
            EXPECT_TRUE(seam::names().empty()) << "no thread-count or kernel call";
            EXPECT_EQ(m, 77);
            EXPECT_EQ(info, untouched_info);
            EXPECT_TRUE(testla::bitwise_equal(vl, std::vector<double>(9, 1.5)));
            EXPECT_TRUE(testla::bitwise_equal(vr, std::vector<double>(9, 2.5)));
        }
    }
}

struct TrevcModes {
    std::int64_t side_mode, howmny_mode;
    char side, howmny;
};
const TrevcModes trevc_modes[] = {
    {1, 1, 'R', 'B'},      {2, 0, 'L', 'A'},      {0, 2, 'B', 'A'},       {3, -1, 'B', 'A'},
    {-1, big(1), 'B', 'A'}, {big(1), big(3), 'B', 'A'}, {big(2), 1, 'B', 'B'}, {1, 4, 'R', 'A'},
};

// Mode mapping, with the arguments the bridge fixes itself; eigenvectors of T
// (howmny "A") or of Q T Q^T (howmny "B"), only into the matrices the side
// names.
TEST_F(Eigenvectors, ModeCodesMapToSideAndHowmny) {
    const std::int64_t n = 3;
    const auto t = small_schur_form(n + 1);
    const std::vector<double> wr{2, -1, -1}, wi{0, std::sqrt(6.0), -std::sqrt(6.0)};
    // An orthogonal Q for the back-transformed case: a rotation.
    Matrix<double> q = identity(n, n);
    const double c = 0.6, s = 0.8;
    q(0, 0) = c, q(0, 2) = -s, q(2, 0) = s, q(2, 2) = c;
    const auto qtqt = product(product(q, 'N', t, 'N'), 'N', q, 'T');
    for (const auto &mc : trevc_modes) {
        const bool back = mc.howmny == 'B';
        auto vl = back ? restrided(q, n + 2) : Matrix<double>(n, n, n + 2, -3.0);
        auto vr = back ? restrided(q, n + 1) : Matrix<double>(n, n, n + 1, -4.0);
        const auto vl0 = vl, vr0 = vr;
        std::int64_t m = 77, info = untouched_info;
        seam::reset();
        EXPECT_EQ(_morvik2mkl_rmatrixinternaltrevcmkl(t.ptr(), t.ld, n, mc.side_mode,
                                                      mc.howmny_mode, vl.ptr(), vl.ld, vr.ptr(),
                                                      vr.ld, &m, &info),
                  1);
        EXPECT_EQ(seam::names(), framed("LAPACKE_dtrevc"));
        EXPECT_EQ(seen.side, mc.side) << mc.side_mode;
        EXPECT_EQ(seen.howmny, mc.howmny) << mc.howmny_mode;
        EXPECT_EQ(seen.layout, LAPACK_ROW_MAJOR);
        EXPECT_EQ(seen.select, nullptr);
        EXPECT_EQ(seen.mm, n);
        EXPECT_NE(seen.count, static_cast<const void *>(&m)) << "the host's m is not handed on";
        EXPECT_EQ(info, 0);
        EXPECT_EQ(m, n);
        const auto &of = back ? qtqt : t;
        if (mc.side != 'L') {
            EXPECT_LE(eigen_residual(of, vr, wr, wi, false), testla::tol(n));
        } else {
            EXPECT_TRUE(testla::bitwise_equal(vr.data, vr0.data));
        }
        if (mc.side != 'R') {
            EXPECT_LE(eigen_residual(of, vl, wr, wi, true), testla::tol(n));
        } else {
            EXPECT_TRUE(testla::bitwise_equal(vl.data, vl0.data));
        }
        EXPECT_TRUE(testla::padding_untouched(vl, vl0));
        EXPECT_TRUE(testla::padding_untouched(vr, vr0));
    }
}

// The host's whole chain on a random nonsymmetric matrix: reduce, form Q,
// Schur form with Q updated, then back-transformed eigenvectors of A.
TEST_F(Eigenvectors, HostChainGivesEigenvectorsOfTheOriginalMatrix) {
    std::mt19937_64 rng(31);
    const std::int64_t n = 120;
    const auto a = testla::random_matrix(n, n, n + 3, rng);
    const auto s = schur_of(a, 1);
    ASSERT_EQ(s.info, 0);
    const int pairs = expect_conjugate_pairs(s.wr, s.wi);
    ASSERT_GT(pairs, 0) << "the test wants complex eigenvalues";
    ASSERT_LT(2 * pairs, n) << "the test wants real eigenvalues";

    auto vr = restrided(s.qz, n + 4), vl = restrided(s.qz, n + 1);
    std::int64_t m = 77, info = untouched_info;
    EXPECT_EQ(_morvik2mkl_rmatrixinternaltrevcmkl(s.t.ptr(), s.t.ld, n, 0, 1, vl.ptr(), vl.ld,
                                                  vr.ptr(), vr.ld, &m, &info),
              1);
    EXPECT_EQ(info, 0);
    EXPECT_EQ(m, n);
    EXPECT_LE(eigen_residual(a, vr, s.wr, s.wi, false), testla::tol(n));
    EXPECT_LE(eigen_residual(a, vl, s.wr, s.wi, true), testla::tol(n));
}

// A rejected argument: negative info, m 0 (the count starts at 0 on every
// call), result 1, nothing written to the eigenvector matrices.
TEST_F(Eigenvectors, RejectedStrideGivesNegativeInfoAndZeroCount) {
    struct Case {
        const char *what;
        std::int64_t ldt, ldvl, ldvr, info;
    };
    const Case cases[] = {
        {"ldt below n", 2, 3, 3, -7}, {"ldvl below n", 3, 2, 3, -9}, {"ldvr below n", 3, 3, 2, -11}};
    const auto t = small_schur_form(3);
    for (const auto &c : cases) {
        std::vector<double> vl(9, 1.5), vr(9, 2.5);
        std::int64_t m = 77, info = untouched_info;
        seam::reset();
        EXPECT_EQ(_morvik2mkl_rmatrixinternaltrevcmkl(t.ptr(), c.ldt, 3, 0, 0, vl.data(), c.ldvl,
                                                      vr.data(), c.ldvr, &m, &info),
                  1);
        EXPECT_EQ(seam::names(), framed("LAPACKE_dtrevc")) << c.what;
        EXPECT_EQ(info, c.info) << c.what;
        EXPECT_EQ(m, 0) << c.what;
        EXPECT_TRUE(testla::bitwise_equal(vl, std::vector<double>(9, 1.5))) << c.what;
        EXPECT_TRUE(testla::bitwise_equal(vr, std::vector<double>(9, 2.5))) << c.what;
    }
}

// info is stored before m: with both pointing at one integer, m's value
// is the one left.
TEST_F(Eigenvectors, InfoIsStoredBeforeTheCount) {
    const auto t = small_schur_form(3);
    std::vector<double> vl(9), vr(9);
    std::int64_t both = untouched_info;
    _morvik2mkl_rmatrixinternaltrevcmkl(t.ptr(), 3, 3, 0, 0, vl.data(), 3, vr.data(), 3, &both,
                                        &both);
    EXPECT_EQ(both, 3);
    both = untouched_info;
    _morvik2mkl_rmatrixinternaltrevcmkl(t.ptr(), 2, 3, 0, 0, vl.data(), 3, vr.data(), 3, &both,
                                        &both);
    EXPECT_EQ(both, 0);
}

// MKL's LAPACKE_dtrevc dies on a negative n; the bridge hands back what a
// clean rejection gives (info -5, m 0, nothing written) and this process
// lives on. The thread-count calls are made as for any rejection.
TEST_F(Eigenvectors, NegativeOrderIsRejectedWithoutCrashing) {
    const auto t = small_schur_form(3);
    for (std::int64_t n : {std::int64_t{-1}, std::int64_t{-3}, std::numeric_limits<std::int64_t>::min()}) {
        for (std::int64_t side_mode : {0, 1, 2}) {
            for (std::int64_t howmny_mode : {0, 1}) {
                std::vector<double> vl(9, 1.5), vr(9, 2.5);
                std::int64_t m = 77, info = untouched_info;
                seam::reset();
                EXPECT_EQ(_morvik2mkl_rmatrixinternaltrevcmkl(t.ptr(), 3, n, side_mode,
                                                              howmny_mode, vl.data(), 3,
                                                              vr.data(), 3, &m, &info),
                          1);
                EXPECT_EQ(seam::names(),
                          (std::vector<std::string>{"set_threads", "set_threads"}));
                EXPECT_EQ(info, -5);
                EXPECT_EQ(m, 0);
                EXPECT_TRUE(testla::bitwise_equal(vl, std::vector<double>(9, 1.5)));
                EXPECT_TRUE(testla::bitwise_equal(vr, std::vector<double>(9, 2.5)));
            }
        }
    }
}

}  // namespace
