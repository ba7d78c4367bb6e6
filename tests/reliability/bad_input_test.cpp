// Bad input for every entry point in the table: negative sizes, row strides
// below their minimum, zero increments, every odd code and Boolean byte, and
// NaNs and infinities in the data. The process must not crash; a rejected
// call must leave every operand bit for bit as it was; an odd code or byte
// must act as the value it stands for; and every result and status must be
// what the entry point promises.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <limits>
#include <map>

#include "harness.h"
#include "observe.h"

namespace rel {
// Test names and messages show the entry point by name.
void PrintTo(const EntryPoint *e, std::ostream *os) { *os << e->symbol; }
}  // namespace rel

namespace {

using namespace rel;

constexpr std::int64_t i64_min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t i64_max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t two32 = std::int64_t{1} << 32;

// Calls tried, per entry point (printed at the end when the tests share a
// process).
std::map<std::string, long long> &tried() {
    static std::map<std::string, long long> t;
    return t;
}

class BadInput : public ::testing::TestWithParam<const EntryPoint *> {
protected:
    const EntryPoint &e = *GetParam();
    void *fn = Library::linked().resolve(e.symbol);

    // A few valid starting points, small enough to check every element.
    std::vector<Knobs> bases() const {
        std::vector<Knobs> b;
        Rng rng(7);
        for (int i = 0; i < 4; ++i) b.push_back(e.random_valid(rng, 5));
        return b;
    }

    // Checks one call; true when it passed.
    bool check(const Call &before, Call *after = nullptr) {
        Call local;
        ++tried()[e.symbol];
        const std::string problem = call_and_check(e, fn, before, after ? *after : local);
        EXPECT_EQ(problem, "");
        return problem.empty();
    }

