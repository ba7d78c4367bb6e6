// Faults injected through the test seam: the watchdog thread cannot be
// created, the watchdog's sleep is cut short by a signal, MKL cannot
// allocate memory, and signals land on host threads in the middle of calls.
// Each entry point must return as it promises and leave the host's operands
// as it promises.
#include <gtest/gtest.h>

#include <i_malloc.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include <mkl_lapacke.h>
#include <mkl_service.h>

#include "frame.h"
#include "fresh_process.h"
#include "harness.h"
#include "morvik2mkl.h"
#include "observe.h"
#include "pool.h"
#include "seam.h"
#include "support.h"

namespace {

using namespace rel;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// Every entry point, a few calls each: all must be served and right.
void every_entry_point_works(std::uint64_t seed) {
    for (Job &job : make_jobs(Library::linked(), 3, 12, seed)) {
        Call after;
        EXPECT_EQ(call_and_check(*job.entry, job.fn, job.before, after), "");
    }
}

TEST(Faults, WatchdogThreadCannotBeCreated) {
    IN_FRESH_PROCESS({
        seam::fail_pthread_create(true);
        every_entry_point_works(1);
        EXPECT_EQ(morvik2mkl::morvik2mkl_initialized.load(), 1);
        EXPECT_EQ(seam::watchdog_create_attempts(), 1);
        EXPECT_EQ(seam::watchdogs_created(), 0);
        EXPECT_EQ(thread_ids().size(), 1u);
        EXPECT_GE(_morvik2mkl_memstat(), 0);

        // Nothing tries again, and with no watchdog nothing frees the pool.
        seam::fail_pthread_create(false);
        every_entry_point_works(2);
        _morvik2mkl_init();
        EXPECT_EQ(seam::watchdog_create_attempts(), 1);
        ASSERT_EQ(drive_pool(1900), 0);
        EXPECT_GT(_morvik2mkl_memstat(), watchdog_limit);
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        EXPECT_GT(_morvik2mkl_memstat(), watchdog_limit);
        std::printf("faults: pthread_create failed for the watchdog; %d calls served\n",
                    2 * 3 * static_cast<int>(entry_points().size()));
    });
}

// Polls MKL's statistic until it is at most the limit; the time it took, or
// a negative number when it did not happen within `limit` seconds.
double seconds_until_freed(double limit) {
    const auto start = Clock::now();
    while (seconds_since(start) < limit) {
        if (_morvik2mkl_memstat() <= watchdog_limit) return seconds_since(start);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return -1;
}

// What drive_pool does, straight through LAPACKE: one row-major Cholesky
// factorization, whose copy of the matrix leaves a buffer of its size in
// MKL's pool. Returns LAPACK's info.
lapack_int fill_pool_without_the_bridge(std::int64_t n) {
    std::vector<double> a(static_cast<std::size_t>(n * n), 0.001);
    for (std::int64_t i = 0; i < n; ++i) a[i * n + i] = static_cast<double>(n);
    return LAPACKE_dpotrf(LAPACK_ROW_MAJOR, 'L', n, a.data(), n);
}

TEST(Faults, WatchdogSleepCutShortBySignal) {
    IN_FRESH_PROCESS({
        struct sigaction quiet = {};
        quiet.sa_handler = [](int) {};
        sigemptyset(&quiet.sa_mask);
        sigaction(SIGUSR1, &quiet, nullptr);  // no SA_RESTART: nanosleep returns early

        // The pool is over the limit before the watchdog starts its first
        // one-second sleep: filled by MKL itself, since any entry point
        // would start the bridge.
        ASSERT_EQ(fill_pool_without_the_bridge(1900), 0);
        const auto others = thread_ids();
        const auto started = Clock::now();
        _morvik2mkl_init();
        auto now = thread_ids();
        ASSERT_EQ(now.size(), others.size() + 1);
        std::string watchdog;
        for (const auto &id : now)
            if (std::find(others.begin(), others.end(), id) == others.end()) watchdog = id;
        ASSERT_GT(_morvik2mkl_memstat(), watchdog_limit);

        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        syscall(SYS_tgkill, getpid(), std::stoi(watchdog), SIGUSR1);
        const double interrupted_at = seconds_since(started);
        // That cycle's check runs at once: well before the second is up.
        const double first = seconds_until_freed(2.5);
        ASSERT_GE(first, 0) << "the watchdog never freed the pool";
        EXPECT_LT(interrupted_at + first, 0.8)
            << "freed " << first << " s after the signal, " << interrupted_at + first
            << " s after start-up: the sleep was not cut short";

        // The next cycle sleeps a full interval again.
        const auto freed = Clock::now();
        ASSERT_EQ(drive_pool(1900), 0);
        ASSERT_GT(_morvik2mkl_memstat(), watchdog_limit);
        const double regrown_at = seconds_since(freed);
        const double second = seconds_until_freed(3.0);
        ASSERT_GE(second, 0) << "the watchdog stopped freeing the pool";
        EXPECT_GE(regrown_at + second, 0.7) << "the next cycle did not sleep its interval";
        std::printf("faults: watchdog sleep interrupted %.3f s after start-up, pool freed %.3f s "
                    "later; next free after %.3f s\n",
                    interrupted_at, first, regrown_at + second);
    });
}

// MKL's memory functions, steered: the n-th allocation (counted from 1)
// fails, or every one from then on.
std::atomic<long> allocations{0};
std::atomic<long> fail_at{0};
std::atomic<bool> fail_after{false};
std::atomic<long> failed{0};

bool fail_this_one() {
    const long n = ++allocations;
    const long at = fail_at.load();
    if (at == 0 || n < at || (n > at && !fail_after.load())) return false;
    ++failed;
    return true;
}
void *steered_malloc(std::size_t size) { return fail_this_one() ? nullptr : std::malloc(size); }
void *steered_calloc(std::size_t n, std::size_t size) {
    return fail_this_one() ? nullptr : std::calloc(n, size);
}
void *steered_realloc(void *p, std::size_t size) {
    return fail_this_one() ? nullptr : std::realloc(p, size);
}

TEST(Faults, MklCannotAllocate) {
    i_malloc = steered_malloc;
    i_calloc = steered_calloc;
    i_realloc = steered_realloc;
    long calls = 0, faults = 0;
    // Sizes large enough for MKL to take buffers from its memory manager.
    for (Job &job : make_jobs(Library::linked(), 3, 300 / sanitizer_slowdown, 3)) {
        // How many allocations the call makes with MKL's pool empty.
        MKL_Free_Buffers();
        allocations = 0;
        fail_at = 0;
        job.run();
        const long made = allocations.load();
        // Fail each of them in turn, then all of them. A call that allocates
        // as it iterates (the Schur and bidiagonal singular value steps with
        // vectors: thousands of times) has a spread of them failed instead,
        // the first and the last among them.
        const long step = std::max(1L, made / 32);
        const auto next = [&](long at) { return at >= made ? at + 1 : std::min(at + step, made); };
        for (long at = 1; at <= made + 1; at = next(at)) {
            MKL_Free_Buffers();
            allocations = 0;
            failed = 0;
            fail_at = std::min(at, made == 0 ? 1 : made);
            fail_after = at == made + 1;
            Call after;
            const Observed seen = observe_call(*job.entry, job.fn, job.before, after);
            EXPECT_EQ(check_call(*job.entry, job.before, after, seen, failed > 0), "")
                << describe(*job.entry, job.before.knobs) << ": allocation " << at << " of "
                << made << (fail_after ? " and every later one" : "") << " failed";
            fail_at = 0;
            ++calls;
            faults += failed.load();
        }
    }
    i_malloc = std::malloc;
    i_calloc = std::calloc;
    i_realloc = std::realloc;
    EXPECT_GT(faults, 0) << "no call of the table made MKL allocate";
    std::printf("faults: %ld of MKL's allocations failed over %ld calls\n", faults, calls);
}

TEST(Faults, SignalsLandingDuringCalls) {
    struct sigaction quiet = {};
    quiet.sa_handler = [](int) {};
    sigemptyset(&quiet.sa_mask);
    quiet.sa_flags = SA_RESTART;
    sigaction(SIGUSR2, &quiet, nullptr);

    std::vector<Job> jobs = make_jobs(Library::linked(), 3, 60, 4);
    std::vector<Call> want;
    for (Job &job : jobs) {
        job.run();
        want.push_back(job.work);
    }
    // The worker calls on until a few thousand signals have landed.
    constexpr long signals = 3000;
    std::atomic<bool> stop{false};
    std::atomic<pid_t> tid{0};
    long mismatches = 0, calls = 0;
    std::thread worker([&] {
        tid = static_cast<pid_t>(syscall(SYS_gettid));
        while (!stop.load())
            for (std::size_t j = 0; j < jobs.size(); ++j, ++calls) {
                jobs[j].run();
                mismatches += !jobs[j].work.same_contents(want[j]);
            }
    });
    while (tid.load() == 0) std::this_thread::yield();
    for (long sent = 0; sent < signals; ++sent) {
        syscall(SYS_tgkill, getpid(), tid.load(), SIGUSR2);
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    stop = true;
    worker.join();
    EXPECT_EQ(mismatches, 0);
    std::printf("faults: %ld signals sent to a thread during %ld calls\n", signals, calls);
}

}  // namespace
