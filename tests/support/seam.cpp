#include "seam.h"

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <chrono>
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
std::atomic<int> create_delay_ms{0};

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
void delay_pthread_create_ms(int ms) { create_delay_ms = ms; }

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
    seam::record("free_buffers");
    __real_MKL_Free_Buffers();
}

int __wrap_MKL_Disable_Fast_MM(void) {
    const int r = __real_MKL_Disable_Fast_MM();
    seam::record("disable_fast_mm", 0, r);
    return r;
}

int __wrap_pthread_once(pthread_once_t *control, void (*routine)(void)) {
    if (routine == posix_watchdog_primer) seam::record("start_up");
    return __real_pthread_once(control, routine);
}

int __wrap_pthread_create(pthread_t *thread, const pthread_attr_t *attr,
                          void *(*start)(void *), void *arg) {
    if (start != watchdog_loop) return __real_pthread_create(thread, attr, start, arg);
    seam::record("pthread_create");
    seam::create_attempts++;
    if (const int ms = seam::create_delay_ms.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
    if (seam::create_fails) return EAGAIN;
    const int r = __real_pthread_create(thread, attr, start, arg);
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
    return __real_nanosleep(request, remaining);
}

}  // extern "C"
