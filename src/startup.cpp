// Lazy start-up, the memory watchdog thread and the two memory controls.
#include <pthread.h>
#include <time.h>

#include <cstdint>

#include "frame.h"
#include "morvik2mkl.h"

namespace morvik2mkl {

std::atomic<std::int64_t> morvik2mkl_initialized{0};

namespace {

pthread_once_t watchdog_once_control = PTHREAD_ONCE_INIT;
pthread_t watchdog_thread;

// MKL's cached buffers are freed once it holds more than this many bytes.
constexpr std::int64_t watchdog_limit_bytes = 24999999;
constexpr timespec watchdog_interval{1, 0};

// MKL's memory functions take a lock of MKL's own. A child forked while the
// watchdog held it would inherit it held, with no thread left to release it,
// and hang in its first MKL call that takes buffers. So the watchdog makes
// its MKL calls under this lock, and a forking thread takes it across the
// fork: a fork waits for at most one watchdog check, and no child starts
// inside one.
pthread_mutex_t watchdog_in_mkl = PTHREAD_MUTEX_INITIALIZER;
pthread_once_t fork_handlers_once = PTHREAD_ONCE_INIT;

void take_watchdog_lock() { pthread_mutex_lock(&watchdog_in_mkl); }
void release_watchdog_lock() { pthread_mutex_unlock(&watchdog_in_mkl); }
void register_fork_handlers() {
    // In the child the forking thread is the only thread, and it holds the
    // lock; it releases it as the parent does.
    pthread_atfork(take_watchdog_lock, release_watchdog_lock, release_watchdog_lock);
}

}  // namespace

void start_up_slow() {
    pthread_once(&watchdog_once_control, posix_watchdog_primer);
}

}  // namespace morvik2mkl

using morvik2mkl::start_up;

extern "C" {

void _morvik2mkl_init(void) { start_up(); }

void posix_watchdog_primer(void) {
    // A failed start is neither reported nor retried: the entry points work
    // the same without a watchdog.
    pthread_create(&morvik2mkl::watchdog_thread, nullptr, watchdog_loop, nullptr);
    morvik2mkl::morvik2mkl_initialized.store(1, std::memory_order_release);
}

void *watchdog_loop(void *) {
    // Once per process, by the first watchdog, before it first takes the lock.
    pthread_once(&morvik2mkl::fork_handlers_once, morvik2mkl::register_fork_handlers);
    for (;;) {
        nanosleep(&morvik2mkl::watchdog_interval, nullptr);
        morvik2mkl::take_watchdog_lock();
        int buffers = 0;
        const std::int64_t bytes = MKL_Mem_Stat(&buffers);
        if (bytes > morvik2mkl::watchdog_limit_bytes) {
            MKL_Free_Buffers();
        }
        morvik2mkl::release_watchdog_lock();
    }
}

int64_t _morvik2mkl_memstat(void) {
    start_up();
    int buffers = 0;
    return MKL_Mem_Stat(&buffers);
}

int64_t _morvik2mkl_disable_fast_mm(void) {
    start_up();
    return MKL_Disable_Fast_MM();
}

}  // extern "C"
