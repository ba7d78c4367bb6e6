// Tridiagonal reductions, the forming of their Q, and the eigen decomposition
// of a symmetric tridiagonal matrix. Results are checked by the identities
// they promise (Q^H A Q = T, Q^H Q = I, A v = lambda v) and eigenvalues
// against a Jacobi iteration written here.
#include <gtest/gtest.h>
#include <mkl_lapacke.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

#include "linalg.h"
#include "morvik2mkl.h"
#include "seam.h"

using testla::cplx;
using testla::Matrix;

// The kernel routines, seen through the seam: each call is recorded with
// its triangle or job character in `arg` and its order n in `result`.
extern "C" {
lapack_int __real_LAPACKE_dsytrd(int, char, lapack_int, double *, lapack_int, double *, double *,
                                 double *);
lapack_int __wrap_LAPACKE_dsytrd(int layout, char uplo, lapack_int n, double *a, lapack_int lda,
                                 double *d, double *e, double *tau) {
    seam::record("LAPACKE_dsytrd", uplo, n);
    return __real_LAPACKE_dsytrd(layout, uplo, n, a, lda, d, e, tau);
}
lapack_int __real_LAPACKE_zhetrd(int, char, lapack_int, lapack_complex_double *, lapack_int,
                                 double *, double *, lapack_complex_double *);
lapack_int __wrap_LAPACKE_zhetrd(int layout, char uplo, lapack_int n, lapack_complex_double *a,
                                 lapack_int lda, double *d, double *e, lapack_complex_double *tau) {
    seam::record("LAPACKE_zhetrd", uplo, n);
    return __real_LAPACKE_zhetrd(layout, uplo, n, a, lda, d, e, tau);
}
lapack_int __real_LAPACKE_dorgtr(int, char, lapack_int, double *, lapack_int, const double *);
lapack_int __wrap_LAPACKE_dorgtr(int layout, char uplo, lapack_int n, double *a, lapack_int lda,
                                 const double *tau) {
    seam::record("LAPACKE_dorgtr", uplo, n);
    return __real_LAPACKE_dorgtr(layout, uplo, n, a, lda, tau);
}
lapack_int __real_LAPACKE_zungtr(int, char, lapack_int, lapack_complex_double *, lapack_int,
                                 const lapack_complex_double *);
lapack_int __wrap_LAPACKE_zungtr(int layout, char uplo, lapack_int n, lapack_complex_double *a,
                                 lapack_int lda, const lapack_complex_double *tau) {
    seam::record("LAPACKE_zungtr", uplo, n);
    return __real_LAPACKE_zungtr(layout, uplo, n, a, lda, tau);
}
lapack_int __real_LAPACKE_dsteqr(int, char, lapack_int, double *, double *, double *, lapack_int);
lapack_int __wrap_LAPACKE_dsteqr(int layout, char compz, lapack_int n, double *d, double *e,
                                 double *z, lapack_int ldz) {
    seam::record("LAPACKE_dsteqr", compz, n);
    return __real_LAPACKE_dsteqr(layout, compz, n, d, e, z, ldz);
}
}

