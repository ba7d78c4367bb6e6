#include "seam.h"

#include <pthread.h>
#include <time.h>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <thread>

#include <mkl_service.h>

#include "morvik2mkl.h"

extern "C" {
int __real_MKL_Set_Num_Threads_Local(int);
MKL_INT64 __real_MKL_Mem_Stat(int *);
void __real_MKL_Free_Buffers(void);
int __real_MKL_Disable_Fast_MM(void);
int __real_pthread_create(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
int __real_pthread_once(pthread_once_t *, void (*)(void));
int __real_nanosleep(const struct timespec *, struct timespec *);
}

namespace seam {
namespace {

struct ThreadState {
    std::vector<Call> calls;
    bool pretend_threads = false;
    int thread_setting = 1;
    bool pretend_stat = false;
    std::int64_t stat_bytes = 0;
    std::vector<Report> reports;
};
thread_local ThreadState state;

std::atomic<int> create_attempts{0};
std::atomic<int> created{0};
std::atomic<bool> create_fails{false};
std::atomic<int> hold_creation_for{0};
std::atomic<int> start_up_calls{0};

// The watchdogs' log. A thread that runs watchdog_loop because the bridge
// started it has on_watchdog set.
thread_local bool on_watchdog = false;

// A watchdog logs its sleeps outside the bridge's lock, so a test may fork
// while it logs. A child inherits every lock another thread held and every
// allocator in the state it was in (the sanitizers' allocators take no locks
// across a fork), so logging takes no lock and allocates nothing: events go
// to a fixed array in static storage, each into a slot claimed with an
// atomic counter, and waiters sleep on a futex word that every event bumps.
// Nothing here is ever destroyed, as the watchdog runs on while the process
// exits.
constexpr std::size_t log_capacity = std::size_t{1} << 16;
struct Slot {
    std::atomic<bool> written;  // set once the fields below hold the event
    WatchdogEvent::What what;
    long long seconds, nanos;
};
Slot log_slots[log_capacity];
std::atomic<std::size_t> slots_claimed{0};
std::atomic<long long> event_counts[4];
std::atomic<std::uint32_t> event_sequence{0};  // the futex word
static_assert(sizeof event_sequence == sizeof(std::uint32_t) &&
                  std::atomic<std::uint32_t>::is_always_lock_free,
              "the futex word must be a plain 32-bit integer");

long futex(int operation, std::uint32_t value, const timespec *timeout = nullptr) {
    return syscall(SYS_futex, &event_sequence, operation, value, timeout, nullptr, 0);
}

std::atomic<long> watchdog_tid{0};
std::atomic<long long> sleep_override_us{0};
std::atomic<int> sleeps_overridden{0};
std::atomic<int> mem_stat_repeats{1};

void log_event(WatchdogEvent::What what, long long seconds = 0, long long nanos = 0) {
    const std::size_t slot = slots_claimed.fetch_add(1);
    if (slot < log_capacity) {
        Slot &s = log_slots[slot];
        s.what = what;
        s.seconds = seconds;
        s.nanos = nanos;
        s.written.store(true, std::memory_order_release);
    }
    event_counts[what]++;
    event_sequence.fetch_add(1);
    futex(FUTEX_WAKE_PRIVATE, INT_MAX);
}

void *watchdog_under_watch(void *arg) {
    on_watchdog = true;
    watchdog_tid = static_cast<long>(syscall(SYS_gettid));
    return watchdog_loop(arg);
}

// Set on a thread that runs a scripted watchdog.
struct Script {
    const std::vector<std::int64_t> *counts;
    std::size_t cycle = 0;
    WatchdogRun *run;
};
thread_local Script *script = nullptr;

void on_mkl_report(const char *name, const int *position, const int length) {
    state.reports.push_back({std::string(name, static_cast<std::size_t>(length)), *position});
}

// MKL's error handler is process-wide; route it to the reporting thread's log.
const bool handler_installed = [] {
    mkl_set_xerbla(on_mkl_report);
    return true;
}();

}  // namespace

std::vector<Call> &calls() { return state.calls; }

std::size_t count(const std::string &name) {
    std::size_t n = 0;
    for (const Call &c : state.calls) n += c.name == name;
    return n;
}

std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const Call &c : state.calls) out.push_back(c.name);
    return out;
}

void record(const std::string &name, long long arg, long long result) {
    state.calls.push_back({name, arg, result});
}

void reset() {
    (void)handler_installed;
    state = ThreadState{};
}

void pretend_thread_setting(int n) {
    state.pretend_threads = true;
    state.thread_setting = n;
}
int pretended_thread_setting() { return state.thread_setting; }

void pretend_mem_stat(std::int64_t bytes) {
    state.pretend_stat = true;
    state.stat_bytes = bytes;
}

int watchdog_create_attempts() { return create_attempts.load(); }
int watchdogs_created() { return created.load(); }
void fail_pthread_create(bool fail) { create_fails = fail; }
void hold_watchdog_creation_until(int callers) { hold_creation_for = callers; }

std::vector<WatchdogEvent> watchdog_events() {
    // The events written so far, up to the first slot still being written.
    std::vector<WatchdogEvent> out;
    const std::size_t claimed = std::min(slots_claimed.load(), log_capacity);
    for (std::size_t i = 0; i < claimed && log_slots[i].written.load(std::memory_order_acquire);
         ++i)
        out.push_back({log_slots[i].what, log_slots[i].seconds, log_slots[i].nanos});
    return out;
}

long long watchdog_event_count(WatchdogEvent::What what) { return event_counts[what].load(); }

