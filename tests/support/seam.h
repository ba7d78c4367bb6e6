// The test seam: the unit tests link the bridge's own objects with static
// MKL and -Wl,--wrap doubles for the service and pthread calls the bridge
// makes, so every such call can be observed (and some steered) without
// touching the shipped library. Family tests may wrap their kernel routine
// too and record it here, to see where it falls among the service calls.
#ifndef MORVIK2MKL_TESTS_SEAM_H
#define MORVIK2MKL_TESTS_SEAM_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace seam {

// One call that the code under test made on the current thread.
struct Call {
    std::string name;  // "set_threads", "mem_stat", "free_buffers",
                       // "disable_fast_mm", "start_up" (pthread_once with the
                       // primer), "pthread_create", or a kernel's name
    long long arg = 0;     // set_threads: the requested count
    long long result = 0;  // set_threads: the previous setting returned
};

// This thread's calls, in order, since the last reset().
std::vector<Call> &calls();
std::size_t count(const std::string &name);
std::vector<std::string> names();
void record(const std::string &name, long long arg = 0, long long result = 0);

// Clears this thread's calls and anything this thread armed below.
void reset();

// From now on MKL_Set_Num_Threads_Local behaves, for this thread, as if the
// thread's setting were `n`: it returns the pretended setting and stores the
// new one (MKL's sequential build itself always answers 1).
void pretend_thread_setting(int n);
int pretended_thread_setting();

// MKL_Mem_Stat on this thread returns `bytes` instead of asking MKL.
void pretend_mem_stat(std::int64_t bytes);

// pthread_create: how often it was asked for the watchdog, how many watchdog
// threads it made, and steering for the next calls (process-wide).
int watchdog_create_attempts();
int watchdogs_created();
void fail_pthread_create(bool fail);
// The next pthread_create for a watchdog waits until `callers` calls of
// pthread_once with the primer have been made in this process (or a minute
// has passed), so that many first callers are sure to meet in the one-time
// control.
void hold_watchdog_creation_until(int callers);

// What the watchdog threads that the bridge starts do, logged process-wide
// (the first 2^16 events; the counts go on), so a test can wait on the
// event it means. Logging takes no lock and allocates nothing, so a test may
// fork whatever the watchdog is doing outside the bridge's lock.
struct WatchdogEvent {
    enum What { sleep_begun, sleep_cut_short, mem_stat, free_buffers } what;
    long long seconds = 0, nanos = 0;  // sleep_begun: the interval asked for
};
std::vector<WatchdogEvent> watchdog_events();
long long watchdog_event_count(WatchdogEvent::What what);
// The kernel thread id of the latest watchdog, 0 before one runs.
long watchdog_thread_id();
// Waits until done() holds, testing it now and after each event the
// watchdog logs; false when `deadline` passes first.
bool wait_on_watchdog(const std::function<bool()> &done, std::chrono::milliseconds deadline);
// The next `sleeps` sleeps of the watchdogs (all of them, when negative)
// last `interval` whatever they ask for (the log keeps what they asked for).
void set_watchdog_sleep(std::chrono::microseconds interval, int sleeps = -1);
// Each MKL_Mem_Stat call of a watchdog asks MKL `times` times in a row, so
// that the watchdog spends most of its time inside MKL (1: once, as called).
void repeat_watchdog_mem_stat(int times);

// Runs watchdog_loop on a thread of its own against scripted byte counts from
// MKL_Mem_Stat, one per cycle; the thread ends when the script is used up.
struct WatchdogRun {
    std::vector<bool> freed;              // per cycle: MKL_Free_Buffers called
    std::vector<long long> sleep_seconds;  // per cycle: interval asked for
    std::vector<long long> sleep_nanos;
    bool buffer_count_pointer_given = true;
};
WatchdogRun run_watchdog(const std::vector<std::int64_t> &byte_counts);

// MKL's error handler: the routine and argument position of each report made
// on this thread since the last reset().
struct Report {
    std::string routine;
    int position;
};
std::vector<Report> &mkl_reports();

}  // namespace seam

#endif
