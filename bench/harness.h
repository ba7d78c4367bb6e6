// The benchmark harness. Every benchmarked entry point is one small table
// entry (see entries.cpp): it builds its operands for a size n and hands back
// two calls with the same arguments, the entry point of the shipped library
// and the same MKL routine called directly, plus, where it applies, the same
// routine of OpenBLAS. The timing program, the callgrind driver and the
// allocation count all run the same entries.
#ifndef MORVIK2MKL_BENCH_HARNESS_H
#define MORVIK2MKL_BENCH_HARNESS_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "morvik2mkl.h"

namespace bench {

// Who runs the computation: the shipped library, MKL linked statically into
// this program, or OpenBLAS loaded beside it.
enum class Side { bridge, direct, openblas };
constexpr Side all_sides[] = {Side::bridge, Side::direct, Side::openblas};
const char *side_name(Side side);

// ---- Libraries ------------------------------------------------------------

// The shipped library, loaded as a host loads it (dlopen, RTLD_LOCAL): the
// one built beside the benchmarks, or the file that MORVIK2MKL_BENCH_LIBRARY
// names (to compare two builds).
void *bridge_library();
// An exported name of the shipped library, or null while it is absent.
void *bridge_address(const char *name);

// OpenBLAS (64-bit integers, serial build) and the LAPACKE that runs on it,
// each loaded with RTLD_LOCAL | RTLD_DEEPBIND, so that neither their own
// symbol references nor ours can bind to the MKL linked into this program.
// Null when not installed.
void *openblas_address(const char *name);
// What was loaded, for the report: OpenBLAS's core and configuration, or why
// it is absent.
std::string openblas_description();

// A routine of OpenBLAS typed as MKL's header declares the same routine:
// with MKL_ILP64 both take 64-bit integers and the standard CBLAS codes.
#define OPENBLAS(routine) \
    reinterpret_cast<decltype(&routine)>(::bench::openblas_address(#routine))

// ---- Operands ---------------------------------------------------------------

enum class Role {
    input,     // only read by the call
    output,    // only written: compared between sides, never restored
    in_place,  // read and overwritten: restored before every call
};

// The arrays of one benchmarked call. Each array is filled by the entry when
// it is made; seal() then keeps a copy of every array, so that restore()
// brings in-place operands back to the same values before each call and
// every side starts from the same operands.
class Operands {
public:
    explicit Operands(std::uint64_t seed);
    ~Operands();
    Operands(const Operands &) = delete;
    Operands &operator=(const Operands &) = delete;

    // Arrays of `count` elements, 64-byte aligned, filled with uniform random
    // values in [-1, 1] (integer arrays with zeros).
    double *doubles(std::int64_t count, Role role = Role::input);
    morvik2mkl_complex *complexes(std::int64_t count, Role role = Role::input);
    std::int64_t *integers(std::int64_t count, Role role = Role::output);

    void seal();
    void restore() const;              // in-place operands only
    void restore_all() const;          // outputs too, for comparing sides
    bool restores() const { return restoring_; }
    // The arrays a call writes (outputs and in-place operands), as they are
    // now, and how far two such snapshots lie apart: the largest elementwise
    // difference relative to the largest magnitude in `reference`, or
    // infinity where integers (pivots) differ at all.
    using Snapshot = std::vector<std::vector<unsigned char>>;
    Snapshot written() const;
    double distance(const Snapshot &reference, const Snapshot &other) const;

private:
    struct Array;
    void *add(std::size_t bytes, int kind, Role role);
    std::vector<std::unique_ptr<Array>> arrays_;
    std::uint64_t state_;
    bool restoring_ = false;
};

// ---- Entries ----------------------------------------------------------------

// The calls of one entry at one size. run() makes `reps` calls of one side,
// restoring in-place operands before each; call() makes one call without
// restoring.
class Calls {
public:
    virtual ~Calls() = default;
    virtual bool has(Side side) const = 0;
    virtual void run(Side side, std::int64_t reps) = 0;
    virtual void call(Side side) = 0;
};

template <class Bridge, class Direct, class OpenBlas>
class CallsOf final : public Calls {
public:
    CallsOf(const Operands &ops, Bridge b, Direct d, OpenBlas o, bool openblas)
        : ops_(ops), bridge_(b), direct_(d), openblas_(o), with_openblas_(openblas) {}
    bool has(Side side) const override { return side != Side::openblas || with_openblas_; }
    void run(Side side, std::int64_t reps) override {
        switch (side) {
        case Side::bridge: return loop(bridge_, reps);
        case Side::direct: return loop(direct_, reps);
        case Side::openblas: return loop(openblas_, reps);
        }
    }
    void call(Side side) override {
        switch (side) {
        case Side::bridge: return bridge_();
        case Side::direct: return direct_();
        case Side::openblas: return openblas_();
        }
    }

private:
    template <class F>
    void loop(F &f, std::int64_t reps) {
        if (ops_.restores()) {
            for (std::int64_t i = 0; i < reps; ++i) {
                ops_.restore();
                f();
            }
        } else {
            for (std::int64_t i = 0; i < reps; ++i) f();
        }
    }
    const Operands &ops_;
    Bridge bridge_;
    Direct direct_;
    OpenBlas openblas_;
    bool with_openblas_;
};

struct NoOpenBlas {
    void operator()() const {}
};

// What an entry's setup returns: the entry point's call, the direct MKL call
// with the same arguments and, when `openblas_loaded`, the OpenBLAS call.
template <class Bridge, class Direct, class OpenBlas = NoOpenBlas>
std::unique_ptr<Calls> calls(const Operands &ops, Bridge bridge, Direct direct,
                             OpenBlas openblas = {}, bool openblas_loaded = false) {
    return std::make_unique<CallsOf<Bridge, Direct, OpenBlas>>(ops, bridge, direct, openblas,
                                                               openblas_loaded);
}

using Setup = std::unique_ptr<Calls> (*)(Operands &ops, std::int64_t n, void *entry_point);

struct Entry {
    const char *name;                 // exported name in the shipped library
    std::int64_t tiny;                // the size of the frame-cost runs
    std::vector<std::int64_t> sizes;  // the sizes timed
    double (*flops)(std::int64_t n);  // floating-point operations of one call, or null
    Setup setup;
};

// Every registered entry, in registration order.
std::vector<Entry> &entries();
bool register_entry(Entry entry);

// An entry ready to run at size n: its operands and calls. Null while the
// entry point is absent from the shipped library.
struct Instance {
    const Entry *entry;
    std::int64_t n;
    std::unique_ptr<Operands> ops;
    std::unique_ptr<Calls> calls;
};
std::unique_ptr<Instance> make_instance(const Entry &entry, std::int64_t n);

// Runs one call of each side from the same operands and compares what they
// wrote. Each message is empty when that side agrees with the direct call.
struct Check {
    std::string bridge, openblas;
};
Check check_sides(Instance &instance);

// The short name of an entry point: without the "_morvik2mkl_" prefix.
std::string short_name(const char *exported);

}  // namespace bench

// One table entry: BENCH_ENTRY(exported name, function type, flops function
// or nullptr, frame-cost size, timed sizes...) { body }. The function type is
// the entry point's, decltype(name) where the header declares it. The body
// sees `ops` (its Operands), `n` (the size) and `bridge` (a pointer to the
// entry point in the shipped library), and returns bench::calls(ops, bridge
// call, direct call[, OpenBLAS call, OpenBLAS loaded]).
#define BENCH_ENTRY(entry_point, signature, flops_fn, tiny_size, ...)                       \
    static std::unique_ptr<::bench::Calls> bench_setup_##entry_point(                       \
        ::bench::Operands &ops, std::int64_t n, signature *bridge);                         \
    [[maybe_unused]] static const bool bench_registered_##entry_point =                     \
        ::bench::register_entry({#entry_point, tiny_size, {__VA_ARGS__}, flops_fn,            \
                                 [](::bench::Operands &ops, std::int64_t n, void *address) { \
                                     return bench_setup_##entry_point(                      \
                                         ops, n, reinterpret_cast<signature *>(address));   \
                                 }});                                                       \
    static std::unique_ptr<::bench::Calls> bench_setup_##entry_point(                       \
        [[maybe_unused]] ::bench::Operands &ops, [[maybe_unused]] std::int64_t n,           \
        [[maybe_unused]] signature *bridge)

#endif
