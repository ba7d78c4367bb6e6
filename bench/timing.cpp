// The timed benchmarks: every entry at each of its sizes, the bridge beside
// the direct MKL call (and OpenBLAS) in the same process; one core's
// floating-point peak; and the memory watchdog end to end.
//
// Each benchmark alternates the sides round by round, so that a load that
// comes and goes on the machine falls on all of them alike. A round times a
// batch of calls of each side: one call when a call takes 200 µs or more
// (in-place operands are then restored outside the timed call), else as many
// calls as fill about 200 µs (restoring in-place operands before each, on
// every side alike). The counters give each side's time per call and the
// medians over the rounds of the ratio bridge/direct and, for OpenBLAS, of
// its time over the bridge's.
#include <benchmark/benchmark.h>
#include <immintrin.h>
#include <mkl_service.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "morvik2mkl.h"


namespace {

using clock_type = std::chrono::steady_clock;
using bench::Side;

double seconds_since(clock_type::time_point t0) {
    return std::chrono::duration<double>(clock_type::now() - t0).count();
}

constexpr double batch_seconds = 200e-6;

double median(std::vector<double> v) {
    const auto mid = v.begin() + v.size() / 2;
    std::nth_element(v.begin(), mid, v.end());
    return *mid;
}

void time_entry(benchmark::State &state, const bench::Entry *entry, std::int64_t n) {
    const auto instance = bench::make_instance(*entry, n);
    if (!instance) {
        state.SkipWithError("absent from the shipped library");
        return;
    }
    const bench::Check check = bench::check_sides(*instance);
    if (!check.bridge.empty()) {
        state.SkipWithError(check.bridge.c_str());
        return;
    }
    bench::Calls &calls = *instance->calls;
    const bench::Operands &ops = *instance->ops;
    std::vector<Side> sides{Side::bridge, Side::direct};
    if (calls.has(Side::openblas) && check.openblas.empty()) sides.push_back(Side::openblas);
    if (!check.openblas.empty()) state.SetLabel(check.openblas);

    // The direct side's MKL keeps every buffer it ever took, the shipped
    // library's watchdog empties its pool once it holds more than 25 MB: each
    // benchmark starts from an empty pool on the direct side too.
    MKL_Free_Buffers();
    // Warm up, then size the batch on the bridge's time per call.
    for (Side side : sides) calls.run(side, 2);
    double one = 1e9;
    for (int i = 0; i < 3; ++i) {
        const auto t0 = clock_type::now();
        calls.run(Side::bridge, 1);
        one = std::min(one, seconds_since(t0));
    }
    const std::int64_t batch =
        one >= batch_seconds ? 1 : static_cast<std::int64_t>(std::ceil(batch_seconds / one));

    // Per side, the time spent over all rounds (for the time per call), and
    // per round the ratios bridge/direct and OpenBLAS/bridge, whose medians
    // give the ratios: a round that a burst of load hit moves them little.
    double spent[3] = {0, 0, 0};
    std::vector<double> ratios, openblas_ratios;
    std::int64_t rounds = 0;
    for (auto _ : state) {
        double round[3] = {0, 0, 0};
        for (std::size_t i = 0; i < sides.size(); ++i) {
            // Every other round the other way round: no side always goes first.
            const Side side = sides[rounds % 2 == 0 ? i : sides.size() - 1 - i];
            auto t0 = clock_type::now();
            if (batch == 1) {
                ops.restore();
                t0 = clock_type::now();
                calls.call(side);
            } else {
                calls.run(side, batch);
            }
            round[static_cast<int>(side)] = seconds_since(t0);
        }
        for (int s = 0; s < 3; ++s) spent[s] += round[s];
        ratios.push_back(round[0] / round[1]);
        if (sides.size() == 3) openblas_ratios.push_back(round[2] / round[0]);
        state.SetIterationTime(round[0] + round[1] + round[2]);
        ++rounds;
    }
    const double per_call = 1e9 / static_cast<double>(rounds * batch);  // ns
    const double bridge_ns = spent[0] * per_call, direct_ns = spent[1] * per_call;
    state.counters["bridge_ns"] = bridge_ns;
    state.counters["direct_ns"] = direct_ns;
    state.counters["ratio"] = median(ratios);
    if (entry->flops) {
        state.counters["bridge_gflops"] = entry->flops(n) / bridge_ns;
        state.counters["direct_gflops"] = entry->flops(n) / direct_ns;
    }
    if (sides.size() == 3) {
        const double openblas_ns = spent[2] * per_call;
        state.counters["openblas_ns"] = openblas_ns;
        state.counters["openblas_over_bridge"] = median(openblas_ratios);
        if (entry->flops) state.counters["openblas_gflops"] = entry->flops(n) / openblas_ns;
    }
}

// ---- One core's peak ------------------------------------------------------------------
// Independent chains of fused multiply-adds, enough of them to keep every FMA
// unit busy whatever its latency: x := x*a + b with a < 1, which settles
// without overflow or subnormals. Peak = 2 flops per lane per FMA.

constexpr int avx2_chains = 12, avx512_chains = 24;

__attribute__((target("avx2,fma"), noipa)) double fma_avx2(std::int64_t steps) {
    __m256d x[avx2_chains];
    for (int c = 0; c < avx2_chains; ++c) x[c] = _mm256_set1_pd(0.5 + c);
    const __m256d a = _mm256_set1_pd(0.999), b = _mm256_set1_pd(0.001);
    for (std::int64_t s = 0; s < steps; ++s) {
#pragma GCC unroll 24
        for (int c = 0; c < avx2_chains; ++c) x[c] = _mm256_fmadd_pd(x[c], a, b);
    }
    __m256d sum = x[0];
    for (int c = 1; c < avx2_chains; ++c) sum = _mm256_add_pd(sum, x[c]);
    double lanes[4];
    _mm256_storeu_pd(lanes, sum);
    return lanes[0] + lanes[1] + lanes[2] + lanes[3];
}

__attribute__((target("avx512f"), noipa)) double fma_avx512(std::int64_t steps) {
    __m512d x[avx512_chains];
    for (int c = 0; c < avx512_chains; ++c) x[c] = _mm512_set1_pd(0.5 + c);
    const __m512d a = _mm512_set1_pd(0.999), b = _mm512_set1_pd(0.001);
    for (std::int64_t s = 0; s < steps; ++s) {
#pragma GCC unroll 24
        for (int c = 0; c < avx512_chains; ++c) x[c] = _mm512_fmadd_pd(x[c], a, b);
    }
    __m512d sum = x[0];
    for (int c = 1; c < avx512_chains; ++c) sum = _mm512_add_pd(sum, x[c]);
    double lanes[8];
    _mm512_storeu_pd(lanes, sum);
    double total = 0;
    for (double lane : lanes) total += lane;
    return total;
}

template <double (*kernel)(std::int64_t), int chains, int lanes>
void peak(benchmark::State &state) {
    constexpr std::int64_t steps = 1 << 16;
    for (auto _ : state) benchmark::DoNotOptimize(kernel(steps));
    state.counters["gflops"] = benchmark::Counter(
        2.0 * lanes * chains * steps * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate);
}

// ---- The memory watchdog end to end ------------------------------------------------------
// A row-major LU of order 3000 leaves MKL's pool (in the shipped library's
// copy of MKL) far above the watchdog's limit; the time from the call's
// return until _morvik2mkl_memstat reads the limit or less is the watchdog's
// reaction time.

constexpr std::int64_t watchdog_limit = 24999999;

void watchdog(benchmark::State &state) {
    const auto plu = reinterpret_cast<decltype(&_morvik2mkl_rmatrixplumkl)>(
        bench::bridge_address("_morvik2mkl_rmatrixplumkl"));
    const auto memstat =
        reinterpret_cast<decltype(&_morvik2mkl_memstat)>(bench::bridge_address("_morvik2mkl_memstat"));
    if (plu == nullptr) {
        state.SkipWithError("the LU entry point is absent from the shipped library");
        return;
    }
    constexpr std::int64_t n = 3000;
    bench::Operands ops(n);
    double *a = ops.doubles(n * n, bench::Role::in_place);
    std::int64_t *ipiv = ops.integers(n);
    ops.seal();
    auto wait_under_limit = [&](double limit_seconds) {
        const auto t0 = clock_type::now();
        while (memstat() > watchdog_limit) {
            if (seconds_since(t0) > limit_seconds) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    };
    for (auto _ : state) {
        if (!wait_under_limit(10)) {
            state.SkipWithError("MKL's pool stays above the limit before the call");
            return;
        }
        ops.restore();
        const auto t0 = clock_type::now();
        plu(a, n, n, n, 0, ipiv);
        const auto t1 = clock_type::now();
        const double pool = static_cast<double>(memstat());
        if (!wait_under_limit(10)) {
            state.SkipWithError("MKL's pool stays above the limit 10 s after the call");
            return;
        }
        const double after_return = seconds_since(t1);
        state.SetIterationTime(after_return);
        state.counters["call_s"] = std::chrono::duration<double>(t1 - t0).count();
        state.counters["pool_mb"] = pool / 1e6;
        state.counters["under_limit_s"] = after_return;
    }
}

std::string mkl_processor() {
    MKLVersion v;
    MKL_Get_Version(&v);
    return std::string(v.ProductStatus) + " " + std::to_string(v.MajorVersion) + "." +
           std::to_string(v.UpdateVersion) + " build " + v.Build + ", " + v.Processor;
}

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    for (const bench::Entry &entry : bench::entries()) {
        for (std::int64_t n : entry.sizes) {
            const std::string name = bench::short_name(entry.name) + "/" + std::to_string(n);
            benchmark::RegisterBenchmark(name.c_str(), time_entry, &entry, n)->UseManualTime();
        }
    }
    benchmark::RegisterBenchmark("peak/avx2_fma", peak<fma_avx2, avx2_chains, 4>);
    if (__builtin_cpu_supports("avx512f"))
        benchmark::RegisterBenchmark("peak/avx512_fma", peak<fma_avx512, avx512_chains, 8>);
    benchmark::RegisterBenchmark("watchdog/lu3000", watchdog)
        ->UseManualTime()
        ->Iterations(1)
        ->Repetitions(7);

    benchmark::AddCustomContext("mkl", mkl_processor());
    benchmark::AddCustomContext("openblas", bench::openblas_description());
    const char *library = std::getenv("MORVIK2MKL_BENCH_LIBRARY");
    benchmark::AddCustomContext("bridge", library && *library ? library : MORVIK2MKL_LIBRARY);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
