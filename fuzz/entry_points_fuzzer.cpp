// libFuzzer target: every entry point in the reliability table, driven with
// fuzzed sizes, row strides, increments, codes and Boolean bytes over
// buffers sized from those very arguments, with fuzzed data.
//
// Every call is one a correct host could make, except for the arguments MKL
// is meant to reject (negative sizes, row strides below their minimum, zero
// increments): those calls must be rejected without touching memory. Each
// call is checked like the bad-input tests check theirs (operands of a
// rejected call untouched, nothing written outside the elements a call may
// write, results right); a failed check aborts, which libFuzzer reports.
//
// Input layout: one byte choosing the entry point, then per knob in order
// one byte (codes taking eight more when they ask for a raw 64-bit value),
// then per row stride one byte, then a data byte and an eight-byte seed.
// Missing bytes read as zero.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "harness.h"
#include "observe.h"

namespace {

using namespace rel;

constexpr std::int64_t max_size = 40;  // buffers stay small and calls quick

class Reader {
public:
    Reader(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}
    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::uint64_t u64() {
        std::uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v = v << 8 | byte();
        return v;
    }

private:
    const std::uint8_t *data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

constexpr std::int64_t i64_min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t two32 = std::int64_t{1} << 32;
const std::int64_t negative_sizes[] = {-1, -2, -(two32 - 1), -two32, i64_min, -40};
const std::int64_t odd_codes[] = {-1, 3, 255, 256, two32, two32 + 1, two32 + 2, i64_min,
                                  std::numeric_limits<std::int64_t>::max()};
const std::int64_t odd_strides[] = {0, -1, -two32, i64_min};

template <class T, std::size_t N>
T pick(const T (&values)[N], std::uint8_t b) {
    return values[b % N];
}

Knobs decode(const EntryPoint &e, Reader &r) {
    Knobs k(e.knob_list.size(), 0);
    for (std::size_t i = 0; i < k.size(); ++i) {
        const Knob &knob = e.knob_list[i];
        switch (knob.kind) {
            case Kind::size: {
                const std::uint8_t b = r.byte();
                k[i] = b < 224 ? b % (max_size + 1) : pick(negative_sizes, b);
                break;
            }
            case Kind::code: {
                const std::uint8_t b = r.byte();
                k[i] = b < 160   ? knob.modes[b % knob.modes.size()]
                       : b < 240 ? pick(odd_codes, b)
                                 : static_cast<std::int64_t>(r.u64());
                break;
            }
            case Kind::flag: k[i] = r.byte(); break;
            case Kind::increment: k[i] = static_cast<std::int8_t>(r.byte()) % 5; break;
            case Kind::stride: break;
        }
    }
    for (std::size_t i = 0; i < k.size(); ++i) {
        if (e.knob_list[i].kind != Kind::stride) continue;
        const std::uint8_t b = r.byte();
        const std::int64_t min = e.min_stride(k, i);
        k[i] = b < 200 ? min + b % 8 : b < 240 ? min - 1 - b % 3 : pick(odd_strides, b);
    }
    return k;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static const Library lib = Library::linked();
    const auto &all = entry_points();
    Reader r(data, size);
    const EntryPoint &e = *all[r.byte() % all.size()];
    const Knobs knobs = decode(e, r);
    const Data fill_with = r.byte() % 2 ? Data::nonfinite : Data::finite;
    Rng rng(r.u64());
    const Call call = e.prepare(knobs, rng, fill_with);
    const std::string problem = call_and_check(e, lib.resolve(e.symbol), call);
    if (!problem.empty()) {
        std::fprintf(stderr, "entry point check failed: %s\n", problem.c_str());
        std::abort();
    }
    return 0;
}
