// Allocations per call, bridge against direct. This program interposes the
// C library's allocation functions (and mmap): the shipped library and the
// MKL linked in here both reach them through this program's definitions,
// which count the calls made on the counting thread. Both copies of MKL run
// with their buffer reuse turned off, so that every buffer MKL takes is a
// fresh allocation on either side alike, whatever each pool held before. An
// allocation of the bridge's own then shows as a difference between the two
// sides.
//
// The shipped library's watchdog is the one thing that sets the two copies
// of MKL apart on purpose: once a second it frees its copy's buffers when MKL
// holds more than its limit, and a free that falls inside a call (or between
// calls, of buffers MKL keeps for the thread) makes MKL allocate them again.
// That is the watchdog's work, timed on its own by the timing program, not an
// allocation of the entry point. So this program also interposes nanosleep,
// which the watchdog calls between its checks: from start-up to the end of
// the program the watchdog's sleep goes on, and every check it would have
// made is counted as held instead. The shipped library runs unchanged; only its
// watchdog does not act here, so its copy of MKL keeps its buffers as the
// direct copy does. It prints a Markdown table.
#include <dlfcn.h>
#include <errno.h>
#include <link.h>
#include <mkl_service.h>
#include <sys/mman.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "harness.h"

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *__libc_memalign(size_t, size_t);
}

namespace {

thread_local bool counting = false;
thread_local long allocations = 0;

inline void *counted(void *p) {
    if (counting) ++allocations;
    return p;
}

// Allocations made by `f` on this thread.
template <class F>
long count(F f) {
    allocations = 0;
    counting = true;
    f();
    counting = false;
    return allocations;
}

using mmap_fn = void *(void *, size_t, int, int, int, off_t);
using nanosleep_fn = int(const timespec *, timespec *);

// Holds the watchdog's checks off: its sleep between two checks never
// returns, and each interval slept through counts as a check held.
class WatchdogHold {
public:
    // The watchdog's code in the shipped library: its sleeps are the calls
    // of nanosleep that return into it.
    void watch(void *watchdog_loop) { loop_.store(watchdog_loop); }
    bool from_watchdog(void *return_address) const {
        void *const loop = loop_.load();
        Dl_info info;
        void *entry = nullptr;
        if (loop == nullptr ||
            dladdr1(return_address, &info, &entry, RTLD_DL_SYMENT) == 0 ||
            entry == nullptr || info.dli_saddr != loop) {
            return false;
        }
        const auto size = static_cast<const ElfW(Sym) *>(entry)->st_size;
        return reinterpret_cast<uintptr_t>(return_address) <
               reinterpret_cast<uintptr_t>(loop) + size;
    }

    // The watchdog's sleep.
    [[noreturn]] void sleep(nanosleep_fn *next, const timespec *interval, timespec *left) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            seen_ = true;
        }
        seen_changed_.notify_all();
        for (;;) {
            next(interval, left);
            const std::lock_guard<std::mutex> lock(mutex_);
            ++checks_held_;
        }
    }

    // Whether the watchdog has reached its sleep within `limit` (a thread
    // that never started, or a sleep that does not come through here, is
    // not held).
    bool seen_within(std::chrono::seconds limit) {
        std::unique_lock<std::mutex> lock(mutex_);
        return seen_changed_.wait_for(lock, limit, [&] { return seen_; });
    }
    long checks_held() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return checks_held_;
    }

private:
    std::atomic<void *> loop_{nullptr};
    std::mutex mutex_;
    std::condition_variable seen_changed_;
    bool seen_ = false;
    long checks_held_ = 0;
};

WatchdogHold &watchdog_hold() {
    static WatchdogHold hold;
    return hold;
}

// Calls counted after the first: many at tiny sizes, a few at large ones.
long warm_calls(std::int64_t n) { return n <= 16 ? 100 : 2; }

}  // namespace