namespace {

constexpr std::int64_t two_to_32 = std::int64_t{1} << 32;
constexpr std::uint8_t unset_flag = 7;  // neither 0 nor 1: shows a flag was written

morvik2mkl_complex *as_host(cplx *p) { return reinterpret_cast<morvik2mkl_complex *>(p); }
const morvik2mkl_complex *as_host(const cplx *p) {
    return reinterpret_cast<const morvik2mkl_complex *>(p);
}

// The entry points of one element type under one name, so the checks below
// are written once for the real and the complex family.
std::int64_t reduce(double *a, std::int64_t lda, std::int64_t n, std::uint8_t upper, double *tau,
                    double *d, double *e) {
    return _morvik2mkl_smatrixtdmkl(a, lda, n, upper, tau, d, e);
}
std::int64_t reduce(cplx *a, std::int64_t lda, std::int64_t n, std::uint8_t upper, cplx *tau,
                    double *d, double *e) {
    return _morvik2mkl_hmatrixtdmkl(as_host(a), lda, n, upper, as_host(tau), d, e);
}
std::int64_t form_q(const double *a, std::int64_t lda, std::int64_t n, std::uint8_t upper,
                    const double *tau, double *q, std::int64_t ldq) {
    return _morvik2mkl_smatrixtdunpackqmkl(a, lda, n, upper, tau, q, ldq);
}
std::int64_t form_q(const cplx *a, std::int64_t lda, std::int64_t n, std::uint8_t upper,
                    const cplx *tau, cplx *q, std::int64_t ldq) {
    return _morvik2mkl_hmatrixtdunpackqmkl(as_host(a), lda, n, upper, as_host(tau), as_host(q),
                                           ldq);
}

template <class T>
struct Kernels;
template <>
struct Kernels<double> {
    static constexpr const char *reduce = "LAPACKE_dsytrd";
    static constexpr const char *form_q = "LAPACKE_dorgtr";
};
template <>
struct Kernels<cplx> {
    static constexpr const char *reduce = "LAPACKE_zhetrd";
    static constexpr const char *form_q = "LAPACKE_zungtr";
};

template <class T>
T conj_of(T x) {
    if constexpr (std::is_same_v<T, cplx>) {
        return std::conj(x);
    } else {
        return x;
    }
}

// A random symmetric (Hermitian) n x n matrix, stored in full.
template <class T>
Matrix<T> random_selfadjoint(std::int64_t n, std::mt19937_64 &rng) {
    Matrix<T> m(n, n, n);
    for (std::int64_t i = 0; i < n; ++i)
        for (std::int64_t j = 0; j <= i; ++j) {
            T v = testla::random_value<T>(rng);
            if (i == j) v = T(std::real(v));
            m(i, j) = v;
            m(j, i) = conj_of(v);
        }
    return m;
}

bool in_triangle(std::int64_t i, std::int64_t j, std::uint8_t upper) {
    return upper != 0 ? j >= i : j <= i;
}

// The operand as a host hands it over: the matrix in the triangle `upper`
// selects, values that are no part of it in the other triangle (so reading
// them would spoil the result), the marker in the padding.
template <class T>
Matrix<T> stored_operand(const Matrix<T> &full, std::int64_t ld, std::uint8_t upper,
                         std::mt19937_64 &rng) {
    Matrix<T> a(full.rows, full.cols, ld, testla::pad_value<T>());
    for (std::int64_t i = 0; i < full.rows; ++i)
        for (std::int64_t j = 0; j < full.cols; ++j)
            a(i, j) =
                in_triangle(i, j, upper) ? full(i, j) : T(1000.0) * testla::random_value<T>(rng);
    return a;
}

template <class T>
Matrix<T> tridiagonal(const std::vector<double> &d, const std::vector<double> &e, std::int64_t n) {
    Matrix<T> t(n, n, n);
    for (std::int64_t i = 0; i < n; ++i) {
        t(i, i) = d[i];
        if (i + 1 < n) t(i, i + 1) = t(i + 1, i) = e[i];
    }
    return t;
}

// A matrix with column j scaled by lambda[j].
template <class T>
Matrix<T> scale_columns(Matrix<T> x, const std::vector<double> &lambda) {
    for (std::int64_t i = 0; i < x.rows; ++i)
        for (std::int64_t j = 0; j < x.cols; ++j) x(i, j) *= lambda[j];
    return x;
}

// Eigenvalues of a real symmetric matrix, ascending, by cyclic Jacobi
// rotations.
std::vector<double> jacobi_eigenvalues(Matrix<double> a) {
    const std::int64_t n = a.rows;
    for (int sweep = 0; sweep < 100; ++sweep) {
        double off = 0, total = 0;
        for (std::int64_t i = 0; i < n; ++i)
            for (std::int64_t j = 0; j < n; ++j) {
                total += a(i, j) * a(i, j);
                if (i != j) off += a(i, j) * a(i, j);
            }
        if (off <= 1e-30 * total) break;
        for (std::int64_t p = 0; p < n; ++p)
            for (std::int64_t q = p + 1; q < n; ++q) {
                if (a(p, q) == 0) continue;
                const double theta = (a(q, q) - a(p, p)) / (2 * a(p, q));
                const double t =
                    (theta >= 0 ? 1 : -1) / (std::abs(theta) + std::sqrt(theta * theta + 1));
                const double c = 1 / std::sqrt(t * t + 1), s = t * c;
                for (std::int64_t k = 0; k < n; ++k) {  // columns p and q
                    const double akp = a(k, p), akq = a(k, q);
                    a(k, p) = c * akp - s * akq;
                    a(k, q) = s * akp + c * akq;
                }
                for (std::int64_t k = 0; k < n; ++k) {  // rows p and q
                    const double apk = a(p, k), aqk = a(q, k);
                    a(p, k) = c * apk - s * aqk;
                    a(q, k) = s * apk + c * aqk;
                }
            }
    }
    std::vector<double> w(n);
    for (std::int64_t i = 0; i < n; ++i) w[i] = a(i, i);
    std::sort(w.begin(), w.end());
    return w;
}

// The Hermitian A's eigenvalues through the real symmetric [Re -Im; Im Re],
// which has each of them twice.
std::vector<double> jacobi_eigenvalues(const Matrix<cplx> &a) {
    const std::int64_t n = a.rows;
    Matrix<double> r(2 * n, 2 * n, 2 * n);
    for (std::int64_t i = 0; i < n; ++i)
        for (std::int64_t j = 0; j < n; ++j) {
            r(i, j) = r(n + i, n + j) = a(i, j).real();
            r(n + i, j) = a(i, j).imag();
            r(i, n + j) = -a(i, j).imag();
        }
    const auto twice = jacobi_eigenvalues(r);
    std::vector<double> w(n);
    for (std::int64_t i = 0; i < n; ++i) w[i] = twice[2 * i];
    return w;
}

Matrix<double> tridiagonal_matrix(const std::vector<double> &d, const std::vector<double> &e) {
    return tridiagonal<double>(d, e, static_cast<std::int64_t>(d.size()));
}

// Z's columns are orthonormal eigenvectors of A for the eigenvalues in
// `lambda`, which ascend and match the Jacobi reference.
template <class T>
void expect_eigen_decomposition(const Matrix<T> &a, const Matrix<T> &z,
                                const std::vector<double> &lambda) {
    const std::int64_t n = a.rows;
    const auto zc = testla::restrided(z, z.cols);
    EXPECT_TRUE(testla::finite_and_sorted(lambda));
    EXPECT_LE(testla::max_diff(testla::product(a, 'N', zc, 'N'), scale_columns(zc, lambda)),
              testla::tol(n, n));
    EXPECT_LE(testla::max_diff(testla::product(zc, 'C', zc, 'N'), testla::identity<T>(n, n)),
              testla::tol(n));
    EXPECT_LE(testla::max_diff(lambda, jacobi_eigenvalues(a)), testla::tol(n, n));
}

std::vector<double> filled(std::size_t count, double v) { return std::vector<double>(count, v); }

// From here on the seam shows this thread's calls; start-up is done first so
// that only the entry point's own calls are seen.
void watch_calls() {
    _morvik2mkl_init();
    seam::reset();
}

// ---- Reductions and their Q ------------------------------------------------

// Reduces a random matrix held in the triangle `upper` selects, forms Q
// into a padded q, and checks everything the pair promises.
template <class T>
void check_reduction_and_q(std::int64_t n, std::uint8_t upper, std::int64_t lda, std::int64_t ldq,
                           std::mt19937_64 &rng) {
    SCOPED_TRACE(testing::Message() << "n " << n << ", upper byte " << int(upper) << ", lda " << lda
                                    << ", ldq " << ldq);
    const char uplo = upper != 0 ? 'U' : 'L';
    const auto full = random_selfadjoint<T>(n, rng);
    auto a = stored_operand(full, lda, upper, rng);
    const auto a_before = a;
    // One spare element past the end of each vector must survive.
    std::vector<T> tau(n, T(0.5));
    tau.push_back(T(-3.5));
    auto d = filled(n + 1, -2.5), e = filled(n, -4.5);

    watch_calls();
    EXPECT_EQ(reduce(a.ptr(), a.ld, n, upper, tau.data(), d.data(), e.data()), 1);
    ASSERT_EQ(seam::names(),
              (std::vector<std::string>{"set_threads", Kernels<T>::reduce, "set_threads"}));
    EXPECT_EQ(seam::calls()[1].arg, uplo);
    EXPECT_EQ(seam::calls()[1].result, n);
    EXPECT_EQ(tau.back(), T(-3.5));
    EXPECT_EQ(d.back(), -2.5);
    EXPECT_EQ(e.back(), -4.5);
    EXPECT_TRUE(testla::padding_untouched(a, a_before));
    for (std::int64_t i = 0; i < n; ++i)
        for (std::int64_t j = 0; j < n; ++j)
            if (!in_triangle(i, j, upper)) {
                EXPECT_TRUE(testla::same_bits(a(i, j), a_before(i, j)))
                    << "(" << i << ", " << j << ") outside the triangle was written";
            }

    Matrix<T> q(n, n, ldq, testla::pad_value<T>());
    const auto q_before = q;
    const auto reduced = a;
    watch_calls();
    EXPECT_EQ(form_q(a.ptr(), a.ld, n, upper, tau.data(), q.ptr(), q.ld), 1);
    ASSERT_EQ(seam::names(),
              (std::vector<std::string>{"set_threads", Kernels<T>::form_q, "set_threads"}));
    EXPECT_EQ(seam::calls()[1].arg, uplo);
    EXPECT_TRUE(testla::bitwise_equal(a.data, reduced.data)) << "the reduced matrix was written";
    EXPECT_TRUE(testla::padding_untouched(q, q_before));

    const auto qc = testla::restrided(q, q.cols);
    const auto t = tridiagonal<T>(d, e, n);
    EXPECT_LE(
        testla::max_diff(testla::product(testla::product(qc, 'C', full, 'N'), 'N', qc, 'N'), t),
        testla::tol(n, n));
    EXPECT_LE(testla::max_diff(testla::product(qc, 'C', qc, 'N'), testla::identity<T>(n, n)),
              testla::tol(n));
}

template <class T>
void check_reductions(std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    for (std::uint8_t upper : {0, 1, 2, 255})
        for (std::int64_t n : {1, 2, 3, 8, 31})
            for (std::int64_t pad : {0, 3}) check_reduction_and_q<T>(n, upper, n + pad, n + 2, rng);
}

TEST(SymmetricReduction, QOfItsPairReducesAToTAndIsOrthogonal) { check_reductions<double>(11); }

TEST(HermitianReduction, QOfItsPairReducesAToTAndIsUnitary) { check_reductions<cplx>(12); }

// With q the reduced matrix itself (ldq == lda) the copy changes nothing and
// Q is formed over the reflectors.
template <class T>
void check_q_formed_in_place(std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    const std::int64_t n = 9;
    for (std::uint8_t upper : {0, 1}) {
        const auto full = random_selfadjoint<T>(n, rng);
        auto a = stored_operand(full, n + 4, upper, rng);
        const auto a_before = a;
        std::vector<T> tau(n - 1);
        std::vector<double> d(n), e(n - 1);
        reduce(a.ptr(), a.ld, n, upper, tau.data(), d.data(), e.data());
        EXPECT_EQ(form_q(a.ptr(), a.ld, n, upper, tau.data(), a.ptr(), a.ld), 1);
        EXPECT_TRUE(testla::padding_untouched(a, a_before));
        const auto q = testla::restrided(a, a.cols);
        EXPECT_LE(testla::max_diff(testla::product(testla::product(q, 'C', full, 'N'), 'N', q, 'N'),
                                   tridiagonal<T>(d, e, n)),
                  testla::tol(n, n));
        EXPECT_LE(testla::max_diff(testla::product(q, 'C', q, 'N'), testla::identity<T>(n, n)),
                  testla::tol(n));
    }
}

TEST(SymmetricReductionQ, FormedInPlaceOverTheReducedMatrix) {
    check_q_formed_in_place<double>(21);
}

TEST(HermitianReductionQ, FormedInPlaceOverTheReducedMatrix) { check_q_formed_in_place<cplx>(22); }

// No positive order: nothing is copied, yet the kernel is called with that n
// (and turns a negative one away without harm).
template <class T>
void check_empty_orders() {
    for (std::int64_t n : {0, -1, -5}) {
        const std::vector<T> a(16, T(1.5)), tau(4, T(0.25));
        std::vector<T> q(16, T(-9.0));
        const auto q_before = q;
        watch_calls();
        EXPECT_EQ(form_q(a.data(), 4, n, 1, tau.data(), q.data(), 4), 1) << "n " << n;
        EXPECT_TRUE(testla::bitwise_equal(q, q_before)) << "n " << n;
        ASSERT_EQ(seam::names(),
                  (std::vector<std::string>{"set_threads", Kernels<T>::form_q, "set_threads"}));
        EXPECT_EQ(seam::calls()[1].result, n);
    }
}

TEST(SymmetricReductionQ, EmptyOrNegativeOrderCopiesNothingAndReturnsOne) {
    check_empty_orders<double>();
}

TEST(HermitianReductionQ, EmptyOrNegativeOrderCopiesNothingAndReturnsOne) {
    check_empty_orders<cplx>();
}

// MKL 2020.4 faults on the most negative order in the real Q-forming call
// (its NaN check of tau runs over n - 1 elements, which wraps round): the
// bridge then makes no MKL call and writes nothing. The complex one takes
// that order to MKL, which turns it away.
template <class T>
void check_most_negative_order(bool kernel_called) {
    const std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
    const std::vector<T> a(16, T(1.5)), tau(4, T(0.25));
    std::vector<T> q(16, T(-9.0));
    const auto q_before = q;
    watch_calls();
    EXPECT_EQ(form_q(a.data(), 4, lowest, 0, tau.data(), q.data(), 4), 1);
    EXPECT_TRUE(testla::bitwise_equal(q, q_before));
    EXPECT_EQ(seam::count(Kernels<T>::form_q), kernel_called ? 1u : 0u);
    EXPECT_EQ(seam::count("set_threads"), 2u);
}

TEST(SymmetricReductionQ, MostNegativeOrderIsAnsweredWithoutMkl) {
    check_most_negative_order<double>(false);
}

TEST(HermitianReductionQ, MostNegativeOrderGoesToMklAndIsTurnedAway) {
    check_most_negative_order<cplx>(true);
}

// A row stride of q below n is rejected by MKL; the copy before it must not
// have written into the host's q either.
template <class T>
void check_short_stride_of_q() {
    std::mt19937_64 rng(12);
    const auto a = testla::random_matrix_of<T>(4, 4, 4, rng);
    const std::vector<T> tau(3, T(0.5));
    for (std::int64_t ldq : {3, 1, 0, -4}) {
        std::vector<T> q(16, T(-3.0));
        const auto q_before = q;
        watch_calls();
        EXPECT_EQ(form_q(a.ptr(), 4, 4, 1, tau.data(), q.data(), ldq), 1);
        EXPECT_EQ(seam::count(Kernels<T>::form_q), 1u);
        EXPECT_TRUE(testla::bitwise_equal(q, q_before)) << ldq;
    }
}

TEST(SymmetricReductionQ, StrideOfQBelowOrderLeavesQUntouched) {
    check_short_stride_of_q<double>();
}

TEST(HermitianReductionQ, StrideOfQBelowOrderLeavesQUntouched) { check_short_stride_of_q<cplx>(); }

// Arguments MKL rejects: the result is 1 all the same and no operand changes.
template <class T>
void check_rejected_reductions() {
    struct Case {
        const char *what;
        std::int64_t n, lda;
    };
    for (const Case &c : {Case{"negative n", -1, 4}, Case{"lda below n", 4, 3}}) {
        Matrix<T> a(4, 4, 4, T(0.75));
        const auto a_before = a;
        std::vector<T> tau(4, T(2.0));
        auto d = filled(4, 3.0), e = filled(4, 4.0);
        EXPECT_EQ(reduce(a.ptr(), c.lda, c.n, 1, tau.data(), d.data(), e.data()), 1) << c.what;
        EXPECT_TRUE(testla::bitwise_equal(a.data, a_before.data)) << c.what;
        EXPECT_TRUE(testla::bitwise_equal(tau, std::vector<T>(4, T(2.0)))) << c.what;
        EXPECT_TRUE(testla::bitwise_equal(d, filled(4, 3.0))) << c.what;
        EXPECT_TRUE(testla::bitwise_equal(e, filled(4, 4.0))) << c.what;
    }
}

TEST(SymmetricReduction, RejectedArgumentsReturnOneAndChangeNothing) {
    check_rejected_reductions<double>();
}

TEST(HermitianReduction, RejectedArgumentsReturnOneAndChangeNothing) {
    check_rejected_reductions<cplx>();
}

// ---- Eigen decomposition of a tridiagonal matrix ----------------------------

struct Tridiagonal {
    std::vector<double> d, e;
};

Tridiagonal random_tridiagonal(std::int64_t n, std::mt19937_64 &rng) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Tridiagonal t{std::vector<double>(n), std::vector<double>(n - 1)};
    for (auto &x : t.d) x = u(rng);
    for (auto &x : t.e) x = u(rng);
    return t;
}

