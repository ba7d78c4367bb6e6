// The sparse compressed-row product: numbers against a naive loop, MKL's
// treatment of beta 0, empty rows and sizes, its rejection of negative sizes,
// and the calling thread's MKL thread count left alone.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <mkl_types.h>

#include "fresh_process.h"
#include "linalg.h"
#include "morvik2mkl.h"
#include "seam.h"

extern "C" {
void __real_mkl_dcsrmv(const char *, const MKL_INT *, const MKL_INT *, const double *,
                       const char *, const double *, const MKL_INT *, const MKL_INT *,
                       const MKL_INT *, const double *, const double *, double *);
// Records the call with the thread-count setting in force while it runs.
void __wrap_mkl_dcsrmv(const char *transa, const MKL_INT *m, const MKL_INT *k,
                       const double *alpha, const char *matdescra, const double *val,
                       const MKL_INT *indx, const MKL_INT *pntrb, const MKL_INT *pntre,
                       const double *x, const double *beta, double *y) {
    // Unlike the CBLAS wrappers, this one records the thread-count setting seen at the moment of
    // the call rather than a layout.
    seam::record("mkl_dcsrmv", seam::pretended_thread_setting());
    __real_mkl_dcsrmv(transa, m, k, alpha, matdescra, val, indx, pntrb, pntre, x, beta, y);
}

// MKL's sparse routines report bad arguments through the Fortran-style
// xerbla, not through the handler that CBLAS calls: log them alike.
void __real_xerbla(const char *name, const int *position, int length);
void __wrap_xerbla(const char *name, const int *position, int length) {
    // The routine name is built from exactly length characters because a Fortran-style name need
    // not end in a nul; the real handler still runs afterwards, and
    // NegativeSizesAreReportedAndLeaveYAlone captures the message it prints.
    seam::mkl_reports().push_back({std::string(name, static_cast<std::size_t>(length)), *position});
    __real_xerbla(name, position, length);
}
}

namespace {

// 2^32 + 1 = 4294967297, whose low 32 bits read as 1.
constexpr std::int64_t big_one = (std::int64_t{1} << 32) + 1;
const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

// A matrix in zero-based compressed-row storage.
struct Csr {
    std::int64_t m = 0, k = 0;
    std::vector<double> val;
    // pntrb holds m + 1 row starts: row i spans entries pntrb[i] up to pntrb[i+1], as naive_csrmv
    // reads it.
    std::vector<std::int64_t> indx, pntrb;

    std::int64_t call(std::int64_t op, double alpha, const double *x, double beta,
                      double *y) const {
        return _morvik2mkl_sparsegemvcrsmkl(op, m, k, alpha, val.data(), indx.data(),
                                            pntrb.data(), x, beta, y);
    }
};

// Random m x k matrix; every third row is empty, and each row that is not
// stores one column twice.
Csr random_csr(std::int64_t m, std::int64_t k, std::mt19937_64 &rng) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    // Each stored row gets two entries in one random column, then 1 to 4 more in random columns,
    // so 3 to 6 entries in all.
    std::uniform_int_distribution<std::int64_t> col(0, k - 1), count(1, 4);
    Csr a{m, k, {}, {}, {0}};
    for (std::int64_t i = 0; i < m; ++i) {
        // Rows 1, 4, 7, … (i % 3 == 1) store nothing, so their start equals the next row's start.
        if (i % 3 != 1) {
            const std::int64_t c = col(rng);
            a.indx.push_back(c), a.val.push_back(u(rng));
            a.indx.push_back(c), a.val.push_back(u(rng));
            for (std::int64_t n = count(rng); n > 0; --n)
                a.indx.push_back(col(rng)), a.val.push_back(u(rng));
        }
        a.pntrb.push_back(static_cast<std::int64_t>(a.val.size()));
    }
    return a;
}

// y := alpha*op(A)*x + beta*y, with beta 0 not reading y.
void naive_csrmv(bool transposed, const Csr &a, double alpha, const std::vector<double> &x,
                 double beta, std::vector<double> &y) {
    // Beta 0 writes a plain 0, so NaN or infinities in y vanish; any other beta scales y first.
    for (double &v : y) v = beta == 0 ? 0.0 : beta * v;
    for (std::int64_t i = 0; i < a.m; ++i)
        for (std::int64_t p = a.pntrb[i]; p < a.pntrb[i + 1]; ++p) {
            // Transposed, y is indexed by column (k entries) and x by row (m entries).
            if (transposed)
                y[a.indx[p]] += alpha * a.val[p] * x[i];
            else
                y[i] += alpha * a.val[p] * x[a.indx[p]];
        }
}