long watchdog_thread_id() { return watchdog_tid.load(); }

bool wait_on_watchdog(const std::function<bool()> &done, std::chrono::milliseconds deadline) {
    using namespace std::chrono;
    const auto until = steady_clock::now() + deadline;
    for (;;) {
        // Read before testing done(): an event after the test changes the
        // word, and the wait below returns at once.
        const std::uint32_t seen = event_sequence.load();
        if (done()) return true;
        const nanoseconds left = until - steady_clock::now();
        if (left <= nanoseconds::zero()) return false;
        const timespec timeout{static_cast<time_t>(duration_cast<seconds>(left).count()),
                               static_cast<long>(left.count() % 1000000000)};
        futex(FUTEX_WAIT_PRIVATE, seen, &timeout);
    }
}

void repeat_watchdog_mem_stat(int times) { mem_stat_repeats = times; }

void set_watchdog_sleep(std::chrono::microseconds interval, int sleeps) {
    sleep_override_us = interval.count();
    sleeps_overridden = sleeps;
}

// The interval a watchdog's sleep is given instead of what it asked for, in
// microseconds, or 0.
long long take_sleep_override() {
    int left = sleeps_overridden.load();
    while (left != 0 && !sleeps_overridden.compare_exchange_weak(left, left < 0 ? left : left - 1)) {
    }
    return left != 0 ? sleep_override_us.load() : 0;
}

std::vector<Report> &mkl_reports() { return state.reports; }

WatchdogRun run_watchdog(const std::vector<std::int64_t> &byte_counts) {
    WatchdogRun run;
    Script s{&byte_counts, 0, &run};
    pthread_t t;
    __real_pthread_create(
        &t, nullptr,
        [](void *p) -> void * {
            script = static_cast<Script *>(p);
            return watchdog_loop(nullptr);
        },
        &s);
    pthread_join(t, nullptr);
    return run;
}

}  // namespace seam

using seam::script;
using seam::state;

extern "C" {

int __wrap_MKL_Set_Num_Threads_Local(int n) {
    int previous;
    if (state.pretend_threads) {
        previous = state.thread_setting;
        state.thread_setting = n;
    } else {
        previous = __real_MKL_Set_Num_Threads_Local(n);
    }
    seam::record("set_threads", n, previous);
    return previous;
}

MKL_INT64 __wrap_MKL_Mem_Stat(int *buffers) {
    if (script) {
        if (!buffers) script->run->buffer_count_pointer_given = false;
        const std::int64_t bytes = (*script->counts)[script->cycle++];
        script->run->freed.push_back(false);
        return bytes;
    }
    if (seam::on_watchdog) {
        MKL_INT64 bytes = __real_MKL_Mem_Stat(buffers);
        for (int i = 1; i < seam::mem_stat_repeats.load(); ++i) bytes = __real_MKL_Mem_Stat(buffers);
        seam::log_event(seam::WatchdogEvent::mem_stat);
        return bytes;
    }
    seam::record("mem_stat");
    if (state.pretend_stat) {
        if (buffers) *buffers = 0;
        return state.stat_bytes;
    }
    return __real_MKL_Mem_Stat(buffers);
}

void __wrap_MKL_Free_Buffers(void) {
    if (script) {
        script->run->freed.back() = true;
        return;
    }
    if (seam::on_watchdog) {
        __real_MKL_Free_Buffers();
        seam::log_event(seam::WatchdogEvent::free_buffers);
        return;
    }
    seam::record("free_buffers");
    __real_MKL_Free_Buffers();
}

int __wrap_MKL_Disable_Fast_MM(void) {
    const int r = __real_MKL_Disable_Fast_MM();
    seam::record("disable_fast_mm", 0, r);
    return r;
}

int __wrap_pthread_once(pthread_once_t *control, void (*routine)(void)) {
    if (routine == posix_watchdog_primer) {
        seam::record("start_up");
        seam::start_up_calls++;
    }
    return __real_pthread_once(control, routine);
}

int __wrap_pthread_create(pthread_t *thread, const pthread_attr_t *attr,
                          void *(*start)(void *), void *arg) {
    if (start != watchdog_loop) return __real_pthread_create(thread, attr, start, arg);
    seam::record("pthread_create");
    seam::create_attempts++;
    if (const int callers = seam::hold_creation_for.exchange(0)) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (seam::start_up_calls.load() < callers && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
    }
    if (seam::create_fails) return EAGAIN;
    const int r = __real_pthread_create(thread, attr, seam::watchdog_under_watch, arg);
    if (r == 0) seam::created++;
    return r;
}

int __wrap_nanosleep(const struct timespec *request, struct timespec *remaining) {
    if (script) {
        if (script->cycle == script->counts->size()) pthread_exit(nullptr);
        script->run->sleep_seconds.push_back(request->tv_sec);
        script->run->sleep_nanos.push_back(request->tv_nsec);
        return 0;
    }
    if (!seam::on_watchdog) return __real_nanosleep(request, remaining);
    seam::log_event(seam::WatchdogEvent::sleep_begun, request->tv_sec, request->tv_nsec);
    int r;
    if (const long long us = seam::take_sleep_override()) {
        const timespec shorter{static_cast<time_t>(us / 1000000),
                               static_cast<long>(us % 1000000 * 1000)};
        r = __real_nanosleep(&shorter, remaining);
    } else {
        r = __real_nanosleep(request, remaining);
    }
    const int error = errno;
    if (r != 0 && error == EINTR) seam::log_event(seam::WatchdogEvent::sleep_cut_short);
    errno = error;
    return r;
}

}  // extern "C"
