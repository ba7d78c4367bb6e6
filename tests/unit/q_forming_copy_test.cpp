// The copy that the three Q-forming entry points make before forming Q, and
// what they answer when the row stride of `a` is below the order: LAPACK
// would reject that stride, but only the bridge's own copy uses it. Here `a`
// lies against a page that cannot be read, so a copy that reads outside the
// host's rows kills the test process.
#include <gtest/gtest.h>
#include <mkl_lapacke.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "entry_checks.h"
#include "linalg.h"
#include "morvik2mkl.h"
#include "seam.h"

using testla::cplx;

// The kernel routines, seen through the seam by name.
extern "C" {
lapack_int __real_LAPACKE_dorgtr(int, char, lapack_int, double *, lapack_int, const double *);
lapack_int __wrap_LAPACKE_dorgtr(int layout, char uplo, lapack_int n, double *a, lapack_int lda,
                                 const double *tau) {
    seam::record("LAPACKE_dorgtr", layout);
    return __real_LAPACKE_dorgtr(layout, uplo, n, a, lda, tau);
}
lapack_int __real_LAPACKE_zungtr(int, char, lapack_int, lapack_complex_double *, lapack_int,
                                 const lapack_complex_double *);
lapack_int __wrap_LAPACKE_zungtr(int layout, char uplo, lapack_int n, lapack_complex_double *a,
                                 lapack_int lda, const lapack_complex_double *tau) {
    seam::record("LAPACKE_zungtr", layout);
    return __real_LAPACKE_zungtr(layout, uplo, n, a, lda, tau);
}
lapack_int __real_LAPACKE_dorghr(int, lapack_int, lapack_int, lapack_int, double *, lapack_int,
                                 const double *);
lapack_int __wrap_LAPACKE_dorghr(int layout, lapack_int n, lapack_int ilo, lapack_int ihi,
                                 double *a, lapack_int lda, const double *tau) {
    seam::record("LAPACKE_dorghr", layout);
    return __real_LAPACKE_dorghr(layout, n, ilo, ihi, a, lda, tau);
}
}