TEST(TridiagonalEigen, TwoByTwoFromTheIdentity) {
    std::vector<double> d{2, 2}, e{1};
    Matrix<double> z(2, 2, 3, testla::pad_marker());
    const auto z_before = z;
    std::uint8_t success = unset_flag;
    EXPECT_EQ(_morvik2mkl_smatrixtdevdmkl(d.data(), e.data(), 2, 2, z.ptr(), z.ld, &success), 1);
    EXPECT_EQ(success, 1);
    EXPECT_LE(testla::max_diff(d, {1.0, 3.0}), 4 * testla::eps);
    const double h = std::sqrt(0.5);
    // Column 0 belongs to 1: (1, -1)/sqrt 2; column 1 to 3: (1, 1)/sqrt 2;
    // each up to its sign.
    const std::vector<double> got{std::abs(z(0, 0)), z(1, 0), std::abs(z(0, 1)), z(1, 1)};
    EXPECT_LE(testla::max_diff(got, {h, -z(0, 0), h, z(0, 1)}), 4 * testla::eps);
    EXPECT_TRUE(testla::padding_untouched(z, z_before));
}

// z_mode 2 starts from the identity: z's old contents, NaNs here, are not
// read.
TEST(TridiagonalEigen, EigenvectorsOfTheTridiagonalMatrix) {
    std::mt19937_64 rng(31);
    const std::int64_t n = 24;
    auto t = random_tridiagonal(n, rng);
    const auto matrix = tridiagonal_matrix(t.d, t.e);
    Matrix<double> z(n, n, n + 3, std::numeric_limits<double>::quiet_NaN());
    for (std::int64_t i = 0; i < n; ++i) z(i, n) = z(i, n + 2) = testla::pad_marker();
    const auto z_before = z;
    std::uint8_t success = unset_flag;
    watch_calls();
    EXPECT_EQ(_morvik2mkl_smatrixtdevdmkl(t.d.data(), t.e.data(), n, 2, z.ptr(), z.ld, &success),
              1);
    EXPECT_EQ(success, 1);
    ASSERT_EQ(seam::count("LAPACKE_dsteqr"), 1u);
    EXPECT_EQ(seam::calls()[1].arg, 'I');
    expect_eigen_decomposition(matrix, z, t.d);
    EXPECT_TRUE(testla::padding_untouched(z, z_before));
}

