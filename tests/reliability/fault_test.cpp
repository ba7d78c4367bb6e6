// Faults injected through the test seam: the watchdog thread cannot be
// created, the watchdog's sleep is cut short by a signal, the process forks
// while the watchdog is inside MKL, MKL cannot allocate memory, and signals
// land on host threads in the middle of calls.
// Each entry point must return as it promises and leave the host's operands
// as it promises.
#include <gtest/gtest.h>

#include <i_malloc.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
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

        // Nothing tries again, and with no watchdog nothing checks or frees
        // the pool: no thread besides this one, no watchdog event ever.
        seam::fail_pthread_create(false);
        every_entry_point_works(2);
        _morvik2mkl_init();
        EXPECT_EQ(seam::watchdog_create_attempts(), 1);
        ASSERT_EQ(drive_pool(1900), 0);
        EXPECT_GT(_morvik2mkl_memstat(), watchdog_limit);
        EXPECT_EQ(thread_ids().size(), 1u);
        for (auto what : {seam::WatchdogEvent::sleep_begun, seam::WatchdogEvent::mem_stat})
            EXPECT_EQ(seam::watchdog_event_count(what), 0);
        std::printf("faults: pthread_create failed for the watchdog; %d calls served\n",
                    2 * 3 * static_cast<int>(entry_points().size()));
    });
}

// What drive_pool does, straight through LAPACKE: one row-major Cholesky
// factorization, whose copy of the matrix leaves a buffer of its size in
// MKL's pool. Returns LAPACK's info.
lapack_int fill_pool_without_the_bridge(std::int64_t n) {
    std::vector<double> a(static_cast<std::size_t>(n * n), 0.001);
    for (std::int64_t i = 0; i < n; ++i) a[i * n + i] = static_cast<double>(n);
    return LAPACKE_dpotrf(LAPACK_ROW_MAJOR, 'L', n, a.data(), n);
}

using Event = seam::WatchdogEvent;
// Deadlines for events that come within a second or two on a quiet machine,
// generous enough for a sanitizer build on a loaded one.
constexpr std::chrono::milliseconds event_deadline(60000);

bool pool_under_limit() { return _morvik2mkl_memstat() <= watchdog_limit; }

TEST(Faults, WatchdogSleepCutShortBySignal) {
    IN_FRESH_PROCESS({
        struct sigaction quiet = {};
        quiet.sa_handler = [](int) {};
        sigemptyset(&quiet.sa_mask);
        sigaction(SIGUSR1, &quiet, nullptr);  // no SA_RESTART: nanosleep returns early

        // The pool is over the limit before the watchdog starts: filled by
        // MKL itself, since any entry point would start the bridge.
        ASSERT_EQ(fill_pool_without_the_bridge(1900), 0);
        // Only the signal ends the first sleep: it lasts an hour otherwise.
        seam::set_watchdog_sleep(std::chrono::hours(1), 1);
        const auto started = Clock::now();
        _morvik2mkl_init();
        ASSERT_GT(_morvik2mkl_memstat(), watchdog_limit);
        const auto count = [](Event::What what) { return seam::watchdog_event_count(what); };
        ASSERT_TRUE(seam::wait_on_watchdog([&] { return count(Event::sleep_begun) == 1; },
                                           event_deadline))
            << "the watchdog never began its first sleep";

        // A signal that lands just before the sleep's system call is taken
        // does not cut it short; send again until one does.
        double interrupted_at = 0;
        const auto give_up = Clock::now() + event_deadline;
        while (count(Event::sleep_cut_short) == 0 && Clock::now() < give_up) {
            syscall(SYS_tgkill, getpid(), seam::watchdog_thread_id(), SIGUSR1);
            interrupted_at = seconds_since(started);
            seam::wait_on_watchdog([&] { return count(Event::sleep_cut_short) > 0; },
                                   std::chrono::milliseconds(100));
        }
        ASSERT_EQ(count(Event::sleep_cut_short), 1) << "no signal cut the first sleep short";
        ASSERT_TRUE(seam::wait_on_watchdog([&] { return count(Event::sleep_begun) == 2; },
                                           event_deadline));
        const double freed_at = seconds_since(started);

        // That cycle's check ran at once, without sleeping the rest of the
        // interval, and freed the pool; the next cycle asked for a full
        // interval again.
        std::vector<Event> log = seam::watchdog_events();
        ASSERT_GE(log.size(), 5u);
        log.resize(5);
        std::vector<Event::What> whats;
        for (const Event &e : log) whats.push_back(e.what);
        EXPECT_EQ(whats, (std::vector<Event::What>{Event::sleep_begun, Event::sleep_cut_short,
                                                   Event::mem_stat, Event::free_buffers,
                                                   Event::sleep_begun}));
        for (const Event &e : log) {
            if (e.what != Event::sleep_begun) continue;
            EXPECT_EQ(e.seconds, 1);
            EXPECT_EQ(e.nanos, 0);
        }
        EXPECT_TRUE(pool_under_limit());

        // The watchdog goes on: a pool grown over the limit again is freed.
        ASSERT_EQ(drive_pool(1900), 0);
        const auto regrown = Clock::now();
        EXPECT_TRUE(seam::wait_on_watchdog(pool_under_limit, event_deadline))
            << "the watchdog stopped freeing the pool";
        std::printf("faults: watchdog sleep interrupted %.3f s after start-up, pool freed by "
                    "%.3f s; regrown pool freed %.3f s later\n",
                    interrupted_at, freed_at, seconds_since(regrown));
    });
}