extern "C" {
void *malloc(size_t size) { return counted(__libc_malloc(size)); }
void *calloc(size_t n, size_t size) { return counted(__libc_calloc(n, size)); }
void *realloc(void *p, size_t size) { return counted(__libc_realloc(p, size)); }
void *memalign(size_t alignment, size_t size) {
    return counted(__libc_memalign(alignment, size));
}
void *aligned_alloc(size_t alignment, size_t size) {
    return counted(__libc_memalign(alignment, size));
}
void *valloc(size_t size) { return counted(__libc_memalign(4096, size)); }
void *pvalloc(size_t size) { return counted(__libc_memalign(4096, (size + 4095) & ~size_t{4095})); }
int posix_memalign(void **out, size_t alignment, size_t size) {
    if (alignment % sizeof(void *) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
    void *p = counted(__libc_memalign(alignment, size));
    if (p == nullptr) return ENOMEM;
    *out = p;
    return 0;
}
void *mmap(void *addr, size_t length, int prot, int flags, int fd, off_t offset) {
    static mmap_fn *const next = reinterpret_cast<mmap_fn *>(dlsym(RTLD_NEXT, "mmap"));
    return counted(next(addr, length, prot, flags, fd, offset));
}
int nanosleep(const timespec *interval, timespec *left) {
    static nanosleep_fn *const next =
        reinterpret_cast<nanosleep_fn *>(dlsym(RTLD_NEXT, "nanosleep"));
    WatchdogHold &hold = watchdog_hold();
    if (hold.from_watchdog(__builtin_return_address(0))) hold.sleep(next, interval, left);
    return next(interval, left);
}
}

int main() {
    WatchdogHold &hold = watchdog_hold();
    hold.watch(bench::bridge_address("watchdog_loop"));
    // Start-up happens once per process, on the first call of any entry point.
    const auto init = reinterpret_cast<void (*)()>(bench::bridge_address("_morvik2mkl_init"));
    const long start_up = count(init);
    if (!hold.seen_within(std::chrono::seconds(10))) {
        std::fprintf(stderr, "the watchdog's sleep did not come through this program's "
                             "nanosleep: its checks cannot be held off\n");
        return 1;
    }
    const auto disable_fast_mm = reinterpret_cast<int64_t (*)()>(
        bench::bridge_address("_morvik2mkl_disable_fast_mm"));
    if (disable_fast_mm() != 1 || MKL_Disable_Fast_MM() != 1) {
        std::fprintf(stderr, "MKL's buffer reuse could not be turned off\n");
        return 1;
    }

    std::printf("| entry point | n | first call: bridge | first call: direct | "
                "per call after: bridge | per call after: direct | bridge's own | "
                "watchdog checks held |\n"
                "|---|---:|---:|---:|---:|---:|---:|---:|\n");
    bool any_own = false;
    for (const bench::Entry &entry : bench::entries()) {
        const std::string name = bench::short_name(entry.name);
        for (std::int64_t n : {entry.tiny, entry.sizes.back()}) {
            const auto instance = bench::make_instance(entry, n);
            if (!instance) {
                std::printf("| %s | %lld | absent | | | | | |\n", name.c_str(),
                            static_cast<long long>(n));
                break;
            }
            bench::Calls &calls = *instance->calls;
            long first[2], after[2];
            const long held_before = hold.checks_held();
            for (bench::Side side : {bench::Side::bridge, bench::Side::direct}) {
                const int s = static_cast<int>(side);
                instance->ops->restore();
                first[s] = count([&] { calls.call(side); });
                after[s] = count([&] { calls.run(side, warm_calls(n)); });
            }
            const long own = (first[0] - first[1]) + (after[0] - after[1]);
            any_own = any_own || own != 0;
            std::printf("| %s | %lld | %ld | %ld | %.2f | %.2f | %ld | %ld |\n", name.c_str(),
                        static_cast<long long>(n), first[0], first[1],
                        static_cast<double>(after[0]) / warm_calls(n),
                        static_cast<double>(after[1]) / warm_calls(n), own,
                        hold.checks_held() - held_before);
        }
    }
    std::printf("\nStart-up (first call of the process, the watchdog thread created): "
                "%ld allocation(s).\nThe watchdog's checks held off from start-up to the end "
                "of the count: %ld.\n%s\n",
                start_up, hold.checks_held(),
                any_own ? "The bridge ADDS allocations of its own (see the column \"bridge's "
                          "own\")."
                        : "The bridge adds no allocation of its own on any path measured.");
    return 0;
}