// Every code but 1, 2 and 3 computes eigenvalues only and leaves z alone;
// codes are whole 64-bit values.
TEST(TridiagonalEigen, OtherModesGiveEigenvaluesOnlyAndLeaveZAlone) {
    std::mt19937_64 rng(32);
    const std::int64_t n = 12;
    for (std::int64_t z_mode :
         {std::int64_t{0}, std::int64_t{-1}, std::int64_t{4}, two_to_32 + 1, two_to_32 + 2,
          two_to_32 + 3, std::numeric_limits<std::int64_t>::min()}) {
        SCOPED_TRACE(testing::Message() << "z_mode " << z_mode);
        auto t = random_tridiagonal(n, rng);
        const auto want = jacobi_eigenvalues(tridiagonal_matrix(t.d, t.e));
        auto z = testla::random_matrix(n, n, n, rng);
        const auto z_before = z;
        std::uint8_t success = unset_flag;
        watch_calls();
        EXPECT_EQ(
            _morvik2mkl_smatrixtdevdmkl(t.d.data(), t.e.data(), n, z_mode, z.ptr(), z.ld, &success),
            1);
        ASSERT_EQ(seam::names(),
                  (std::vector<std::string>{"set_threads", "LAPACKE_dsteqr", "set_threads"}));
        EXPECT_EQ(seam::calls()[1].arg, 'N');
        EXPECT_EQ(success, 1);
        EXPECT_TRUE(testla::finite_and_sorted(t.d));
        EXPECT_LE(testla::max_diff(t.d, want), testla::tol(n, 4));
        EXPECT_TRUE(testla::bitwise_equal(z.data, z_before.data));
    }
}

