// Start-up, the memory watchdog and the memory controls, observed through the
// seam. Scenarios that need a process in which nothing has started yet run in
// a fresh child process.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <thread>
#include <vector>

#include "frame.h"
#include "fresh_process.h"
#include "morvik2mkl.h"
#include "seam.h"

namespace {

// Reads the bridge's start-up flag, which these tests expect to be 0 before any starting call and
// 1 after one.
std::int64_t flag() { return morvik2mkl::morvik2mkl_initialized.load(); }

// A tiny product: the cheapest way to make a kernel entry call.
void one_product() {
    // With m, n and k all 1, the product gives c = 1.0 * 2 * 3 + 0.0 * 0 = 6, and the entry
    // reports success with 1.
    double a = 2, b = 3, c = 0;
    EXPECT_EQ(_morvik2mkl_rmatrixgemmmkl(1, 1, 1, 1.0, &a, 1, 0, &b, 1, 0, 0.0, &c, 1), 1);
    EXPECT_EQ(c, 6.0);
}

TEST(StartUp, FirstEntryCallStartsOneWatchdogBeforeItsKernelCall) {
    // Start-up runs before the kernel call: the seam sees start_up, then the watchdog thread's
    // creation, then the product's own set_threads pair. After a reset, three more products
    // neither start up again nor try to create another watchdog.
    IN_FRESH_PROCESS({
        EXPECT_EQ(flag(), 0);
        seam::reset();
        one_product();
        EXPECT_EQ(seam::names(), (std::vector<std::string>{"start_up", "pthread_create",
                                                            "set_threads", "set_threads"}));
        EXPECT_EQ(flag(), 1);
        EXPECT_EQ(seam::watchdogs_created(), 1);
        seam::reset();
        for (int i = 0; i < 3; ++i) one_product();
        EXPECT_EQ(seam::count("start_up"), 0u);
        EXPECT_EQ(seam::watchdog_create_attempts(), 1);
    });
}

// The log wrapper runs first and leaves the flag at 0. A second init adds no second creation
// attempt.
TEST(StartUp, EveryFunctionThatStartsTheBridgeStartsItOnce) {
    // Each of these, called first in a process, starts the bridge; the
    // integer conversion and the maths wrappers do not.
    IN_FRESH_PROCESS({
        __wrap_log(2.0);
        EXPECT_EQ(flag(), 0);
        _morvik2mkl_init();
        EXPECT_EQ(flag(), 1);
        _morvik2mkl_init();
        EXPECT_EQ(seam::watchdog_create_attempts(), 1);
    });
    // Each fresh process makes a different entry the very first call, so the watchdog it creates
    // is the one that call started.
    IN_FRESH_PROCESS({
        _morvik2mkl_memstat();
        EXPECT_EQ(flag(), 1);
        EXPECT_EQ(seam::watchdogs_created(), 1);
    });
    IN_FRESH_PROCESS({
        _morvik2mkl_disable_fast_mm();
        EXPECT_EQ(flag(), 1);
        EXPECT_EQ(seam::watchdogs_created(), 1);
    });
}

TEST(StartUp, FailedThreadCreationIsNeitherReportedNorRetried) {
    // Thread creation is made to fail. The flag is still set, and later calls, even once creation
    // works again, make no second attempt.
    IN_FRESH_PROCESS({
        seam::fail_pthread_create(true);
        one_product();
        EXPECT_EQ(flag(), 1);
        EXPECT_EQ(seam::watchdogs_created(), 0);
        seam::fail_pthread_create(false);
        one_product();
        _morvik2mkl_init();
        EXPECT_EQ(seam::watchdog_create_attempts(), 1);
        EXPECT_EQ(seam::watchdogs_created(), 0);
    });
}

TEST(StartUp, ManyFirstCallsAtOnceMakeOneWatchdogAndWaitForTheFlag) {
    // The 32 threads spin until all are counted, so their first calls overlap. Because creation is
    // held until all 32 reach the one-time control, each caller returns only after start-up, and
    // none may see the flag unset.
    IN_FRESH_PROCESS({
        // The watchdog is created only once every caller has reached the
        // one-time control, so they all meet there.
        constexpr int callers = 32;
        seam::hold_watchdog_creation_until(callers);
        std::atomic<int> ready{0};
        std::atomic<int> saw_flag_unset{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < callers; ++t) {
            threads.emplace_back([&] {
                ready++;
                while (ready.load() < callers) {
                }
                one_product();
                if (flag() != 1) saw_flag_unset++;
            });
        }
        for (auto &t : threads) t.join();
        EXPECT_EQ(saw_flag_unset.load(), 0);
        EXPECT_EQ(seam::watchdog_create_attempts(), 1);
        EXPECT_EQ(seam::watchdogs_created(), 1);
    });
}

TEST(StartUp, PrimerCalledDirectlyMakesAFurtherWatchdog) {
    // Calling the primer directly bypasses the one-time control, so a second watchdog is created
    // on top of start-up's.
    IN_FRESH_PROCESS({
        _morvik2mkl_init();
        posix_watchdog_primer();
        EXPECT_EQ(seam::watchdogs_created(), 2);
        EXPECT_EQ(flag(), 1);
    });
}

TEST(Watchdog, FreesBuffersAboveTheLimitOnlyAndSleepsOneSecondEachCycle) {
    // Only counts strictly above 24999999 free buffers. Of the nine readings, limit + 1 (three
    // times) and INT64_MAX do; 0, limit, -1 and INT64_MIN do not.
    const std::int64_t limit = 24999999;
    const auto run = seam::run_watchdog(
        {0, limit, limit + 1, limit + 1, limit + 1, limit, INT64_MAX, -1, INT64_MIN});
    EXPECT_EQ(run.freed, (std::vector<bool>{false, false, true, true, true, false, true,
                                            false, false}));
    ASSERT_EQ(run.sleep_seconds.size(), 9u);
    for (std::size_t i = 0; i < 9; ++i) {
        EXPECT_EQ(run.sleep_seconds[i], 1);
        EXPECT_EQ(run.sleep_nanos[i], 0);
    }
    EXPECT_TRUE(run.buffer_count_pointer_given);
}

TEST(MemoryControls, MemstatHandsBackAll64Bits) {
    // Values past 32 bits catch truncation: 2^32 + 5 cut to 32 bits would read back as 5.
    for (std::int64_t bytes : {std::int64_t{0}, std::int64_t{1} << 31, (std::int64_t{1} << 32) + 5,
                               std::int64_t{1} << 40, INT64_MAX}) {
        seam::reset();
        // Memstat queries mem_stat once and never touches the thread setting.
        seam::pretend_mem_stat(bytes);
        EXPECT_EQ(_morvik2mkl_memstat(), bytes);
        EXPECT_EQ(seam::count("mem_stat"), 1u);
        EXPECT_EQ(seam::count("set_threads"), 0u);
    }
}

TEST(MemoryControls, DisableFastMmSucceedsOnceBeforeMklFixesItsSettings) {
    // Only the first call succeeds. After a product has run, the call still returns 0, and the two
    // set_threads calls seen are the product's.
    IN_FRESH_PROCESS({
        EXPECT_EQ(_morvik2mkl_disable_fast_mm(), 1);
        EXPECT_EQ(_morvik2mkl_disable_fast_mm(), 0);
        one_product();
        EXPECT_EQ(_morvik2mkl_disable_fast_mm(), 0);
        EXPECT_EQ(seam::count("set_threads"), 2u);  // the product's, not the controls'
    });
}

}  // namespace
