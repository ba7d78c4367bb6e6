// Sixteen host threads call every entry point in the table at once, each on
// its own operands, round after round; every result must be bit for bit the
// result of the same call made on one thread alone. Meanwhile a thread reads
// MKL's memory statistic, large row-major LAPACK calls push MKL's buffer
// pool over the watchdog's limit, and the watchdog must bring it back down
// while the threads (and their buffers) are still alive. Every thread keeps
// its own MKL thread-count setting across each call.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "frame.h"
#include "harness.h"
#include "morvik2mkl.h"
#include "pool.h"
#include "seam.h"
#include "support.h"

namespace {

using namespace rel;

constexpr int threads = 16;
constexpr int phases = 3;
const int rounds_per_phase = 48 / sanitizer_slowdown;
constexpr int pool_every = 8;  // rounds between two pool-driving calls
constexpr std::int64_t pool_order = 700;
// One Cholesky factorization of this order leaves more than the watchdog's
// limit in MKL's pool by itself (about 32 MB).
constexpr std::int64_t pause_order = 1900;

struct Worker {
    int setting = 0;  // the MKL thread count this thread pretends to have
    std::vector<Job> jobs;
    std::vector<Call> first;  // the outputs of each job's first run
    std::vector<std::int64_t> first_result;
    long long calls = 0;
    long long mismatches = 0;
    std::string first_problem;

    void note(const std::string &problem) {
        if (mismatches++ == 0) first_problem = problem;
    }

    void run_round(bool first_round, int offset) {
        for (std::size_t n = 0; n < jobs.size(); ++n) {
            Job &job = jobs[(n + offset) % jobs.size()];
            const std::size_t j = &job - jobs.data();
            seam::calls().clear();
            const std::int64_t result = job.run();
            ++calls;
            // The first calls also record the start-up; only the thread-count
            // calls matter here.
            std::vector<seam::Call> c;
            for (const seam::Call &call : seam::calls())
                if (call.name == "set_threads") c.push_back(call);
            const bool frame = job.entry->thread_count_calls() == 2;
            if (seam::pretended_thread_setting() != setting ||
                c.size() != static_cast<std::size_t>(job.entry->thread_count_calls()) ||
                (frame && (c[0].arg != 1 || c[0].result != setting || c[1].arg != setting)))
                note(std::string(job.entry->symbol) + " disturbed the thread-count setting");
            if (first_round) {
                first[j] = job.work;
                first_result[j] = result;
            } else if (result != first_result[j] || !job.work.same_contents(first[j])) {
                note(describe(*job.entry, job.work.knobs) + " gave a different result");
            }
        }
    }
};

TEST(Concurrency, SixteenThreadsCallEveryEntryPointBitForBit) {
    // Small calls of every entry point, and one larger of each.
    std::vector<Job> jobs = make_jobs(Library::linked(), 4, 24, 101);
    for (Job &j : make_jobs(Library::linked(), 1, 160, 202)) jobs.push_back(std::move(j));

    std::vector<Worker> workers(threads);
    for (int t = 0; t < threads; ++t) {
        workers[t].setting = t + 2;
        workers[t].jobs = jobs;
        workers[t].first.resize(jobs.size());
        workers[t].first_result.resize(jobs.size());
    }

    // The workers' first calls start the bridge together.
    EXPECT_EQ(morvik2mkl::morvik2mkl_initialized.load(), 0);
    Barrier start(threads + 1), phase_done(threads + 1), phase_go(threads + 1);
    std::atomic<bool> stop{false};
    std::atomic<std::int64_t> pool_peak{0};
    std::atomic<long long> memstat_calls{0};
    std::atomic<int> pool_info_bad{0};

    std::thread statistic([&] {
        start.wait();
        bool asked_fast_mm = false;
        while (!stop.load()) {
            const std::int64_t bytes = _morvik2mkl_memstat();
            ++memstat_calls;
            std::int64_t peak = pool_peak.load();
            while (bytes > peak && !pool_peak.compare_exchange_weak(peak, bytes)) {
            }
            // Once MKL has allocated, its memory settings are fixed: turning
            // buffer reuse off must change nothing.
            if (bytes > 0 && !asked_fast_mm) {
                asked_fast_mm = true;
                EXPECT_EQ(_morvik2mkl_disable_fast_mm(), 0);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });

    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            Worker &w = workers[t];
            seam::reset();
            seam::pretend_thread_setting(w.setting);
            start.wait();
            for (int phase = 0; phase < phases; ++phase) {
                for (int r = 0; r < rounds_per_phase; ++r) {
                    w.run_round(phase == 0 && r == 0, t + r);
                    if ((r + t) % pool_every == 0 || r == rounds_per_phase - 1) {
                        if (drive_pool(pool_order) != 0) ++pool_info_bad;
                    }
                }
                phase_done.wait();
                phase_go.wait();
            }
        });
    }