TEST(TridiagonalEigen, ModeThreeIsRefusedWithNothingCalledOrWritten) {
    std::vector<double> d{1, 2, 3}, e{0.5, 0.5}, z(9, 4.0);
    std::uint8_t success = unset_flag;
    watch_calls();
    EXPECT_EQ(_morvik2mkl_smatrixtdevdmkl(d.data(), e.data(), 3, 3, z.data(), 3, &success), 0);
    EXPECT_TRUE(seam::names().empty());
    EXPECT_EQ(success, unset_flag);
    EXPECT_TRUE(testla::bitwise_equal(d, {1, 2, 3}));
    EXPECT_TRUE(testla::bitwise_equal(e, {0.5, 0.5}));
    EXPECT_TRUE(testla::bitwise_equal(z, filled(9, 4.0)));
}

// A call MKL turns away: success 0, result 1, the thread count restored, and
// the operands as they were.
TEST(TridiagonalEigen, RejectedCallReportsFailureAndReturnsOne) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char *what;
        std::vector<double> e;
        std::int64_t n, z_mode, ldz;
    };
    const Case cases[] = {
        {"ldz below n, from the identity", {1, 1}, 3, 2, 2},
        {"ldz below n, from Q", {1, 1}, 3, 1, 2},
        {"NaN in e", {nan, 1}, 3, 0, 3},
        {"negative n, eigenvalues only", {1, 1}, -2, 0, 3},
    };
    const std::vector<double> d_given{1, 2, 3};
    for (const Case &c : cases) {
        auto d = d_given;
        auto e = c.e;
        auto z = filled(9, 0.125);
        std::uint8_t success = unset_flag;
        watch_calls();
        EXPECT_EQ(_morvik2mkl_smatrixtdevdmkl(d.data(), e.data(), c.n, c.z_mode, z.data(), c.ldz,
                                              &success),
                  1)
            << c.what;
        EXPECT_EQ(success, 0) << c.what;
        EXPECT_EQ(seam::count("LAPACKE_dsteqr"), 1u) << c.what;
        EXPECT_EQ(seam::count("set_threads"), 2u) << c.what;
        EXPECT_TRUE(testla::bitwise_equal(d, d_given)) << c.what;
        EXPECT_TRUE(testla::bitwise_equal(z, filled(9, 0.125))) << c.what;
    }
}

