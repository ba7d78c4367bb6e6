// Bidiagonal reduction, multiplication by its factors, and the singular
// values of a bidiagonal matrix: checked through the identities they promise
// and against a Jacobi iteration of the test's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include <mkl_lapacke.h>

#include "linalg.h"
#include "morvik2mkl.h"
#include "seam.h"

using testla::Matrix;
using Mat = Matrix<double>;

namespace {

// What LAPACKE_dormbr received on its last call.
struct OrmbrCall {
    int layout;
    char vect, side, trans;
    long long m, n, k, lda, ldc;
    const double *a, *tau;
    double *c;
};
// Holds the arguments of the most recent wrapped LAPACKE_dormbr call only; each call overwrites
// it, so a test reads it right after the one multiplication it made. Unlike seam::calls() it is a
// plain global, not kept per thread.
OrmbrCall last_ormbr;

}  // namespace

extern "C" {
// With -Wl,--wrap the bridge's calls to LAPACKE_dgebrd land in __wrap_LAPACKE_dgebrd, and
// __real_LAPACKE_dgebrd reaches the library routine, so the kernel still runs while its call is
// recorded.
lapack_int __real_LAPACKE_dgebrd(int, lapack_int, lapack_int, double *, lapack_int, double *,
                                 double *, double *, double *);
lapack_int __wrap_LAPACKE_dgebrd(int layout, lapack_int m, lapack_int n, double *a,
                                 lapack_int lda, double *d, double *e, double *tauq,
                                 double *taup) {
    // The kernel runs first so the record can carry its info code as `result`, and `layout` as
    // `arg`, which the frame test compares with LAPACK_ROW_MAJOR.
    const lapack_int info = __real_LAPACKE_dgebrd(layout, m, n, a, lda, d, e, tauq, taup);
    seam::record("LAPACKE_dgebrd", layout, info);
    return info;
}

lapack_int __real_LAPACKE_dormbr(int, char, char, char, lapack_int, lapack_int, lapack_int,
                                 const double *, lapack_int, const double *, double *,
                                 lapack_int);
lapack_int __wrap_LAPACKE_dormbr(int layout, char vect, char side, char trans, lapack_int m,
                                 lapack_int n, lapack_int k, const double *a, lapack_int lda,
                                 const double *tau, double *c, lapack_int ldc) {
    // The arguments are captured before the real call, so a call that LAPACKE rejects still leaves
    // them for inspection; the pointers are kept to be compared by identity with the caller's
    // arrays.
    last_ormbr = {layout, vect, side, trans, m, n, k, lda, ldc, a, tau, c};
    const lapack_int info =
        __real_LAPACKE_dormbr(layout, vect, side, trans, m, n, k, a, lda, tau, c, ldc);
    seam::record("LAPACKE_dormbr", layout, info);
    return info;
}

lapack_int __real_LAPACKE_dbdsqr(int, char, lapack_int, lapack_int, lapack_int, lapack_int,
                                 double *, double *, double *, lapack_int, double *, lapack_int,
                                 double *, lapack_int);
lapack_int __wrap_LAPACKE_dbdsqr(int layout, char uplo, lapack_int n, lapack_int ncvt,
                                 lapack_int nru, lapack_int ncc, double *d, double *e,
                                 double *vt, lapack_int ldvt, double *u, lapack_int ldu,
                                 double *c, lapack_int ldc) {
    // Recorded like the other two: the layout as `arg` and the returned info as `result`, which
    // kernel_info reads back.
    const lapack_int info = __real_LAPACKE_dbdsqr(layout, uplo, n, ncvt, nru, ncc, d, e, vt,
                                                  ldvt, u, ldu, c, ldc);
    seam::record("LAPACKE_dbdsqr", layout, info);
    return info;
}
}