namespace {

using entry_checks::as_host;

// Readable memory with a page that cannot be read right before it and
// right after it.
class FencedPages {
public:
    explicit FencedPages(std::size_t bytes) {
        page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        readable_ = (bytes + page_ - 1) / page_ * page_;
        void *p = mmap(nullptr, readable_ + 2 * page_, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        EXPECT_NE(p, MAP_FAILED);
        base_ = static_cast<unsigned char *>(p);
        mprotect(base_, page_, PROT_NONE);
        mprotect(base_ + page_ + readable_, page_, PROT_NONE);
    }
    ~FencedPages() { munmap(base_, readable_ + 2 * page_); }
    FencedPages(const FencedPages &) = delete;
    FencedPages &operator=(const FencedPages &) = delete;

    unsigned char *first() { return base_ + page_; }            // just after the low fence
    unsigned char *end() { return base_ + page_ + readable_; }  // the high fence

private:
    std::size_t page_ = 0, readable_ = 0;
    unsigned char *base_ = nullptr;
};

// The host's `a` of order n with row stride lda, placed against a fence: a
// host with a negative stride keeps its rows before row 0, so the fence is
// right before row 0; otherwise the n * lda elements a host holds with
// that stride end right at the fence.
template <class T>
T *fenced_a(FencedPages &pages, std::int64_t n, std::int64_t lda) {
    if (lda < 0) return reinterpret_cast<T *>(pages.first());
    return reinterpret_cast<T *>(pages.end()) - n * lda;
}

template <class T>
T marker() {
    return T(-3.0);
}

// One Q-forming entry point, by element type.
struct QForming {
    const char *name;
    const char *kernel;
    bool complex;
    std::int64_t (*call)(const void *a, std::int64_t lda, std::int64_t n, const void *tau, void *q,
                         std::int64_t ldq);
};

const QForming q_forming[] = {
    {"symmetric", "LAPACKE_dorgtr", false,
     [](const void *a, std::int64_t lda, std::int64_t n, const void *tau, void *q,
        std::int64_t ldq) {
         return _morvik2mkl_smatrixtdunpackqmkl(static_cast<const double *>(a), lda, n, 1,
                                                static_cast<const double *>(tau),
                                                static_cast<double *>(q), ldq);
     }},
    {"Hermitian", "LAPACKE_zungtr", true,
     [](const void *a, std::int64_t lda, std::int64_t n, const void *tau, void *q,
        std::int64_t ldq) {
         return _morvik2mkl_hmatrixtdunpackqmkl(as_host(static_cast<const cplx *>(a)), lda, n, 1,
                                                as_host(static_cast<const cplx *>(tau)),
                                                as_host(static_cast<cplx *>(q)), ldq);
     }},
    {"Hessenberg", "LAPACKE_dorghr", false,
     [](const void *a, std::int64_t lda, std::int64_t n, const void *tau, void *q,
        std::int64_t ldq) {
         return _morvik2mkl_rmatrixhessenbergunpackqmkl(static_cast<const double *>(a), lda, n,
                                                        static_cast<const double *>(tau),
                                                        static_cast<double *>(q), ldq);
     }},
};

constexpr std::int64_t n = 4;

// Calls entry point `e` with `a` fenced for stride lda; `q` (ldq = n) and
// `tau` start as markers. Returns the entry point's result; `q_after` and
// `tau_after` receive what the call left.
template <class T>
std::int64_t call_fenced(const QForming &e, std::int64_t lda, std::vector<T> &q_after,
                         std::vector<T> &tau_after) {
    FencedPages pages(static_cast<std::size_t>(n * n) * sizeof(T));
    T *a = fenced_a<T>(pages, n, lda);
    const std::int64_t held = lda < 0 ? n : n * lda;  // the elements a host holds at a
    for (std::int64_t i = 0; i < held; ++i) a[i] = T(0.25);
    q_after.assign(n * n, marker<T>());
    tau_after.assign(n - 1, T(0.5));
    return e.call(a, lda, n, tau_after.data(), q_after.data(), n);
}

// A row stride of `a` below the order: nothing read outside the host's rows
// (the fence would kill the process), nothing copied, no kernel call, q and
// tau as they were; start-up and the thread count's set and restore as in
// every rejected call.
TEST(QFormingCopy, RowStrideOfABelowTheOrderIsAnsweredWithoutReadingOrCopying) {
    for (const QForming &e : q_forming) {
        for (std::int64_t lda : {std::int64_t{-4}, std::int64_t{0}, n - 1}) {
            SCOPED_TRACE(testing::Message() << e.name << ", lda " << lda);
            _morvik2mkl_init();
            seam::reset();
            seam::pretend_thread_setting(5);
            if (e.complex) {
                std::vector<cplx> q, tau;
                EXPECT_EQ(call_fenced(e, lda, q, tau), 1);
                EXPECT_TRUE(testla::bitwise_equal(q, std::vector<cplx>(n * n, marker<cplx>())));
                EXPECT_TRUE(testla::bitwise_equal(tau, std::vector<cplx>(n - 1, cplx(0.5))));
            } else {
                std::vector<double> q, tau;
                EXPECT_EQ(call_fenced(e, lda, q, tau), 1);
                EXPECT_TRUE(testla::bitwise_equal(q, std::vector<double>(n * n, marker<double>())));
                EXPECT_TRUE(testla::bitwise_equal(tau, std::vector<double>(n - 1, 0.5)));
            }
            EXPECT_EQ(seam::names(), (std::vector<std::string>{"set_threads", "set_threads"}));
            EXPECT_EQ(seam::pretended_thread_setting(), 5);
            seam::reset();
        }
    }
}

// The same fence with the row stride at the order: the copy reads the whole
// block, right up to the fence, and the kernel forms Q from it.
TEST(QFormingCopy, RowStrideOfAAtTheOrderIsCopiedAndFormed) {
    for (const QForming &e : q_forming) {
        SCOPED_TRACE(e.name);
        _morvik2mkl_init();
        seam::reset();
        if (e.complex) {
            std::vector<cplx> q, tau;
            EXPECT_EQ(call_fenced(e, n, q, tau), 1);
        } else {
            std::vector<double> q, tau;
            EXPECT_EQ(call_fenced(e, n, q, tau), 1);
        }
        EXPECT_EQ(seam::names(),
                  (std::vector<std::string>{"set_threads", e.kernel, "set_threads"}));
        seam::reset();
    }
}

}  // namespace