    // Between phases the workers wait, alive, with idle buffers: the watchdog
    // alone can free them, at its next check. The pause begins with one
    // more call that grows the pool over the limit, made here, since on a
    // loaded machine the watchdog may already have freed what the workers'
    // last calls left while the slowest worker was finishing.
    int phases_freed = 0;
    std::int64_t largest_at_pause = 0;
    for (int phase = 0; phase < phases; ++phase) {
        phase_done.wait();
        if (drive_pool(pause_order) != 0) ++pool_info_bad;
        const std::int64_t at_pause = _morvik2mkl_memstat();
        largest_at_pause = std::max(largest_at_pause, at_pause);
        // The watchdog checks once a second; the deadline leaves room for a
        // sanitizer build on a loaded machine.
        phases_freed += seam::wait_on_watchdog(
            [] { return _morvik2mkl_memstat() <= watchdog_limit; }, std::chrono::seconds(60));
        phase_go.wait();
    }
    for (auto &t : pool) t.join();
    stop = true;
    statistic.join();

    // The same calls on one thread alone: each thread's results must be
    // these, bit for bit, and these must be right.
    seam::reset();
    long long total_calls = 0;
    for (std::size_t j = 0; j < jobs.size(); ++j) {
        Job &job = jobs[j];
        seam::reset();
        Observed seen;
        seen.result = job.run();
        seen.mkl_reports = static_cast<int>(seam::mkl_reports().size());
        seen.thread_count_calls = static_cast<int>(seam::count("set_threads"));
        EXPECT_EQ(check_call(*job.entry, job.before, job.work, seen), "")
            << describe(*job.entry, job.before.knobs);
        for (const Worker &w : workers) {
            EXPECT_EQ(w.first_result[j], seen.result);
            EXPECT_TRUE(w.first[j].same_contents(job.work))
                << "thread " << w.setting - 2 << ": " << describe(*job.entry, job.before.knobs);
        }
    }
    for (const Worker &w : workers) {
        EXPECT_EQ(w.mismatches, 0) << w.first_problem;
        total_calls += w.calls;
    }
    EXPECT_EQ(pool_info_bad.load(), 0);
    EXPECT_EQ(seam::watchdogs_created(), 1);
    EXPECT_EQ(seam::watchdog_create_attempts(), 1);
    EXPECT_GT(pool_peak.load(), watchdog_limit) << "the pool never went over the limit";
    EXPECT_GT(largest_at_pause, watchdog_limit) << "no pause began with the pool over the limit";
    EXPECT_EQ(phases_freed, phases) << "the watchdog did not free the idle buffers";

    std::printf("stress: %d threads x %d rounds over %zu calls of %zu entry points: %lld calls, "
                "all bit for bit equal; %lld memstat calls; pool peak %lld bytes; "
                "watchdog freed the pool in %d of %d pauses\n",
                threads, phases * rounds_per_phase, jobs.size(), entry_points().size(),
                total_calls, memstat_calls.load(), static_cast<long long>(pool_peak.load()),
                phases_freed, phases);
}

}  // namespace