// MKL 2020.4 faults on a negative order when asked for eigenvectors. The
// bridge answers that case itself, as a clean rejection would: success 0,
// nothing else written, result 1, the thread count still set and restored,
// and no MKL call. This process staying alive is part of the test.
TEST(TridiagonalEigen, NegativeOrderWithEigenvectorsIsAnsweredWithoutMkl) {
    for (std::int64_t z_mode : {1, 2})
        for (std::int64_t n : {std::int64_t{-1}, std::int64_t{-7}, -two_to_32}) {
            SCOPED_TRACE(testing::Message() << "z_mode " << z_mode << ", n " << n);
            std::vector<double> d{1, 2, 3}, e{1, 1}, z(9, 0.5);
            std::uint8_t success = unset_flag;
            watch_calls();
            seam::pretend_thread_setting(3);
            EXPECT_EQ(
                _morvik2mkl_smatrixtdevdmkl(d.data(), e.data(), n, z_mode, z.data(), 3, &success),
                1);
            EXPECT_EQ(success, 0);
            EXPECT_EQ(seam::names(), (std::vector<std::string>{"set_threads", "set_threads"}));
            EXPECT_EQ(seam::pretended_thread_setting(), 3);
            EXPECT_TRUE(testla::bitwise_equal(d, {1, 2, 3}));
            EXPECT_TRUE(testla::bitwise_equal(e, {1, 1}));
            EXPECT_TRUE(testla::bitwise_equal(z, filled(9, 0.5)));
        }
}