    // Runs the entry point with knob i set to each of `values` on every base.
    template <class Filter>
    void sweep(Kind kind, const std::vector<std::int64_t> &values, Filter keep) {
        Rng rng(11);
        for (std::size_t i = 0; i < e.knob_list.size(); ++i) {
            if (e.knob_list[i].kind != kind) continue;
            for (const Knobs &base : bases()) {
                for (std::int64_t v : values) {
                    Knobs k = base;
                    k[i] = v;
                    if (!keep(k, i)) continue;
                    EXPECT_TRUE(e.rejects(k)) << describe(e, k);
                    if (!check(e.prepare(k, rng, Data::finite))) return;
                }
            }
        }
    }
};

// The tests of one kind of argument run on the entry points that have one.
class BadInputWithSizes : public BadInput {};
class BadInputWithStrides : public BadInput {};
class BadInputWithIncrements : public BadInput {};
class BadInputWithCodesOrSwitches : public BadInput {};

TEST_P(BadInputWithSizes, NegativeSizesAreRejectedAndTouchNothing) {
    sweep(Kind::size, {-1, -2, -(two32 - 1), -two32, i64_min},
          [](const Knobs &, std::size_t) { return true; });
}

TEST_P(BadInputWithStrides, RowStridesBelowTheirMinimumAreRejectedAndTouchNothing) {
    // min - 1 and min - 2 are filled in per knob below; the rest are absolute.
    const std::int64_t relative = i64_max;
    sweep(Kind::stride, {relative, relative - 1, 0, -1, -two32, i64_min},
          [&](Knobs &k, std::size_t i) {
              if (k[i] >= relative - 1) k[i] = e.min_stride(k, i) - (relative - k[i] + 1);
              return k[i] < e.min_stride(k, i);
          });
}

TEST_P(BadInputWithIncrements, ZeroIncrementsAreRejectedAndTouchNothing) {
    sweep(Kind::increment, {0}, [](const Knobs &, std::size_t) { return true; });
}

// A code or Boolean byte that is not one of the values a host means must act,
// bit for bit, as the value it stands for.
TEST_P(BadInputWithCodesOrSwitches, OddCodesAndBooleanBytesActAsTheValueTheyStandFor) {
    std::vector<std::int64_t> codes = {2, 3, 4, -1, -2, 255, 256, two32, two32 + 1, two32 + 2,
                                       -two32, i64_min, i64_max, 0x101, 0x7FFFFFFF};
    std::vector<std::int64_t> bytes;
    for (int b = 0; b < 256; ++b) bytes.push_back(b);
    Rng rng(13);
    for (std::size_t i = 0; i < e.knob_list.size(); ++i) {
        const Kind kind = e.knob_list[i].kind;
        if (kind != Kind::code && kind != Kind::flag) continue;
        for (const Knobs &base : bases()) {
            for (std::int64_t v : kind == Kind::code ? codes : bytes) {
                Knobs k = base;
                k[i] = v;
                Knobs plain = k;
                plain[i] = e.canonical(i, v);
                if (e.rejects(plain)) continue;  // a mode with other shapes
                Call odd = e.prepare(plain, rng, Data::finite);
                Call canonical = odd;
                odd.knobs = k;
                Call odd_after, canonical_after;
                if (!check(odd, &odd_after) || !check(canonical, &canonical_after)) return;
                ASSERT_TRUE(odd_after.same_contents(canonical_after))
                    << describe(e, k) << " differs from " << describe(e, plain);
            }
        }
    }
}

TEST_P(BadInput, EmptySizesAndWideStridesAreServed) {
    Rng rng(17);
    for (const Knobs &base : bases()) {
        for (std::size_t i = 0; i < e.knob_list.size(); ++i) {
            Knobs k = base;
            if (e.knob_list[i].kind == Kind::size) {
                k[i] = 0;
            } else if (e.knob_list[i].kind != Kind::stride) {
                continue;
            }
            // Strides at their minimum for the new sizes, then this one wide.
            for (std::size_t s = 0; s < k.size(); ++s)
                if (e.knob_list[s].kind == Kind::stride) k[s] = e.min_stride(k, s);
            if (e.knob_list[i].kind == Kind::stride) k[i] += 13;
            if (!check(e.prepare(k, rng, Data::finite))) return;
        }
    }
}

TEST_P(BadInput, NaNsAndInfinitiesInTheData) {
    Rng rng(19);
    // Random data with NaNs, infinities, signed zeros and subnormals.
    for (int n = 0; n < 40; ++n)
        if (!check(e.prepare(e.random_valid(rng, 6), rng, Data::nonfinite))) return;
    // One NaN or infinity at each element of each input in turn.
    const double specials[] = {std::numeric_limits<double>::quiet_NaN(),
                               std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity()};
    for (const Knobs &base : bases()) {
        const Call clean = e.prepare(base, rng, Data::finite);
        for (std::size_t o = 0; o < clean.ops.size(); ++o) {
            const Operand &op = clean.ops[o];
            if (op.role != Role::in && op.role != Role::inout) continue;
            for (std::size_t el = 0; el < op.count(); ++el) {
                if (!op.in_region(el)) continue;
                for (double x : specials) {
                    Call c = clean;
                    if (op.type == Type::f64) c.ops[o].as<double>()[el] = x;
                    else if (op.type == Type::c128) c.ops[o].as<cplx>()[el] = cplx(x, 0.5);
                    else continue;
                    if (!check(c)) return;
                }
            }
        }
        for (std::size_t r = 0; r < clean.reals.size(); ++r) {
            for (double x : specials) {
                Call c = clean;
                c.reals[r] = x;
                if (!check(c)) return;
            }
        }
    }
}

// Random mixtures of everything above, with a fixed seed.
TEST_P(BadInput, RandomMixtures) {
    Rng rng(23);
    const std::int64_t odd[] = {-1, 0, 1, 2, 3, -two32, two32 + 1, i64_min, i64_max};
    for (int n = 0; n < 2000; ++n) {
        Knobs k = e.random_valid(rng, 8);
        for (std::size_t i = 0; i < k.size(); ++i) {
            if (rng() % 4 != 0) continue;
            switch (e.knob_list[i].kind) {
                case Kind::size: k[i] = rng() % 2 ? -1 - static_cast<std::int64_t>(rng() % 3) : 0; break;
                case Kind::stride: k[i] = e.min_stride(k, i) - static_cast<std::int64_t>(rng() % 3); break;
                case Kind::increment: k[i] = static_cast<std::int64_t>(rng() % 5) - 2; break;
                case Kind::code: k[i] = odd[rng() % (sizeof odd / sizeof odd[0])]; break;
                case Kind::flag: k[i] = static_cast<std::int64_t>(rng() % 256); break;
            }
        }
        if (!check(e.prepare(k, rng, rng() % 2 ? Data::nonfinite : Data::finite))) return;
    }
}

std::string name_of(const ::testing::TestParamInfo<const EntryPoint *> &info) {
    return info.param->symbol;
}
// The entry points with at least one argument of one of these kinds.
std::vector<const EntryPoint *> having(std::initializer_list<Kind> kinds) {
    std::vector<const EntryPoint *> found;
    for (const EntryPoint *e : entry_points())
        if (std::any_of(e->knob_list.begin(), e->knob_list.end(), [&](const Knob &k) {
                return std::find(kinds.begin(), kinds.end(), k.kind) != kinds.end();
            }))
            found.push_back(e);
    return found;
}

INSTANTIATE_TEST_SUITE_P(Table, BadInput, ::testing::ValuesIn(entry_points()), name_of);
INSTANTIATE_TEST_SUITE_P(Table, BadInputWithSizes, ::testing::ValuesIn(having({Kind::size})),
                         name_of);
INSTANTIATE_TEST_SUITE_P(Table, BadInputWithStrides, ::testing::ValuesIn(having({Kind::stride})),
                         name_of);
INSTANTIATE_TEST_SUITE_P(Table, BadInputWithIncrements,
                         ::testing::ValuesIn(having({Kind::increment})), name_of);
INSTANTIATE_TEST_SUITE_P(Table, BadInputWithCodesOrSwitches,
                         ::testing::ValuesIn(having({Kind::code, Kind::flag})), name_of);

class Totals : public ::testing::Environment {
public:
    void TearDown() override {
        for (const auto &[symbol, n] : tried())
            std::printf("bad input: %s: %lld calls checked\n", symbol.c_str(), n);
    }
};
const auto *totals = ::testing::AddGlobalTestEnvironment(new Totals);

}  // namespace