TEST(SparseProduct, EveryOperationCodeAgainstANaiveLoop) {
    std::mt19937_64 rng(6);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    const std::int64_t m = 23, k = 17;
    const Csr a = random_csr(m, k, rng);
    const std::pair<double, double> factors[] = {{1, 0}, {1, 1}, {-1.5, 0.25}, {0.75, -2}};
    // Every nonzero code, including −1, 3 and big_one, is treated as the transpose (transposed =
    // op != 0).
    const std::int64_t ops[] = {0, 1, 2, -1, 3, big_one};
    for (const std::int64_t op : ops) {
        const bool transposed = op != 0;
        const std::int64_t nx = transposed ? m : k, ny = transposed ? k : m;
        for (const auto &[alpha, beta] : factors) {
            std::vector<double> x(nx);
            for (double &v : x) v = u(rng);
            // y, then guard elements the product must not touch.
            std::vector<double> y(ny + 4, testla::pad_marker());
            for (std::int64_t i = 0; i < ny; ++i) y[i] = u(rng);
            auto want = y;
            want.resize(ny);
            naive_csrmv(transposed, a, alpha, x, beta, want);

            EXPECT_EQ(a.call(op, alpha, x.data(), beta, y.data()), 1);
            EXPECT_LE(testla::max_diff(std::vector<double>(y.begin(), y.begin() + ny), want),
                      testla::tol(m, 8))
                << "op " << op << ", alpha " << alpha << ", beta " << beta;
            for (std::int64_t i = ny; i < ny + 4; ++i) EXPECT_EQ(y[i], testla::pad_marker());
        }
    }
}

// 4 x 3, row 1 empty, row 2 storing column 1 twice.
Csr small_matrix() {
    // Row 0 stores columns 0 and 2 (values 1, 2); row 1 is empty; row 2 stores column 1 twice (3,
    // 4); row 3 stores columns 0 and 2 (−1, 0.5).
    return {4, 3, {1, 2, 3, 4, -1, 0.5}, {0, 2, 1, 1, 0, 2}, {0, 2, 2, 4, 6}};
}

TEST(SparseProduct, BetaZeroReplacesNanAndInfinities) {
    const Csr a = small_matrix();
    const std::vector<double> x3{1, 10, 100}, x4{1, 10, 100, 1000};

    std::vector<double> y{nan, inf, -inf, nan};
    a.call(0, 2.0, x3.data(), 0.0, y.data());
    // Worked for row 0: 2·(1·1 + 2·100) = 402; row 2: 2·(3·10 + 4·10) = 140; row 3: 2·(−1 + 50) =
    // 98; the empty row gets 0, not NaN.
    EXPECT_EQ(y, (std::vector<double>{402, 0, 140, 98}));

    y = {nan, inf, -inf};
    a.call(1, 2.0, x4.data(), 0.0, y.data());
    // Transposed, y0 = 2·(1·1 − 1·1000), y1 = 2·(3 + 4)·100, y2 = 2·(2·1 + 0.5·1000).
    EXPECT_EQ(y, (std::vector<double>{2 - 2000, 1400, 4 + 1000}));
}

TEST(SparseProduct, EmptyRowGetsBetaTimesY) {
    const Csr a = small_matrix();
    const std::vector<double> x{1, 10, 100};
    std::vector<double> y{1, 3, 5, 7};
    a.call(0, 1.0, x.data(), -0.5, y.data());
    // The empty row 1 gets only −0.5·3 = −1.5; row 0 gets 201 − 0.5 = 200.5.
    EXPECT_EQ(y, (std::vector<double>{200.5, -1.5, 67.5, 45.5}));
}

TEST(SparseProduct, NoRowsWithTheTransposeStillScalesY) {
    // m 0 with the transpose: y has k = 3 entries and must still be scaled by beta, with no rows
    // to read from x.
    const Csr empty{0, 3, {}, {}, {0}};
    const double x = 0;
    std::vector<double> y{1, -2, 4};
    EXPECT_EQ(empty.call(1, 1.0, &x, 1.5, y.data()), 1);
    EXPECT_EQ(y, (std::vector<double>{1.5, -3, 6}));
    y = {nan, inf, -inf};
    empty.call(-1, 1.0, &x, 0.0, y.data());
    EXPECT_EQ(y, (std::vector<double>{0, 0, 0}));
}