// Nor does MKL 2020.4 survive the most negative order when it computes
// eigenvalues only: its NaN check of e runs over n - 1 elements, which wraps
// round to the largest order. That order too is answered without MKL; the
// next one up goes to MKL, which turns it away.
TEST(TridiagonalEigen, MostNegativeOrderIsAnsweredWithoutMkl) {
    const std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
    for (std::int64_t z_mode : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{4}, lowest})
        for (std::int64_t n : {lowest, lowest + 1}) {
            SCOPED_TRACE(testing::Message() << "z_mode " << z_mode << ", n " << n);
            std::vector<double> d{1, 2, 3}, e{1, 1}, z(9, 0.5);
            std::uint8_t success = unset_flag;
            watch_calls();
            EXPECT_EQ(
                _morvik2mkl_smatrixtdevdmkl(d.data(), e.data(), n, z_mode, z.data(), 3, &success),
                1);
            EXPECT_EQ(success, 0);
            EXPECT_EQ(seam::count("LAPACKE_dsteqr"), n == lowest ? 0u : 1u);
            EXPECT_EQ(seam::count("set_threads"), 2u);
            EXPECT_TRUE(testla::bitwise_equal(d, {1, 2, 3}));
            EXPECT_TRUE(testla::bitwise_equal(e, {1, 1}));
            EXPECT_TRUE(testla::bitwise_equal(z, filled(9, 0.5)));
        }
}

