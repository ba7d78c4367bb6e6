// The frame's cost in instructions: run under callgrind (scripts/bench.sh
// does), it makes, for every entry at its tiny size, a batch of calls through
// the shipped library and the same batch of direct MKL calls, and dumps
// callgrind's counts after each batch under the name
// "<entry>/<n>/<side>/<calls>". The difference per call between the two dumps
// is what the bridge adds to the call. Run it with --separate-threads=yes:
// the watchdog thread's work then stays out of the main thread's counts.
// Outside valgrind the client requests do nothing.
#include <mkl_service.h>
#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "harness.h"

int main(int argc, char **argv) {
    const long calls_per_batch = argc > 1 ? std::atol(argv[1]) : 1000;
    if (!RUNNING_ON_VALGRIND)
        std::fprintf(stderr, "not under valgrind: run as valgrind --tool=callgrind %s\n", argv[0]);
    // Both copies of MKL without buffer reuse: MKL's pools would otherwise
    // differ between the sides (the shipped library's watchdog empties its
    // pool, the direct side's keeps every buffer), and MKL would take its
    // internal buffers from different places and take slightly different
    // paths on them. Without reuse both sides get theirs from the same
    // malloc, the same way.
    const auto disable_fast_mm = reinterpret_cast<std::int64_t (*)()>(
        bench::bridge_address("_morvik2mkl_disable_fast_mm"));
    if (disable_fast_mm() != 1 || MKL_Disable_Fast_MM() != 1) {
        std::fprintf(stderr, "MKL's buffer reuse could not be turned off\n");
        return 1;
    }
    for (const bench::Entry &entry : bench::entries()) {
        const std::string name = bench::short_name(entry.name);
        const auto instance = bench::make_instance(entry, entry.tiny);
        if (!instance) {
            std::printf("%s: absent from the shipped library\n", name.c_str());
            continue;
        }
        const bench::Check check = bench::check_sides(*instance);
        if (!check.bridge.empty()) {
            std::printf("%s: %s\n", name.c_str(), check.bridge.c_str());
            continue;
        }
        bench::Calls &calls = *instance->calls;
        // Warm: lazy bindings resolved, MKL's dispatch and buffers settled.
        calls.run(bench::Side::bridge, 20);
        calls.run(bench::Side::direct, 20);
        for (bench::Side side : {bench::Side::bridge, bench::Side::direct}) {
            const std::string dump = name + "/" + std::to_string(entry.tiny) + "/" +
                                     bench::side_name(side) + "/" +
                                     std::to_string(calls_per_batch);
            CALLGRIND_ZERO_STATS;
            calls.run(side, calls_per_batch);
            CALLGRIND_DUMP_STATS_AT(dump.c_str());
        }
        std::printf("%s: measured at n = %lld\n", name.c_str(),
                    static_cast<long long>(entry.tiny));
    }
    return 0;
}