// MKL's memory functions take a lock of MKL's own. A child forked while the
// watchdog is inside one of them must not inherit that lock held, or its
// first MKL call that takes buffers never returns. Here the watchdog sleeps
// 50 microseconds instead of a second, and asks MKL a hundred times in each
// check, so that it spends most of its time inside MKL and fork after fork
// would meet it there (without the bridge's guard, about two children in
// three hang); each child makes one call that takes buffers, under an alarm.
void fork_while_the_watchdog_checks() {
    seam::set_watchdog_sleep(std::chrono::microseconds(50));
    seam::repeat_watchdog_mem_stat(100);
    _morvik2mkl_init();
    const auto checks = [] { return seam::watchdog_event_count(Event::mem_stat); };
    ASSERT_TRUE(seam::wait_on_watchdog([&] { return checks() > 0; }, event_deadline));

    constexpr int forks = 300;
    constexpr unsigned child_alarm_seconds = 30;  // a child alive then hangs
    const long long checks_before = checks();
    int made = 0, hung = 0, broken = 0;
    // A few hung children are enough to tell; each costs the alarm's time.
    for (; made < forks && hung < 3; ++made) {
        std::fflush(nullptr);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            alarm(child_alarm_seconds);  // SIGALRM's default action ends the child
            _exit(drive_pool(200) == 0 ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) {
            ++hung;
        } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            ++broken;
        }
    }
    const long long checks_during = checks() - checks_before;
    EXPECT_EQ(hung, 0) << hung << " of " << made << " children hung";
    EXPECT_EQ(broken, 0) << broken << " of " << made << " children failed";
    EXPECT_GT(checks_during, forks) << "the watchdog hardly ran while the parent forked";

    // The parent's watchdog goes on freeing the pool.
    seam::set_watchdog_sleep(std::chrono::microseconds(0));
    ASSERT_EQ(drive_pool(1900), 0);
    EXPECT_TRUE(seam::wait_on_watchdog(pool_under_limit, event_deadline))
        << "the watchdog stopped freeing the pool";
    std::printf("faults: %d forks while the watchdog made %lld checks; %d children hung, "
                "%d failed\n",
                made, checks_during, hung, broken);
}

TEST(Faults, ForkWhileTheWatchdogIsInMkl) { IN_FRESH_PROCESS(fork_while_the_watchdog_checks()); }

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