namespace {

// Fills matrices that must stay unread: with LAPACKE's NaN check on, a read of this value would
// make the call refuse, and an untouched NaN still tests as NaN afterwards.
const double nan = std::numeric_limits<double>::quiet_NaN();

// ---- Reference helpers --------------------------------------------------

// op(X)·op(Y) by naive loops.
Mat mul(const Mat &x, char opx, const Mat &y, char opy) {
    // The result's shape follows op(): for a 5 x 3 x with opx 'T', r is 3 and the inner length k
    // is 5; any char other than 'N' counts as transposed.
    const std::int64_t r = opx == 'N' ? x.rows : x.cols, k = opx == 'N' ? x.cols : x.rows;
    const std::int64_t c = opy == 'N' ? y.cols : y.rows;
    // Dense result: its row stride equals its column count, so there is no padding to check.
    Mat out(r, c, c);
    testla::naive_gemm(r, c, k, 1.0, x, opx, y, opy, 0.0, out);
    return out;
}

// rows x cols with ones on the diagonal, row stride ld, padding marked.
Mat identity(std::int64_t rows, std::int64_t cols, std::int64_t ld) {
    // The fill value lands in every slot; the loops overwrite only rows x cols, so the slots from
    // cols up to ld keep the marker that padding_untouched checks later.
    Mat i(rows, cols, ld, testla::pad_marker());
    for (std::int64_t r = 0; r < rows; ++r)
        for (std::int64_t c = 0; c < cols; ++c) i(r, c) = r == c ? 1.0 : 0.0;
    return i;
}

// Largest |XᵀX - I| over the columns of X.
double orthonormal_columns_error(const Mat &x) {
    // XᵀX has cols x cols entries; for a square Q this checks orthogonality, for the m x r u of
    // the SVD it checks that only the r columns are orthonormal.
    return testla::max_diff(mul(x, 'T', x, 'N'), identity(x.cols, x.cols, x.cols));
}
double orthonormal_rows_error(const Mat &x) {
    // The row version suits vt, whose r rows must be orthonormal: X·Xᵀ is compared with the r x r
    // identity.
    return testla::max_diff(mul(x, 'N', x, 'T'), identity(x.rows, x.rows, x.rows));
}

// The rows x cols bidiagonal matrix with diagonal d and off-diagonal e, on
// the superdiagonal when `upper`, else on the subdiagonal.
Mat bidiagonal(std::int64_t rows, std::int64_t cols, const std::vector<double> &d,
               const std::vector<double> &e, bool upper) {
    Mat b(rows, cols, cols);
    // Only min(rows, cols) diagonal entries and one fewer off-diagonal ones are set: a 6 x 4
    // matrix takes d[0..3] and e[0..2].
    const std::int64_t r = std::min(rows, cols);
    for (std::int64_t i = 0; i < r; ++i) b(i, i) = d[i];
    // For a 3 x 3 upper matrix e[0] goes to (0,1) and e[1] to (1,2); for lower, to (1,0) and
    // (2,1).
    for (std::int64_t i = 0; i + 1 < r; ++i) (upper ? b(i, i + 1) : b(i + 1, i)) = e[i];
    return b;
}

// Singular values of X, in decreasing order, by one-sided Jacobi rotations
// of the columns of X or of Xᵀ (whichever are fewer).
std::vector<double> jacobi_singular_values(const Mat &x) {
    // Singular values of X and Xᵀ agree, so the routine rotates whichever set of vectors is
    // smaller: for 4 x 6 it takes the 4 rows, each 6 long.
    const bool tall = x.rows >= x.cols;
    const std::int64_t len = tall ? x.rows : x.cols, count = tall ? x.cols : x.rows;
    // w[j] holds column j of X (row j when X is wide) contiguously, so each dot product runs down
    // one vector.
    std::vector<std::vector<double>> w(count, std::vector<double>(len));
    for (std::int64_t j = 0; j < count; ++j)
        for (std::int64_t i = 0; i < len; ++i) w[j][i] = tall ? x(i, j) : x(j, i);
    auto dot = [&](std::int64_t p, std::int64_t q) {
        double s = 0;
        for (std::int64_t i = 0; i < len; ++i) s += w[p][i] * w[q][i];
        return s;
    };
    // At most 100 sweeps over all pairs; the loop ends early after the first sweep in which every
    // pair was already orthogonal.
    for (int sweep = 0; sweep < 100; ++sweep) {
        bool rotated = false;
        for (std::int64_t p = 0; p < count; ++p)
            for (std::int64_t q = p + 1; q < count; ++q) {
                const double alpha = dot(p, p), beta = dot(q, q), gamma = dot(p, q);
                // A pair already orthogonal to working precision is skipped; this also covers
                // gamma 0, which would otherwise divide by zero on the next line.
                if (std::abs(gamma) <= testla::eps * std::sqrt(alpha * beta)) continue;
                rotated = true;
                // t is the smaller root of t² + 2·zeta·t − 1 = 0, the tangent that makes the
                // rotated pair orthogonal; with alpha equal to beta, zeta is 0, t is 1 and c = s =
                // 1/√2, a 45-degree rotation.
                const double zeta = (beta - alpha) / (2 * gamma);
                const double t =
                    (zeta >= 0 ? 1.0 : -1.0) / (std::abs(zeta) + std::sqrt(1 + zeta * zeta));
                const double c = 1 / std::sqrt(1 + t * t), s = c * t;
                for (std::int64_t i = 0; i < len; ++i) {
                    const double a = w[p][i], b = w[q][i];
                    w[p][i] = c * a - s * b;
                    w[q][i] = s * a + c * b;
                }
            }
        if (!rotated) break;
    }
    std::vector<double> sv(count);
    // Once the vectors are mutually orthogonal their norms are the singular values.
    for (std::int64_t j = 0; j < count; ++j) sv[j] = std::sqrt(dot(j, j));
    // Sorted in decreasing order to match the order in which dbdsqr returns d.
    std::sort(sv.begin(), sv.end(), std::greater<double>());
    return sv;
}

// The info code that the one recorded call of `kernel` returned.
long long kernel_info(const char *kernel) {
    // Returns the result of the first recorded call of that name, which the wrappers set to the
    // info code; callers assert beforehand that there is exactly one.
    for (const auto &call : seam::calls())
        if (call.name == kernel) return call.result;
    // A missing call adds a failure and returns 0, which also fails the callers' checks for a
    // negative info.
    ADD_FAILURE() << kernel << " was not called";
    return 0;
}

bool non_negative_descending(const std::vector<double> &s) {
    // finite_and_sorted with std::greater checks a non-increasing order, so the last element is
    // the smallest and its sign settles all the others; an empty vector passes.
    return testla::finite_and_sorted(s, std::greater<double>()) && (s.empty() || s.back() >= 0);
}

// ---- Calls of the entry points -------------------------------------------

// A reduction as _morvik2mkl_rmatrixbdmkl leaves it. The vectors carry one
// marked element past their length, which must survive.
struct Reduction {
    std::int64_t m, n;
    Mat a;
    std::vector<double> d, e, tauq, taup;
};

Reduction reduce(const Mat &a) {
    const std::int64_t r = std::min(a.rows, a.cols);
    const double mark = testla::pad_marker();
    // d, tauq and taup get r + 1 entries and e gets r, one more than the kernel may fill (r and r
    // − 1), and every entry starts as the marker.
    Reduction red{a.rows,
                  a.cols,
                  a,
                  std::vector<double>(r + 1, mark),
                  std::vector<double>(r, mark),
                  std::vector<double>(r + 1, mark),
                  std::vector<double>(r + 1, mark)};
    // The entry point answers 1 both on success and when LAPACKE rejects the arguments, so this
    // checks only that it returned; success shows in the results checked later.
    EXPECT_EQ(_morvik2mkl_rmatrixbdmkl(red.a.ptr(), red.a.ld, red.m, red.n, red.d.data(),
                                       red.e.data(), red.tauq.data(), red.taup.data()),
              1);
    EXPECT_TRUE(testla::padding_untouched(red.a, a));
    EXPECT_EQ(red.d[r], mark);
    // For a 1 x n or m x 1 input r is 1, there is no off-diagonal, and e[0] itself must stay
    // marked.
    EXPECT_EQ(red.e[r - 1], mark);
    EXPECT_EQ(red.tauq[r], mark);
    EXPECT_EQ(red.taup[r], mark);
    return red;
}

// c replaced by the product with Q or P of `red`; the scalar factors not
// selected are passed as a null pointer. `truth` is the byte used for true.
void multiply(const Reduction &red, Mat &c, bool use_q, bool right_side, bool transpose,
              std::uint8_t truth = 1) {
    // Maps true to the chosen byte, so tests can pass 2 or 255 and require that any nonzero byte
    // counts as true.
    auto byte = [&](bool b) { return static_cast<morvik2mkl_bool>(b ? truth : 0); };
    // Only the scalar factors of the chosen factor are passed; the other array is null, and the
    // dormbr wrapper later checks which tau pointer the kernel received.
    EXPECT_EQ(_morvik2mkl_rmatrixbdmultiplybymkl(
                  red.a.ptr(), red.a.ld, red.m, red.n, use_q ? red.tauq.data() : nullptr,
                  use_q ? nullptr : red.taup.data(), c.ptr(), c.ld, c.rows, c.cols,
                  byte(use_q), byte(right_side), byte(transpose)),
              1);
}

// Q (m x m) and P (n x n) of a reduction, formed by applying each to the
// identity.
Mat form_q(const Reduction &red) {
    // Q is formed as Q·I: left side, no transpose, on an m x m identity whose row stride m + 2
    // leaves two padding slots per row.
    Mat q = identity(red.m, red.m, red.m + 2);
    multiply(red, q, true, false, false);
    return q;
}
Mat form_p(const Reduction &red) {
    // P is formed the same way from the n x n identity, with one padding slot per row.
    Mat p = identity(red.n, red.n, red.n + 1);
    multiply(red, p, false, false, false);
    return p;
}

struct Svd {
    std::int64_t result;
    morvik2mkl_bool success;
};

Svd bdsvd(std::vector<double> &d, std::vector<double> &e, std::int64_t n, std::uint8_t upper,
          Mat &u, std::int64_t nru, Mat &c, std::int64_t ncc, Mat &vt, std::int64_t ncvt) {
    // success starts at 7, neither 0 nor 1, so a test can tell whether the entry point wrote it.
    Svd out{0, 7};
    out.result = _morvik2mkl_rmatrixbdsvdmkl(d.data(), e.data(), n, upper, u.ptr(), u.ld, nru,
                                             c.ptr(), c.ld, ncc, vt.ptr(), vt.ld, ncvt,
                                             &out.success);
    return out;
}

// ---- Call frame ----------------------------------------------------------

TEST(BidiagonalFrame, EachEntryPointMakesOneRowMajorKernelCallWithOneThread) {
    _morvik2mkl_init();
    std::mt19937_64 rng(10);
    auto a = testla::random_matrix(4, 3, 3, rng);
    std::vector<double> d(3), e(2), tauq(3), taup(3);
    // none stands in for matrices whose count is 0.
    Mat c = identity(3, 3, 3), none(1, 1, 1);
    morvik2mkl_bool success = 7;
    // The order matters: the multiplication and the SVD reuse a, tauq, taup, d and e as the
    // reduction left them.
    const std::pair<const char *, std::function<std::int64_t()>> calls[] = {
        {"LAPACKE_dgebrd",
         [&] {
             return _morvik2mkl_rmatrixbdmkl(a.ptr(), 3, 4, 3, d.data(), e.data(), tauq.data(),
                                             taup.data());
         }},
        {"LAPACKE_dormbr",
         [&] {
             // use_q 0, right_side 1, transpose 1: c (3 x 3) is multiplied on the right by Pᵀ,
             // which is n x n = 3 x 3 here.
             return _morvik2mkl_rmatrixbdmultiplybymkl(a.ptr(), 3, 4, 3, tauq.data(),
                                                       taup.data(), c.ptr(), 3, 3, 3, 0, 1, 1);
         }},
        {"LAPACKE_dbdsqr",
         [&] {
             // Singular values only: all three counts are 0, while ldu 3 still meets LAPACKE's
             // requirement ldu >= n.
             return _morvik2mkl_rmatrixbdsvdmkl(d.data(), e.data(), 3, 1, none.ptr(), 3, 0,
                                                none.ptr(), 1, 0, none.ptr(), 1, 0, &success);
         }},
    };
    for (const auto &[kernel, call] : calls) {
        seam::reset();
        // The pretended setting 6 lets the restoring call be told apart: the bridge first asks for
        // 1 thread (rec[0].arg), and afterwards must pass back 6, the value the first call
        // returned (rec[2].arg).
        seam::pretend_thread_setting(6);
        EXPECT_EQ(call(), 1);
        ASSERT_EQ(seam::names(), (std::vector<std::string>{"set_threads", kernel, "set_threads"}));
        const auto &rec = seam::calls();
        EXPECT_EQ(rec[0].arg, 1);
        EXPECT_EQ(rec[1].arg, LAPACK_ROW_MAJOR);
        // An info of 0 means the kernel accepted the call and finished it.
        EXPECT_EQ(rec[1].result, 0) << kernel;
        EXPECT_EQ(rec[2].arg, 6);
    }
    // Checked after the loop, so it reflects the dbdsqr call, the last one made.
    EXPECT_EQ(success, 1);
}

// ---- Reduction and multiplication ----------------------------------------

struct Shape {
    std::int64_t m, n;
};
// Tall, wide, square, a single row, a single column and 1 x 1 (r is 1, no off-diagonal).
const Shape shapes[] = {{6, 4}, {4, 6}, {5, 5}, {5, 3}, {3, 5}, {1, 4}, {4, 1}, {1, 1}};

TEST(BidiagonalReduction, QTimesBTimesPTransposedReproducesAWithOrthogonalFactors) {
    std::mt19937_64 rng(11);
    for (const auto [m, n] : shapes) {
        SCOPED_TRACE(testing::Message() << m << " x " << n);
        // A row stride of n + 3 leaves padding that reduce requires to survive.
        const auto a = testla::random_matrix(m, n, n + 3, rng);
        const Reduction red = reduce(a);
        // dgebrd yields an upper bidiagonal B when m >= n and a lower one otherwise, so the test
        // reads e from the matching side.
        const bool upper = m >= n;
        const std::int64_t r = std::min(m, n);

        // The band of the reduced matrix holds B, as d and e do.
        for (std::int64_t i = 0; i < r; ++i) EXPECT_EQ(red.a(i, i), red.d[i]);
        for (std::int64_t i = 0; i + 1 < r; ++i)
            EXPECT_EQ(upper ? red.a(i, i + 1) : red.a(i + 1, i), red.e[i]);

        const Mat q = form_q(red), p = form_p(red);
        const Mat b = bidiagonal(m, n, red.d, red.e, upper);
        const double scale = std::max(m, n);
        // The reduction promises A = Q·B·Pᵀ; the tolerance grows with the larger dimension.
        EXPECT_LE(testla::max_diff(mul(mul(q, 'N', b, 'N'), 'N', p, 'T'), a),
                  testla::tol(std::max(m, n), scale));
        EXPECT_LE(orthonormal_columns_error(q), testla::tol(m, 4));
        EXPECT_LE(orthonormal_columns_error(p), testla::tol(n, 4));
    }
}

TEST(BidiagonalMultiplication, EveryCombinationAgreesWithTheFormedFactor) {
    std::mt19937_64 rng(12);
    // Over the eight combinations, combination % 3 cycles through these bytes, so true is passed
    // as 2 and 255 in some combinations, not only as 1.
    const std::uint8_t truths[] = {1, 2, 255};
    for (const auto [m, n] : {Shape{5, 3}, Shape{3, 5}}) {
        const Reduction red = reduce(testla::random_matrix(m, n, n + 2, rng));
        // A copy taken before any multiplication, for the bitwise check after the loops.
        const Reduction untouched = red;
        const Mat q = form_q(red), p = form_p(red);
        int combination = 0;
        for (bool use_q : {false, true})
            for (bool right_side : {false, true})
                for (bool transpose : {false, true}) {
                    const std::uint8_t truth = truths[combination++ % 3];
                    SCOPED_TRACE(testing::Message()
                                 << m << " x " << n << " use_q " << use_q << " right_side "
                                 << right_side << " transpose " << transpose << " true as "
                                 << int(truth));
                    const Mat &f = use_q ? q : p;
                    // nq is the factor's order, m for Q and n for P; c needs nq rows when
                    // multiplied from the left and nq columns from the right, with 4 for its other
                    // side.
                    const std::int64_t nq = f.rows, other = 4;
                    Mat c = right_side ? testla::random_matrix(other, nq, nq + 3, rng)
                                       : testla::random_matrix(nq, other, other + 3, rng);
                    const Mat before = c;
                    const char op = transpose ? 'T' : 'N';
                    // The expected product is computed from the formed factors before the call
                    // overwrites c.
                    const Mat want = right_side ? mul(c, 'N', f, op) : mul(f, op, c, 'N');

                    // Reset so the count and last_ormbr refer to this one call.
                    seam::reset();
                    multiply(red, c, use_q, right_side, transpose, truth);
                    ASSERT_EQ(seam::count("LAPACKE_dormbr"), 1u);
                    EXPECT_EQ(last_ormbr.layout, LAPACK_ROW_MAJOR);
                    EXPECT_EQ(last_ormbr.vect, use_q ? 'Q' : 'P');
                    EXPECT_EQ(last_ormbr.side, right_side ? 'R' : 'L');
                    EXPECT_EQ(last_ormbr.trans, transpose ? 'T' : 'N');
                    // Q comes from the columns of the reduction (k 3 for
                    // 5 x 3), P from its rows (k 5 for 5 x 3).
                    EXPECT_EQ(last_ormbr.k, use_q ? n : m);
                    EXPECT_EQ(last_ormbr.tau, use_q ? red.tauq.data() : red.taup.data());
                    // Identity of pointers and strides shows that the caller's reduction is passed
                    // straight to the kernel.
                    EXPECT_EQ(last_ormbr.a, red.a.ptr());
                    EXPECT_EQ(last_ormbr.lda, red.a.ld);
                    EXPECT_EQ(last_ormbr.c, c.ptr());
                    EXPECT_EQ(last_ormbr.m, c.rows);
                    EXPECT_EQ(last_ormbr.n, c.cols);
                    EXPECT_EQ(last_ormbr.ldc, c.ld);

                    EXPECT_LE(testla::max_diff(c, want), testla::tol(nq, 4));
                    EXPECT_TRUE(testla::padding_untouched(c, before));
                }
        // The multiplication reads the reduction and writes none of it.
        EXPECT_TRUE(testla::bitwise_equal(red.a.data, untouched.a.data));
        EXPECT_TRUE(testla::bitwise_equal(red.tauq, untouched.tauq));
        EXPECT_TRUE(testla::bitwise_equal(red.taup, untouched.taup));
    }
}

// Arguments LAPACKE rejects (negative sizes among them): the entry points
// return 1, write nothing, and report nothing.
TEST(BidiagonalReduction, RejectedArgumentsWriteNothing) {
    struct Case {
        const char *what;
        std::int64_t m, n, lda;
    };
    // Each case makes dgebrd return a negative info: lda 2 is below n = 3 in row-major layout.
    const Case cases[] = {
        {"negative m", -1, 3, 3}, {"negative n", 3, -2, 3}, {"lda below n", 3, 3, 2}};
    std::mt19937_64 rng(13);
    for (const auto &k : cases) {
        auto a = testla::random_matrix(3, 3, 3, rng);
        const auto before = a;
        // Distinct fill values, so a write to any vector shows.
        std::vector<double> d(3, 1.5), e(3, 2.5), tauq(3, 3.5), taup(3, 4.5);
        seam::reset();
        EXPECT_EQ(_morvik2mkl_rmatrixbdmkl(a.ptr(), k.lda, k.m, k.n, d.data(), e.data(),
                                           tauq.data(), taup.data()),
                  1)
            << k.what;
        ASSERT_EQ(seam::count("LAPACKE_dgebrd"), 1u);
        // Only the info recorded by the wrapper shows the rejection, since the entry point still
        // returns 1.
        EXPECT_LT(kernel_info("LAPACKE_dgebrd"), 0) << k.what;
        EXPECT_TRUE(testla::bitwise_equal(a.data, before.data)) << k.what;
        EXPECT_EQ(d, std::vector<double>(3, 1.5));
        EXPECT_EQ(e, std::vector<double>(3, 2.5));
        EXPECT_EQ(tauq, std::vector<double>(3, 3.5));
        EXPECT_EQ(taup, std::vector<double>(3, 4.5));
    }
}

TEST(BidiagonalMultiplication, RejectedArgumentsWriteNothing) {
    struct Case {
        const char *what;
        std::int64_t a_rows, a_cols, lda, m, n, ldc;
        bool use_q;
    };
    // k comes from a_cols when Q is chosen and from a_rows for P, matching how the factors' orders
    // are taken; lda 2 is below the order 3 of P.
    const Case cases[] = {
        {"negative m", 3, 3, 3, -1, 3, 3, true},
        {"negative n", 3, 3, 3, 3, -1, 3, false},
        {"negative k from a_cols", 3, -1, 3, 3, 3, 3, true},
        {"negative k from a_rows", -1, 3, 3, 3, 3, 3, false},
        {"ldc below n", 3, 3, 3, 3, 3, 2, true},
        {"lda below the factor's order", 3, 3, 2, 3, 3, 3, false},
    };
    std::mt19937_64 rng(14);
    // One reduction serves every case; only c is remade each time.
    const Reduction red = reduce(testla::random_matrix(3, 3, 3, rng));
    for (const auto &k : cases) {
        auto c = testla::random_matrix(3, 3, 3, rng);
        const auto before = c;
        seam::reset();
        EXPECT_EQ(_morvik2mkl_rmatrixbdmultiplybymkl(red.a.ptr(), k.lda, k.a_rows, k.a_cols,
                                                     red.tauq.data(), red.taup.data(), c.ptr(),
                                                     k.ldc, k.m, k.n, k.use_q, 0, 0),
                  1)
            << k.what;
        ASSERT_EQ(seam::count("LAPACKE_dormbr"), 1u);
        EXPECT_LT(kernel_info("LAPACKE_dormbr"), 0) << k.what;
        EXPECT_TRUE(testla::bitwise_equal(c.data, before.data)) << k.what;
    }
}

// ---- Singular values -----------------------------------------------------

TEST(BidiagonalSvd, HostChainGivesTheSingularValueDecomposition) {
    std::mt19937_64 rng(15);
    for (const auto [m, n] : {Shape{6, 4}, Shape{4, 6}, Shape{5, 5}, Shape{7, 3}, Shape{3, 7},
                              Shape{1, 3}, Shape{3, 1}}) {
        SCOPED_TRACE(testing::Message() << m << " x " << n);
        const auto a = testla::random_matrix(m, n, n + 1, rng);
        Reduction red = reduce(a);
        const std::int64_t r = std::min(m, n);

        // The leading r columns of Q and the leading r rows of Pᵀ.
        Mat u = identity(m, r, r + 2);
        multiply(red, u, true, false, false);
        Mat vt = identity(r, n, n + 3);
        // Multiplying the r x n identity on the right by Pᵀ keeps Pᵀ's leading r rows.
        multiply(red, vt, false, true, true);
        const Mat u_in = u, vt_in = vt;

        // With ncc 0 this matrix must stay unread and unwritten; its NaN is checked after the
        // call.
        Mat none(1, 1, 1, nan);
        // d is cut to its r entries, dropping the marker; e keeps its marked last element, which
        // dbdsqr with order r never reads since it uses only r − 1 entries.
        std::vector<double> d(red.d.begin(), red.d.begin() + r), e = red.e;
        // upper is 1 exactly when dgebrd produced an upper B; nru m and ncvt n make dbdsqr update
        // the whole of u and vt, turning Q·B·Pᵀ into U·Σ·Vᵀ.
        const Svd s = bdsvd(d, e, r, m >= n ? 1 : 0, u, m, none, 0, vt, n);
        EXPECT_EQ(s.result, 1);
        EXPECT_EQ(s.success, 1);
        EXPECT_TRUE(std::isnan(none(0, 0)));

        Mat us = u;
        // Scaling column j of u by d[j] forms U·Σ.
        for (std::int64_t i = 0; i < m; ++i)
            for (std::int64_t j = 0; j < r; ++j) us(i, j) *= d[j];
        const double scale = std::max(m, n);
        EXPECT_LE(testla::max_diff(mul(us, 'N', vt, 'N'), a), testla::tol(std::max(m, n), scale));
        EXPECT_LE(orthonormal_columns_error(u), testla::tol(m, 4));
        EXPECT_LE(orthonormal_rows_error(vt), testla::tol(n, 4));
        EXPECT_TRUE(non_negative_descending(d));
        // Checked against the test's own Jacobi iteration on A itself, independent of MKL.
        EXPECT_LE(testla::max_diff(d, jacobi_singular_values(a)),
                  testla::tol(std::max(m, n), scale));
        EXPECT_TRUE(testla::padding_untouched(u, u_in));
        EXPECT_TRUE(testla::padding_untouched(vt, vt_in));
    }
}

// Given B itself: u = I becomes X, vt = I becomes Yᵀ, and c becomes Xᵀ·c.
TEST(BidiagonalSvd, UpperAndLowerBidiagonalWithAllThreeMatrices) {
    std::mt19937_64 rng(16);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    const std::int64_t n = 5, ncc = 3, nru = 5, ncvt = 5;
    // Bytes 2 and 255 must count as upper just as 1 does; the reference B uses upper != 0.
    for (const std::uint8_t upper : {0, 1, 2, 255}) {
        SCOPED_TRACE(testing::Message() << "upper byte " << int(upper));
        std::vector<double> d(n), e(n - 1);
        for (auto &x : d) x = uniform(rng);
        for (auto &x : e) x = uniform(rng);
        const Mat b = bidiagonal(n, n, d, e, upper != 0);
        // Starting from identities, u becomes X and vt becomes Yᵀ for B = X·Σ·Yᵀ.
        Mat u = identity(nru, n, n + 2), vt = identity(n, ncvt, ncvt + 1);
        Mat c = testla::random_matrix(n, ncc, ncc + 2, rng);
        const Mat c_in = c, u_in = u, vt_in = vt;

        const Svd s = bdsvd(d, e, n, upper, u, nru, c, ncc, vt, ncvt);
        EXPECT_EQ(s.result, 1);
        EXPECT_EQ(s.success, 1);

        Mat us = u;
        for (std::int64_t i = 0; i < nru; ++i)
            for (std::int64_t j = 0; j < n; ++j) us(i, j) *= d[j];
        EXPECT_LE(testla::max_diff(mul(us, 'N', vt, 'N'), b), testla::tol(n, 4));
        EXPECT_LE(orthonormal_columns_error(u), testla::tol(n, 4));
        // Since u started as I, the rotations applied to c equal Xᵀ, so c must equal Xᵀ·c_in.
        EXPECT_LE(testla::max_diff(c, mul(u, 'T', c_in, 'N')), testla::tol(n, 4));
        EXPECT_TRUE(non_negative_descending(d));
        EXPECT_LE(testla::max_diff(d, jacobi_singular_values(b)), testla::tol(n, 4));
        EXPECT_TRUE(testla::padding_untouched(u, u_in));
        EXPECT_TRUE(testla::padding_untouched(vt, vt_in));
        EXPECT_TRUE(testla::padding_untouched(c, c_in));
    }
}

// A count of 0 leaves its matrix unread and unwritten (LAPACKE's NaN check
// would refuse the NaN there if it were read) while the others are used.
TEST(BidiagonalSvd, MatrixWithCountZeroIsLeftAlone) {
    // With the NaN check on, a NaN read from the idle matrix would make LAPACKE refuse the call.
    LAPACKE_set_nancheck(1);
    std::mt19937_64 rng(17);
    std::uniform_real_distribution<double> uniform(0.5, 1.0);
    const std::int64_t n = 4;
    for (int idle = 0; idle < 3; ++idle) {
        SCOPED_TRACE(testing::Message() << "idle matrix " << idle);
        std::vector<double> d(n), e(n - 1);
        for (auto &x : d) x = uniform(rng);
        for (auto &x : e) x = uniform(rng);
        // The expected values are taken before bdsvd overwrites d and e.
        const auto want = jacobi_singular_values(bidiagonal(n, n, d, e, true));
        // idle 0, 1 and 2 give a count of 0 to u, c and vt in turn, keeping the other two counts
        // in use.
        const std::int64_t nru = idle == 0 ? 0 : n, ncc = idle == 1 ? 0 : 2,
                           ncvt = idle == 2 ? 0 : n;
        // LAPACKE wants ldu >= n even for no rows of u.
        Mat u = nru ? identity(nru, n, n) : Mat(2, n, n + 1, nan);
        Mat c = ncc ? testla::random_matrix(n, ncc, ncc, rng) : Mat(n, 1, 1, nan);
        Mat vt = ncvt ? identity(n, ncvt, ncvt) : Mat(n, 1, 1, nan);
        const Mat &idle_matrix = idle == 0 ? u : idle == 1 ? c : vt;
        // A copy of the idle matrix's storage, padding included, for the bitwise comparison.
        const auto idle_before = idle_matrix.data;

        const Svd s = bdsvd(d, e, n, 1, u, nru, c, ncc, vt, ncvt);
        EXPECT_EQ(s.result, 1);
        EXPECT_EQ(s.success, 1);
        EXPECT_LE(testla::max_diff(d, want), testla::tol(n, 4));
        EXPECT_TRUE(testla::bitwise_equal(idle_matrix.data, idle_before));
    }
}

TEST(BidiagonalSvd, EmptyMatrixSucceeds) {
    // With n 0 even zero leading dimensions are accepted.
    for (const std::int64_t stride : {0, 1}) {
        std::vector<double> d{9}, e{9};
        // Every buffer holds 9, so the sum 27 shows that none of the three matrices was written.
        Mat u(1, 1, 1, 9.0), c(1, 1, 1, 9.0), vt(1, 1, 1, 9.0);
        morvik2mkl_bool success = 7;
        EXPECT_EQ(_morvik2mkl_rmatrixbdsvdmkl(d.data(), e.data(), 0, 1, u.ptr(), stride, 0,
                                              c.ptr(), stride, 0, vt.ptr(), stride, 0, &success),
                  1);
        EXPECT_EQ(success, 1);
        EXPECT_EQ(d[0], 9.0);
        EXPECT_EQ(u(0, 0) + c(0, 0) + vt(0, 0), 27.0);
    }
}

// What the singular value step is handed back when LAPACKE rejects the call,
// and when MKL 2020.4 would crash on a size it should reject: success exactly
// 0, result 1, nothing written. The crashing sizes never reach MKL; the
// thread count is still set and restored around the (skipped) call.
struct Refused {
    const char *what;
    std::int64_t n, nru, ldu, ncc, ldc, ncvt, ldvt;
    bool nan_in_d;
    bool reaches_kernel;
};
// reaches_kernel marks cases where dbdsqr itself is called and rejects the call with a negative
// info; in the others the bridge skips the kernel, for instance negative n with all counts 0
// reaches it, while negative n with ncvt 3 does not.
const Refused refused[] = {
    {"nru 0, ldu below n", 3, 0, 2, 0, 1, 0, 1, false, true},
    {"ldvt below ncvt", 3, 3, 3, 0, 1, 3, 2, false, true},
    {"ldc below ncc", 3, 3, 3, 3, 2, 0, 1, false, true},
    {"NaN in d", 3, 3, 3, 3, 3, 3, 3, true, true},
    {"negative n, counts 0", -1, 0, 3, 0, 3, 0, 3, false, true},
    {"negative ncvt", 3, 0, 3, 0, 3, -1, 3, false, false},
    {"negative nru", 3, -1, 3, 0, 3, 0, 3, false, false},
    {"negative ncc", 3, 0, 3, -1, 3, 0, 3, false, false},
    {"negative counts, all", 3, -2, 3, -3, 3, -4, 3, false, false},
    {"most negative ncc", 3, 3, 3, std::numeric_limits<std::int64_t>::min(), 3, 3, 3, false,
     false},
    {"negative n, ncvt 3", -1, 0, 3, 0, 3, 3, 3, false, false},
    {"negative n, nru 3", -1, 3, 3, 0, 3, 0, 3, false, false},
    {"negative n, ncc 3", -1, 0, 3, 3, 3, 0, 3, false, false},
    {"most negative n, no counts", std::numeric_limits<std::int64_t>::min(), 0, 3, 0, 3, 0, 3,
     false, false},
};

TEST(BidiagonalSvd, RefusedCallsWriteNothingButAFailedFlag) {
    // The NaN check makes LAPACKE reject the "NaN in d" case.
    LAPACKE_set_nancheck(1);
    _morvik2mkl_init();
    for (const auto &k : refused) {
        SCOPED_TRACE(k.what);
        std::vector<double> d{3, 2, 1}, e{0.5, 0.25};
        if (k.nan_in_d) d[1] = nan;
        std::vector<double> u(16, 4.0), c(16, 5.0), vt(16, 6.0);
        const auto d_in = d, e_in = e, u_in = u, c_in = c, vt_in = vt;
        morvik2mkl_bool success = 7;
        seam::reset();
        // With the setting pretended as 2, the last set_threads must pass 2 back, whether or not
        // the kernel ran.
        seam::pretend_thread_setting(2);
        EXPECT_EQ(_morvik2mkl_rmatrixbdsvdmkl(d.data(), e.data(), k.n, 1, u.data(), k.ldu, k.nru,
                                              c.data(), k.ldc, k.ncc, vt.data(), k.ldvt, k.ncvt,
                                              &success),
                  1);
        EXPECT_EQ(success, 0);
        if (k.reaches_kernel) {
            ASSERT_EQ(seam::names(), (std::vector<std::string>{"set_threads", "LAPACKE_dbdsqr",
                                                               "set_threads"}));
            EXPECT_LT(kernel_info("LAPACKE_dbdsqr"), 0);
        } else {
            ASSERT_EQ(seam::names(), (std::vector<std::string>{"set_threads", "set_threads"}));
        }
        EXPECT_EQ(seam::calls().back().arg, 2);
        EXPECT_TRUE(testla::bitwise_equal(d, d_in));
        EXPECT_TRUE(testla::bitwise_equal(e, e_in));
        EXPECT_TRUE(testla::bitwise_equal(u, u_in));
        EXPECT_TRUE(testla::bitwise_equal(c, c_in));
        EXPECT_TRUE(testla::bitwise_equal(vt, vt_in));
    }
}

// MKL's dbdsqr never returns on an infinity in d or e once it applies its
// rotations to vectors; the entry point answers such a call as a failed one
// without calling MKL. With no vectors MKL takes another path, which copes,
// and the call goes through.
TEST(BidiagonalSvd, InfinityInTheMatrixWithVectorsFailsWithoutHanging) {
    _morvik2mkl_init();
    const double inf = std::numeric_limits<double>::infinity();
    struct Place {
        bool in_d;
        std::size_t at;
        double value;
    };
    const Place places[] = {{true, 0, inf}, {true, 2, -inf}, {false, 0, -inf}, {false, 1, inf}};
    struct Counts {
        std::int64_t nru, ncc, ncvt;
    };
    // Each of u, c and vt alone, all three, and none; only the last lets the call reach dbdsqr.
    const Counts counts[] = {{3, 0, 0}, {0, 3, 0}, {0, 0, 3}, {3, 3, 3}, {0, 0, 0}};
    for (const auto &p : places)
        for (const auto &k : counts)
            for (const std::uint8_t upper : {0, 1}) {
                SCOPED_TRACE(testing::Message() << (p.in_d ? "d[" : "e[") << p.at << "] = "
                                                << p.value << ", counts " << k.nru << " "
                                                << k.ncc << " " << k.ncvt << ", upper "
                                                << int(upper));
                std::vector<double> d{3, 2, 1}, e{0.5, 0.25};
                (p.in_d ? d : e)[p.at] = p.value;
                std::vector<double> u(9, 4.0), c(9, 5.0), vt(9, 6.0);
                const auto d_in = d, e_in = e, u_in = u, c_in = c, vt_in = vt;
                morvik2mkl_bool success = 7;
                seam::reset();
                EXPECT_EQ(_morvik2mkl_rmatrixbdsvdmkl(d.data(), e.data(), 3, upper, u.data(), 3,
                                                      k.nru, c.data(), 3, k.ncc, vt.data(), 3,
                                                      k.ncvt, &success),
                          1);
                // Without vectors the call reaches dbdsqr once, and success may be 0 or 1 but must
                // have been written (not 7).
                if (k.nru + k.ncc + k.ncvt == 0) {
                    EXPECT_EQ(seam::count("LAPACKE_dbdsqr"), 1u);
                    EXPECT_LE(success, 1);
                    continue;
                }
                EXPECT_EQ(success, 0);
                // No kernel call: only the thread setting and its restoration appear.
                EXPECT_EQ(seam::names(), (std::vector<std::string>{"set_threads", "set_threads"}));
                EXPECT_TRUE(testla::bitwise_equal(d, d_in));
                EXPECT_TRUE(testla::bitwise_equal(e, e_in));
                EXPECT_TRUE(testla::bitwise_equal(u, u_in));
                EXPECT_TRUE(testla::bitwise_equal(c, c_in));
                EXPECT_TRUE(testla::bitwise_equal(vt, vt_in));
            }
}

}  // namespace
