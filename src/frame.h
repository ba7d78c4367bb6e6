// The call frame that every kernel entry point runs around its one MKL call:
// start-up, the calling thread's MKL thread count held at one for the kernel
// call (saved and restored), then result 1.
#ifndef MORVIK2MKL_FRAME_H
#define MORVIK2MKL_FRAME_H

#include <atomic>
#include <cstdint>

#include <mkl_service.h>

namespace morvik2mkl {

// 0 until start-up is done, then 1 for the life of the process. Read on every
// entry call without a lock; written once by posix_watchdog_primer.
extern std::atomic<std::int64_t> morvik2mkl_initialized;
static_assert(std::atomic<std::int64_t>::is_always_lock_free,
              "the start-up flag must be one lock-free 64-bit word");

// Out of line: the pthread_once path taken while the flag still reads 0.
void start_up_slow();

// Start-up: after the first call of the process, one load and a branch.
inline void start_up() {
    if (morvik2mkl_initialized.load(std::memory_order_acquire) == 0) {
        start_up_slow();
    }
}

// Holds the calling thread's MKL thread count at one for the life of the
// object and hands the saved setting back on the way out.
class SingleThread {
public:
    SingleThread() : saved_(MKL_Set_Num_Threads_Local(1)) {}
    ~SingleThread() { MKL_Set_Num_Threads_Local(saved_); }
    SingleThread(const SingleThread &) = delete;
    SingleThread &operator=(const SingleThread &) = delete;

private:
    int saved_;
};

// The frame with nothing added. `kernel` makes the one MKL call and, where
// the entry point hands a status back, stores it: both happen before the
// thread count is restored.
template <class Kernel>
inline std::int64_t call_frame(Kernel &&kernel) {
    start_up();
    {
        const SingleThread one;
        kernel();
    }
    return 1;
}

// The frame with an entry point's own work around it. `before` runs after
// start-up and before the thread count is touched: it copies an operand or
// refuses a mode; returning false refuses, and the entry point returns 0 with
// nothing called or written. `after` runs once the thread count is restored.
template <class Before, class Kernel, class After>
inline std::int64_t call_frame(Before &&before, Kernel &&kernel, After &&after) {
    start_up();
    if (!before()) {
        return 0;
    }
    {
        const SingleThread one;
        kernel();
    }
    after();
    return 1;
}

// For the `before` and `after` slots of entry points that use only one.
struct Proceed {
    bool operator()() const { return true; }
};
struct NoPostWork {
    void operator()() const {}
};

// A success flag: exactly 1 when LAPACK's info is 0, else 0.
inline std::uint8_t success_flag(long long info) { return info == 0 ? 1 : 0; }

}  // namespace morvik2mkl

#endif
