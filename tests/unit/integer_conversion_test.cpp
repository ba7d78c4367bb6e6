// The integer conversion: the exported routines with this build's equal
// widths, and the narrow paths (host 8 bytes, LAPACK 4 bytes) through the
// run-time-width routines behind them.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <climits>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <vector>

#include "frame.h"
#include "fresh_process.h"
#include "integer_conversion.h"
#include "morvik2mkl.h"
#include "seam.h"

namespace {

// 2^31, one past the largest 32-bit value; its negation is the smallest 32-bit value, so two31 - 1
// and -two31 are the edges of the range that narrowing may keep.
constexpr std::int64_t two31 = std::int64_t{1} << 31;

// A page that may be neither read nor written: handing it to a routine that
// must not look at its array turns any access into a crash.
struct ForbiddenPage {
    // An anonymous private mapping with PROT_NONE, so any load or store through it raises SIGSEGV.
    void *page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // A failed mmap yields MAP_FAILED rather than null, so that is what is checked; tests using a
    // failed page would not prove anything.
    ForbiddenPage() { EXPECT_NE(page, MAP_FAILED); }
    ~ForbiddenPage() { munmap(page, 4096); }
    std::int64_t *ints() const { return static_cast<std::int64_t *>(page); }
};

// Zero and every negative count, down to INT64_MIN, mean an empty array; INT64_MIN also catches
// code that negates or multiplies the count and overflows.
const std::int64_t counts_with_nothing_to_do[] = {0, -1, -2, INT64_MIN};

// Narrowing from 8-byte host integers to 4-byte LAPACK integers over the whole vector.
void narrow(std::vector<std::int64_t> &v, std::uint8_t check_range) {
    morvik2mkl_narrow_ints(v.data(), static_cast<std::int64_t>(v.size()), check_range, 8, 4);
}
// The count is separate from the vector size so tests can pass zero or negative counts.
void widen(std::vector<std::int64_t> &v, std::int64_t count) {
    morvik2mkl_widen_ints(v.data(), count, 8, 4);
}
// After narrowing, element i sits in the 4 bytes at byte offset 4*i; for example, i = 2 reads
// bytes 8 to 11. memcpy reads it without breaking aliasing rules.
std::int32_t narrow_at(const std::vector<std::int64_t> &v, std::size_t i) {
    std::int32_t x;
    std::memcpy(&x, reinterpret_cast<const unsigned char *>(v.data()) + 4 * i, 4);
    return x;
}

// ---- This build: both integers 64-bit ----------------------------------

TEST(ExportedConversion, EqualWidthsNeverLookAtTheArray) {
    // The first loop below is only meaningful when this build's two widths are equal.
    static_assert(morvik2mkl::host_int_width == morvik2mkl::lapack_int_width);
    const ForbiddenPage forbidden;
    // 2^40 elements could never fit in the page, so any access at all would fault.
    for (std::int64_t count : {std::int64_t{3}, std::int64_t{1} << 40, std::int64_t{0},
                               std::int64_t{-5}}) {
        for (std::uint8_t check : {0, 1, 2, 255}) {
            morvikint_to_lapackint(nullptr, count, check);
            morvikint_to_lapackint(forbidden.ints(), count, check);
        }
        lapackint_to_morvikint(nullptr, count);
        lapackint_to_morvikint(forbidden.ints(), count);
    }
    // The same through the run-time-width routines, for other equal pairs.
    for (std::size_t w : {1u, 2u, 4u, 8u, 16u}) {
        morvik2mkl_narrow_ints(forbidden.ints(), 3, 1, w, w);
        morvik2mkl_widen_ints(forbidden.ints(), 3, w, w);
    }
    // two31 and INT64_MIN would fail a range test if narrowing took place, so an unchanged vector
    // with check 1 shows nothing was converted.
    std::vector<std::int64_t> v{two31, -1, INT64_MIN};
    const auto before = v;
    morvikint_to_lapackint(v.data(), 3, 1);
    lapackint_to_morvikint(v.data(), 3);
    EXPECT_EQ(v, before);
}

// Run in a fresh process, so the initialized flag starts at 0 and no earlier test has started the
// bridge.
void convert_both_ways() {
    seam::reset();
    std::int64_t v[2] = {1, 2};
    morvikint_to_lapackint(v, 2, 1);
    lapackint_to_morvikint(v, 2);
    EXPECT_EQ(morvik2mkl::morvik2mkl_initialized.load(), 0);
    EXPECT_TRUE(seam::calls().empty());
}

TEST(ExportedConversion, NeitherStartsTheBridgeNorTouchesTheThreadCount) {
    IN_FRESH_PROCESS(convert_both_ways());
}

// ---- Host 8 bytes, LAPACK 4 bytes --------------------------------------

TEST(NarrowConversion, NarrowsInPlaceFirstElementFirstAndWidensBack) {
    // The values cover both 32-bit edges, zero, and mixed signs.
    const std::vector<std::int64_t> values{0, 1, -1, two31 - 1, -two31, 123456789, -42, 7};
    for (std::uint8_t check : {0, 1, 2}) {
        auto v = values;
        narrow(v, check);
        for (std::size_t i = 0; i < values.size(); ++i) {
            EXPECT_EQ(narrow_at(v, i), values[i]) << "element " << i;
        }
        // Bytes 4*count .. 8*count keep what they held.
        const auto *after = reinterpret_cast<const unsigned char *>(v.data());
        const auto *orig = reinterpret_cast<const unsigned char *>(values.data());
        EXPECT_EQ(std::memcmp(after + 4 * values.size(), orig + 4 * values.size(),
                              4 * values.size()),
                  0);
        widen(v, static_cast<std::int64_t>(v.size()));
        EXPECT_EQ(v, values) << "check_range " << int(check);
    }
}

TEST(NarrowConversion, WideningKeepsTheSign) {
    // The upper half holds a junk pattern, so a result of -1 shows the 32-bit value was
    // sign-extended and did not keep the old upper bytes.
    std::vector<std::int64_t> one{0x7777777700000000};
    const std::int32_t minus_one = -1;
    std::memcpy(one.data(), &minus_one, 4);
    widen(one, 1);
    EXPECT_EQ(one[0], -1);

    const std::int32_t packed[] = {-1, INT32_MIN, INT32_MAX, 0, -7};
    // The 0x55 fill makes the bytes past the 20 packed ones junk, and all 40 bytes must be
    // rewritten.
    std::vector<std::int64_t> v(5, 0x5555555555555555);
    std::memcpy(v.data(), packed, sizeof packed);
    widen(v, 5);
    EXPECT_EQ(v, (std::vector<std::int64_t>{-1, INT32_MIN, INT32_MAX, 0, -7}));
}

TEST(NarrowConversion, UncheckedNarrowingKeepsTheLow32Bits) {
    // The low 32 bits are 0x80000000 (INT32_MIN), 0x7FFFFFFF (INT32_MAX), and 9, since 5 << 32
    // only sets upper bits.
    std::vector<std::int64_t> v{two31, -two31 - 1, (std::int64_t{5} << 32) + 9};
    narrow(v, 0);
    EXPECT_EQ(narrow_at(v, 0), INT32_MIN);
    EXPECT_EQ(narrow_at(v, 1), INT32_MAX);
    EXPECT_EQ(narrow_at(v, 2), 9);
}

TEST(NarrowConversion, CountZeroOrNegativeTouchesNothing) {
    const ForbiddenPage forbidden;
    std::vector<std::int64_t> v{two31, -1, 3};
    const auto before = v;
    for (std::int64_t count : counts_with_nothing_to_do) {
        for (std::uint8_t check : {0, 1}) {
            morvik2mkl_narrow_ints(forbidden.ints(), count, check, 8, 4);
            morvik2mkl_narrow_ints(v.data(), count, check, 8, 4);
        }
        morvik2mkl_widen_ints(forbidden.ints(), count, 8, 4);
        widen(v, count);
    }
    EXPECT_EQ(v, before);
}

// abort() without a word: killed by SIGABRT, nothing on stderr.
#define EXPECT_ABORTS(statement) \
    EXPECT_EXIT(statement, ::testing::KilledBySignal(SIGABRT), "^$")

TEST(NarrowConversionDeathTest, RangeTestStopsAtAValueOutside32Bits) {
    // The values are just outside the 32-bit range on both sides, plus both 64-bit extremes.
    for (std::int64_t bad : {two31, -two31 - 1, INT64_MAX, INT64_MIN}) {
        // Any nonzero check byte turns the range test on.
        for (std::uint8_t check : {1, 2, 255}) {
            // The in-range edge values come first and the bad value is fourth, so only the bad
            // value may trigger the stop.
            std::vector<std::int64_t> v{5, -two31, two31 - 1, bad, 6};
            EXPECT_ABORTS(narrow(v, check)) << bad << ", check_range " << int(check);
        }
    }
}

TEST(NarrowConversionDeathTest, EveryOtherUnequalPairingStopsOnEveryCall) {
    const ForbiddenPage forbidden;
    const std::pair<std::size_t, std::size_t> pairings[] = {
        {4, 8}, {8, 2}, {8, 16}, {16, 8}, {16, 4}, {4, 2}, {2, 4}, {8, 0}, {0, 4},
    };
    for (auto [host, lapack] : pairings) {
        // Zero and negative counts abort too for these pairings, unlike 8/4, where they are a
        // no-op.
        for (std::int64_t count : {std::int64_t{3}, std::int64_t{0}, std::int64_t{-1}}) {
            // The array is a forbidden page: SIGABRT, not SIGSEGV, shows the
            // stop comes before the array is looked at.
            EXPECT_ABORTS(morvik2mkl_narrow_ints(forbidden.ints(), count, 0, host, lapack))
                << host << "/" << lapack << ", count " << count;
            EXPECT_ABORTS(morvik2mkl_widen_ints(forbidden.ints(), count, host, lapack))
                << host << "/" << lapack << ", count " << count;
        }
    }
}

}  // namespace
