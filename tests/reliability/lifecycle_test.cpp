// The host's life cycle with the shipped library: dlopen, calls from several
// threads, dlclose and dlopen again, many times; and a fork after start-up,
// whose child's calls work without a watchdog.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "harness.h"
#include "morvik2mkl.h"
#include "support.h"

namespace {

using namespace rel;

void *open_library(int flags) {
    void *h = dlopen(MORVIK2MKL_LIBRARY, flags);
    EXPECT_NE(h, nullptr) << dlerror();
    return h;
}

// Runs every job on copies of its operands; the number whose result is not
// bit for bit `want`.
long run_and_compare(std::vector<Job> jobs, const std::vector<Call> &want,
                     const std::vector<std::int64_t> &results) {
    long bad = 0;
    for (std::size_t j = 0; j < jobs.size(); ++j) {
        const std::int64_t r = jobs[j].run();
        bad += r != results[j] || !jobs[j].work.same_contents(want[j]);
    }
    return bad;
}

struct Reference {
    std::vector<Job> jobs;
    std::vector<Call> want;
    std::vector<std::int64_t> results;
    explicit Reference(const Library &lib) : jobs(make_jobs(lib, 3, 32, 31)) {
        for (Job &job : jobs) {
            results.push_back(job.run());
            want.push_back(job.work);
        }
    }
    // The same jobs with their entry points looked up in `lib`.
    std::vector<Job> rebound(const Library &lib) const {
        std::vector<Job> out = jobs;
        for (Job &job : out) job.fn = lib.resolve(job.entry->symbol);
        return out;
    }
};

TEST(Concurrency, DlopenCallFromThreadsDlcloseManyTimes) {
    const int cycles = 200 / sanitizer_slowdown, threads = 4;
    const std::size_t before = thread_ids().size();
    std::size_t settled = 0;
    void *first_gemm = nullptr;
    long bad = 0;
    std::unique_ptr<Reference> ref;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        void *h = open_library(cycle % 2 ? RTLD_NOW | RTLD_GLOBAL : RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(h, nullptr);
        const Library lib(h);
        if (!ref) ref = std::make_unique<Reference>(lib);
        // It was never unmapped: the same code at the same address.
        void *gemm = lib.resolve("_morvik2mkl_rmatrixgemmmkl");
        if (!first_gemm) first_gemm = gemm;
        EXPECT_EQ(gemm, first_gemm);

        std::vector<std::thread> pool;
        std::vector<long> thread_bad(threads, 0);
        for (int t = 0; t < threads; ++t)
            pool.emplace_back([&, t] {
                thread_bad[t] = run_and_compare(ref->rebound(lib), ref->want, ref->results);
            });
        for (auto &t : pool) t.join();
        for (long b : thread_bad) bad += b;
        EXPECT_EQ(dlclose(h), 0) << dlerror();

        // One watchdog, started once, whatever the number of loads.
        if (cycle == 0) {
#if defined(__SANITIZE_THREAD__)  // which adds a thread of its own
            settled = threads_settled_at(before + 1, std::chrono::seconds(1));
#else
            settled = threads_settled_at(before + 1);
            EXPECT_EQ(settled, before + 1);
#endif
        }
        EXPECT_EQ(threads_settled_at(settled), settled) << "cycle " << cycle;
    }
    EXPECT_EQ(bad, 0);
    std::printf("life cycle: %d dlopen/dlclose cycles, %d threads each, %zu calls per thread\n",
                cycles, threads, ref->jobs.size());
}

TEST(Lifecycle, ForkAfterStartUp) {
    void *h = open_library(RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(h, nullptr);
    const Library lib(h);
    const Reference ref(lib);  // its calls start the bridge
    const std::size_t parent_threads = thread_ids().size();
    ASSERT_GE(parent_threads, 2u) << "no watchdog in the parent";

    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(60);  // a call that hangs in the child fails the test
        int failures = 0;
        // The child has the calling thread only: no watchdog, none started.
        failures += thread_ids().size() != 1;
        failures += run_and_compare(ref.rebound(lib), ref.want, ref.results) != 0;
        lib.get<decltype(_morvik2mkl_init)>("_morvik2mkl_init")();
        failures += lib.get<decltype(_morvik2mkl_memstat)>("_morvik2mkl_memstat")() < 0;
        failures += run_and_compare(ref.rebound(lib), ref.want, ref.results) != 0;
        failures += threads_settled_at(1) != 1;
        _exit(failures);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The parent goes on as before.
    EXPECT_EQ(run_and_compare(ref.rebound(lib), ref.want, ref.results), 0);
    EXPECT_EQ(threads_settled_at(parent_threads), parent_threads);
    dlclose(h);
}

}  // namespace