TEST(SparseProduct, RowStartsCountFromTheFirstRowStart) {
    const Csr a = small_matrix();
    Csr shifted = a;
    // If read as absolute offsets, starts shifted by 5 would point past the six stored entries;
    // bitwise equality shows they are taken relative to pntrb[0].
    for (auto &p : shifted.pntrb) p += 5;
    // Four entries of x and y cover both shapes: op 0 reads three of x and writes four of y, op 1
    // the reverse.
    const std::vector<double> x{0.25, -3, 7, 1.5};
    for (const std::int64_t op : {0, 1}) {
        std::vector<double> y(4, 0.5), y_shifted(4, 0.5);
        a.call(op, 1.25, x.data(), -1.0, y.data());
        shifted.call(op, 1.25, x.data(), -1.0, y_shifted.data());
        EXPECT_TRUE(testla::bitwise_equal(y, y_shifted)) << "op " << op;
    }
}

// A negative size: MKL names the argument (2 for m, 3 for k), leaves y as it
// was, and the entry point returns 1 all the same.
TEST(SparseProduct, NegativeSizesAreReportedAndLeaveYAlone) {
    struct Case {
        std::int64_t op, m, k;
        int position;
    };
    const Case cases[] = {{0, -1, 3, 2}, {0, 4, -1, 3}, {1, -1, 3, 2}, {1, 4, -1, 3},
                          {0, -1, -1, 2}};
    const Csr a = small_matrix();
    const std::vector<double> x{1, 1, 1, 1};
    for (const Case &c : cases) {
        // Clearing the log per case lets the check demand exactly one report.
        seam::reset();
        std::vector<double> y{nan, 2, -3, inf};
        const auto before = y;
        testing::internal::CaptureStdout();
        const std::int64_t result = _morvik2mkl_sparsegemvcrsmkl(
            c.op, c.m, c.k, 1.0, a.val.data(), a.indx.data(), a.pntrb.data(), x.data(), 0.0,
            y.data());
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(result, 1);
        EXPECT_TRUE(testla::bitwise_equal(y, before)) << "m " << c.m << ", k " << c.k;
        ASSERT_EQ(seam::mkl_reports().size(), 1u);
        EXPECT_EQ(seam::mkl_reports()[0].routine, "MKL_DCSRMV");
        EXPECT_EQ(seam::mkl_reports()[0].position, c.position) << "m " << c.m << ", k " << c.k;
        EXPECT_NE(printed.find("Parameter " + std::to_string(c.position) +
                               " was incorrect on entry to MKL_DCSRMV"),
                  std::string::npos)
            << printed;
    }
}

TEST(SparseProduct, LeavesTheThreadCountAlone) {
    // Initialises the library before the thread setting is pretended, so start-up does not run
    // during the checked call.
    _morvik2mkl_init();
    const Csr a = small_matrix();
    const std::vector<double> x{1, 2, 3, 4};
    std::vector<double> y(4);
    for (const std::int64_t op : {0, 1}) {
        seam::reset();
        seam::pretend_thread_setting(3);
        EXPECT_EQ(a.call(op, 1.0, x.data(), 0.0, y.data()), 1);
        ASSERT_EQ(seam::names(), std::vector<std::string>{"mkl_dcsrmv"});
        // The wrapper saw 3 while the kernel ran, and the setting is still 3 afterwards.
        EXPECT_EQ(seam::calls()[0].arg, 3) << "setting in force during the call";
        EXPECT_EQ(seam::pretended_thread_setting(), 3);
    }
}

void one_product() {
    const Csr a = small_matrix();
    const std::vector<double> x{1, 2, 3};
    std::vector<double> y(4);
    a.call(0, 1.0, x.data(), 0.0, y.data());
}

// In a new process no earlier call has started the library, so the first product's recorded
// sequence shows start-up and a thread creation before the kernel.
TEST(SparseProduct, FirstCallStartsTheLibraryBeforeTheKernel) {
    IN_FRESH_PROCESS({
        seam::reset();
        one_product();
        EXPECT_EQ(seam::names(),
                  (std::vector<std::string>{"start_up", "pthread_create", "mkl_dcsrmv"}));
    });
}

}  // namespace
