// The soak (not run by default: cmake --build build --target soak): for
// about 30 seconds, host threads make large row-major LAPACK calls and large
// products through the bridge, while a sampler records the process's
// resident memory and MKL's pool. Both must stay bounded: no growth from the
// first third of the run to the last, and once the calls pause (the threads
// still alive) the watchdog brings the pool back under its limit.
//
// usage: reliability_soak [seconds]
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

#include "morvik2mkl.h"
#include "pool.h"

namespace {

using Clock = std::chrono::steady_clock;

long long resident_bytes() {
    long long pages_total = 0, pages_resident = 0;
    std::ifstream("/proc/self/statm") >> pages_total >> pages_resident;
    return pages_resident * sysconf(_SC_PAGESIZE);
}

struct Sample {
    double at;
    long long resident, pool;
};

}  // namespace

int main(int argc, char **argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 30.0;
    const int threads = 4;
    _morvik2mkl_init();
    const auto start = Clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };

    std::atomic<bool> stop{false}, resume{false};
    std::atomic<int> paused{0};
    std::atomic<long> lapack_calls{0}, products{0}, failures{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            std::mt19937_64 rng(t);
            const std::int64_t n = 500;
            std::vector<double> a(n * n, 0.5), b(n * n, 0.25), c(n * n);
            while (!stop.load()) {
                if (rel::drive_pool(1000 + static_cast<std::int64_t>(rng() % 600)) != 0) ++failures;
                ++lapack_calls;
                _morvik2mkl_rmatrixgemmmkl(n, n, n, 1.0, a.data(), n, 0, b.data(), n,
                                           static_cast<std::int64_t>(rng() % 2), 0.0, c.data(), n);
                if (c[0] != 0.125 * n) ++failures;
                ++products;
            }
            // Idle, alive, holding MKL's cached buffers until the watchdog
            // frees them.
            ++paused;
            while (!resume.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        });
    }

    std::vector<Sample> samples;
    while (elapsed() < seconds) {
        samples.push_back({elapsed(), resident_bytes(), _morvik2mkl_memstat()});
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    stop = true;
    while (paused.load() < threads) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const double paused_at = elapsed();
    long long pool_after_pause = _morvik2mkl_memstat();
    while (pool_after_pause > rel::watchdog_limit && elapsed() < paused_at + 2.5) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        pool_after_pause = _morvik2mkl_memstat();
    }
    const double freed_after = elapsed() - paused_at;
    resume = true;
    for (auto &w : workers) w.join();

    auto peak = [&](double from, double to, long long Sample::*field) {
        long long p = 0;
        for (const Sample &s : samples)
            if (s.at >= from && s.at < to) p = std::max(p, s.*field);
        return p;
    };
    const double third = seconds / 3;
    const long long rss_first = peak(0, third, &Sample::resident);
    const long long rss_last = peak(2 * third, seconds, &Sample::resident);
    const long long pool_first = peak(0, third, &Sample::pool);
    const long long pool_last = peak(2 * third, seconds, &Sample::pool);
    const long long rss_peak = peak(0, seconds, &Sample::resident);
    const long long pool_peak = peak(0, seconds, &Sample::pool);
    long over_limit = 0;
    for (const Sample &s : samples) over_limit += s.pool > rel::watchdog_limit;

    std::printf("soak: %.0f s, %d threads, %ld row-major LAPACK calls, %ld products\n", seconds,
                threads, lapack_calls.load(), products.load());
    std::printf("soak: peak resident memory %.1f MB (first third %.1f MB, last third %.1f MB)\n",
                rss_peak / 1e6, rss_first / 1e6, rss_last / 1e6);
    std::printf("soak: peak MKL pool %.1f MB (first third %.1f MB, last third %.1f MB); "
                "%ld of %zu samples over the limit\n",
                pool_peak / 1e6, pool_first / 1e6, pool_last / 1e6, over_limit, samples.size());
    std::printf("soak: calls paused, pool down to %.1f MB after %.2f s\n",
                pool_after_pause / 1e6, freed_after);

    bool ok = failures.load() == 0;
    // Bounded: no growth beyond noise between the first and the last third.
    ok = ok && rss_last <= rss_first * 5 / 4 + (16 << 20);
    ok = ok && pool_last <= pool_first * 5 / 4 + (16 << 20);
    ok = ok && over_limit > 0;  // the pool was driven over the limit
    ok = ok && pool_after_pause <= rel::watchdog_limit;
    std::puts(ok ? "soak: OK" : "soak: FAILED");
    return ok ? 0 : 1;
}