// ---- The host's chains ------------------------------------------------------

// The first two steps of the host's chain on a random matrix of order n: the
// reduction (a padded operand in the triangle `upper` selects) and its Q.
template <class T>
struct Reduced {
    Matrix<T> full, q;
    std::vector<double> d, e;
};

template <class T>
Reduced<T> reduce_and_form_q(std::int64_t n, std::uint8_t upper, std::mt19937_64 &rng) {
    Reduced<T> r{random_selfadjoint<T>(n, rng), Matrix<T>(n, n, n + 2, testla::pad_value<T>()),
                 std::vector<double>(n), std::vector<double>(n - 1)};
    auto a = stored_operand(r.full, n + 1, upper, rng);
    std::vector<T> tau(n - 1);
    EXPECT_EQ(reduce(a.ptr(), a.ld, n, upper, tau.data(), r.d.data(), r.e.data()), 1);
    EXPECT_EQ(form_q(a.ptr(), a.ld, n, upper, tau.data(), r.q.ptr(), r.q.ld), 1);
    return r;
}

// Reduce, form Q, decompose with z_mode 1: the eigenvectors of the original
// symmetric matrix.
TEST(TridiagonalChain, SymmetricMatrixThroughQ) {
    std::mt19937_64 rng(41);
    const std::int64_t n = 60;
    for (std::uint8_t upper : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "upper " << int(upper));
        auto r = reduce_and_form_q<double>(n, upper, rng);
        std::uint8_t success = unset_flag;
        watch_calls();
        ASSERT_EQ(
            _morvik2mkl_smatrixtdevdmkl(r.d.data(), r.e.data(), n, 1, r.q.ptr(), r.q.ld, &success),
            1);
        ASSERT_EQ(seam::count("LAPACKE_dsteqr"), 1u);
        EXPECT_EQ(seam::calls()[1].arg, 'V');
        EXPECT_EQ(success, 1);
        expect_eigen_decomposition(r.full, r.q, r.d);
    }
}

// Reduce, form Q, eigenvectors W of the real tridiagonal T (z_mode 2), then
// V = Q W with the bridge's complex product: the eigenvectors of the
// Hermitian matrix.
TEST(TridiagonalChain, HermitianMatrixThroughTheRealTridiagonal) {
    std::mt19937_64 rng(42);
    const std::int64_t n = 50;
    for (std::uint8_t upper : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "upper " << int(upper));
        auto r = reduce_and_form_q<cplx>(n, upper, rng);
        Matrix<double> w(n, n, n);
        std::uint8_t success = unset_flag;
        ASSERT_EQ(
            _morvik2mkl_smatrixtdevdmkl(r.d.data(), r.e.data(), n, 2, w.ptr(), w.ld, &success), 1);
        EXPECT_EQ(success, 1);
        Matrix<cplx> wc(n, n, n), v(n, n, n);
        for (std::int64_t i = 0; i < n; ++i)
            for (std::int64_t j = 0; j < n; ++j) wc(i, j) = w(i, j);
        const cplx one(1, 0), zero(0, 0);
        ASSERT_EQ(_morvik2mkl_cmatrixgemmmkl(n, n, n, as_host(&one), as_host(r.q.ptr()), r.q.ld, 0,
                                             as_host(wc.ptr()), wc.ld, 0, as_host(&zero),
                                             as_host(v.ptr()), v.ld),
                  1);
        expect_eigen_decomposition(r.full, v, r.d);
    }
}

}  // namespace
