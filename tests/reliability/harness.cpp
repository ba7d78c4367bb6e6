/*
 * Builds the harness's shared pieces: guard-fenced buffers, operands and how they are filled, the
 * default knob rules, the entry-point registry, symbol lookup, and the judge of one call.
 * `make_jobs` walks the sorted registry, resolves each symbol in the library, draws valid knobs,
 * prepares a `Call`, and keeps a copy as the work `Call`. A test runs a job and hands the before
 * and after calls, with what it observed, to `check_call`. The registry is filled by static
 * `Registration` objects at start-up, and `entry_points` freezes a sorted copy on its first call.
 */
#include "harness.h"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <sstream>

namespace rel {

// Byte widths of the element types; the trailing return only runs for a value outside the enum.
std::size_t type_size(Type t) {
    switch (t) {
        case Type::f64: return 8;
        case Type::c128: return 16;
        case Type::i64: return 8;
        case Type::u8: return 1;
    }
    return 1;
}

// ---- Buffer --------------------------------------------------------------

namespace {

// The pattern changes with position, and the trailing fence starts one step further along. So the
// two fences differ, and a leading fence copied over the trailing one is caught. The byte
// arithmetic wraps modulo 256.
unsigned char guard_byte(std::size_t i) { return static_cast<unsigned char>(0xC3 + 7 * i); }

// The block is 64-byte aligned and the guard is 64 bytes, so `data()` is 64-aligned too. A
// zero-byte buffer still gets its 128 guard bytes. Allocation failure aborts.
unsigned char *allocate(std::size_t bytes) {
    void *p = nullptr;
    if (posix_memalign(&p, 64, bytes + 2 * Buffer::guard) != 0) std::abort();
    return static_cast<unsigned char *>(p);
}

}  // namespace

// For bytes = 16, the leading guard is block bytes 0..63, the data is 64..79 and the trailing
// guard is 80..143. The data starts zeroed.
Buffer::Buffer(std::size_t bytes) : block_(allocate(bytes)), bytes_(bytes) {
    unsigned char *b = block_.get();
    for (std::size_t i = 0; i < guard; ++i) {
        b[i] = guard_byte(i);
        b[guard + bytes + i] = guard_byte(i + 1);
    }
    std::memset(data(), 0, bytes);
}

// Copies the guards as well, so a copy of a buffer whose fence was damaged reports it damaged too.
Buffer::Buffer(const Buffer &other) : block_(allocate(other.bytes_)), bytes_(other.bytes_) {
    std::memcpy(block_.get(), other.block_.get(), bytes_ + 2 * guard);
}

Buffer &Buffer::operator=(const Buffer &other) {
    // Builds a fresh copy and move-assigns it, so the old block is freed and the new one is
    // allocated fresh.
    if (this != &other) *this = Buffer(other);
    return *this;
}

bool Buffer::guards_intact() const {
    const unsigned char *b = block_.get();
    for (std::size_t i = 0; i < guard; ++i) {
        if (b[i] != guard_byte(i) || b[guard + bytes_ + i] != guard_byte(i + 1)) return false;
    }
    return true;
}

// ---- Operands ------------------------------------------------------------

bool Operand::in_region(std::size_t element) const {
    // Element e sits at row e/ld, column e%ld. With ld = 5, rows = 2, cols = 3, element 7 (row 1,
    // col 2) is inside the region, and element 8 (col 3) is not.
    if (ld <= 0) return false;
    const auto e = static_cast<std::int64_t>(element);
    return e / ld < rows && e % ld < cols;
}

Operand matrix(const char *name, Type type, Role role, std::int64_t rows, std::int64_t cols,
               std::int64_t ld) {
    Operand op;
    op.name = name;
    op.type = type;
    op.role = role;
    op.rows = rows;
    op.cols = cols;
    op.ld = ld;
    // Cols plays no part in the size, so an ld below cols gives a buffer too small for the matrix.
    // For rows 3, ld 4 and f64 the buffer is 96 bytes.
    const std::int64_t count = rows > 0 && ld > 0 ? rows * ld : 0;
    op.buf = Buffer(static_cast<std::size_t>(count) * type_size(type));
    return op;
}

Operand vector(const char *name, Type type, Role role, std::int64_t n, std::int64_t inc) {
    const std::int64_t step = inc < 0 ? -inc : inc;
    // Called only to set name, type and role; the empty buffer is replaced below.
    Operand op = matrix(name, type, role, 0, 0, 0);
    op.rows = n;
    op.cols = 1;
    op.ld = step;
    // For n = 4 and inc = -2: step 2, 7 elements, region elements 0, 2, 4 and 6.
    const std::int64_t count = n > 0 ? 1 + (n - 1) * step : 0;
    op.buf = Buffer(static_cast<std::size_t>(count) * type_size(type));
    return op;
}

Operand scalar(const char *name, Type type, Role role) {
    return matrix(name, type, role, 1, 1, 1);
}

namespace {

// Outside the region: a signalling NaN, so an element read by mistake
// poisons what it touches.
constexpr std::uint64_t marker_bits = 0x7FF00000DEADBEEFull;

double marker() {
    double d;
    // `memcpy` reads the bit pattern as a double without breaking aliasing rules.
    std::memcpy(&d, &marker_bits, sizeof d);
    return d;
}

double pick_value(Rng &rng, Data data) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    // With nonfinite data, about one draw in six takes one of the seven odd values instead of a
    // uniform one.
    if (data == Data::nonfinite && rng() % 6 == 0) {
        constexpr double inf = std::numeric_limits<double>::infinity();
        const double odd[] = {std::numeric_limits<double>::quiet_NaN(),
                              inf,
                              -inf,
                              0.0,
                              -0.0,
                              std::numeric_limits<double>::denorm_min(),
                              -std::numeric_limits<double>::min()};
        return odd[rng() % (sizeof odd / sizeof odd[0])];
    }
    return u(rng);
}

}  // namespace

// Every element of the buffer is written: region elements get data, the rest get the marker. An
// i64 outside the region gets the marker's bits as an integer, and a u8 gets 0x5A everywhere.
void fill(Operand &op, Rng &rng, Data data) {
    const std::size_t n = op.count();
    for (std::size_t e = 0; e < n; ++e) {
        const bool region = op.in_region(e);
        switch (op.type) {
            case Type::f64:
                op.as<double>()[e] = region ? pick_value(rng, data) : marker();
                break;
            case Type::c128: {
                op.as<cplx>()[e] = region ? cplx(pick_value(rng, data), pick_value(rng, data))
                                          : cplx(marker(), marker());
                break;
            }
            case Type::i64:
                op.as<std::int64_t>()[e] = region ? static_cast<std::int64_t>(rng() % 1000)
                                                  : static_cast<std::int64_t>(marker_bits);
                break;
            case Type::u8:
                op.as<std::uint8_t>()[e] = 0x5A;
                break;
        }
    }
}

double pick_scalar(Rng &rng, Data data) {
    // One eighth each for 0, 1, -1 and 0.5 (NaN in its place for nonfinite data); the other half
    // is uniform in [-2, 2].
    switch (rng() % 8) {
        case 0: return 0.0;
        case 1: return 1.0;
        case 2: return -1.0;
        case 3:
            if (data == Data::nonfinite) return std::numeric_limits<double>::quiet_NaN();
            return 0.5;
        default: return std::uniform_real_distribution<double>(-2.0, 2.0)(rng);
    }
}

cplx pick_complex_scalar(Rng &rng, Data data) {
    const double re = pick_scalar(rng, data);
    // A real part of 0 or 1 keeps a zero imaginary part, as does one draw in three otherwise.
    if (re == 0.0 || re == 1.0 || rng() % 3 == 0) return cplx(re, 0.0);
    return cplx(re, std::uniform_real_distribution<double>(-2.0, 2.0)(rng));
}

// ---- Calls ---------------------------------------------------------------

bool Call::guards_intact() const {
    return std::all_of(ops.begin(), ops.end(),
                       [](const Operand &op) { return op.buf.guards_intact(); });
}

// The source must be a like call: same operand count and buffer sizes, since `Buffer::assign`
// copies this buffer's length unchecked. Guards are not copied.
void Call::assign(const Call &from) {
    knobs = from.knobs;
    reals = from.reals;
    for (std::size_t i = 0; i < ops.size(); ++i) ops[i].buf.assign(from.ops[i].buf);
}

// Compares operand buffers only, not knobs or reals.
bool Call::same_contents(const Call &other) const {
    if (ops.size() != other.ops.size()) return false;
    for (std::size_t i = 0; i < ops.size(); ++i)
        if (!ops[i].buf.same_contents(other.ops[i].buf)) return false;
    return true;
}

// ---- Knobs and entry points ----------------------------------------------

Knob size_knob(const char *name) { return Knob{name, Kind::size}; }
Knob stride_knob(const char *name, std::int64_t (*min_stride)(const Knobs &)) {
    return Knob{name, Kind::stride, min_stride};
}
Knob increment_knob(const char *name) { return Knob{name, Kind::increment}; }
Knob code_knob(const char *name, std::int64_t (*canonical)(std::int64_t),
               std::vector<std::int64_t> modes) {
    return Knob{name, Kind::code, nullptr, canonical, std::move(modes)};
}
Knob flag_knob(const char *name) { return Knob{name, Kind::flag, nullptr, nullptr, {0, 1}}; }

std::int64_t EntryPoint::canonical(std::size_t knob, std::int64_t value) const {
    const Knob &k = knob_list[knob];
    if (k.kind == Kind::code) return k.canonical(value);
    // Only the low byte of a flag counts: 0x100 gives 0 and 0x101 gives 1.
    if (k.kind == Kind::flag) return static_cast<std::uint8_t>(value) != 0 ? 1 : 0;
    return value;
}

Knobs EntryPoint::canonical(const Knobs &knobs) const {
    Knobs out(knobs.size());
    for (std::size_t i = 0; i < knobs.size(); ++i) out[i] = canonical(i, knobs[i]);
    return out;
}

// Strides are left for a second pass because their minimum depends on the other knobs.
Knobs EntryPoint::random_valid(Rng &rng, std::int64_t max_size) const {
    Knobs k(knob_list.size(), 0);
    for (std::size_t i = 0; i < k.size(); ++i) {
        const Knob &knob = knob_list[i];
        switch (knob.kind) {
            case Kind::size: k[i] = static_cast<std::int64_t>(rng() % (max_size + 1)); break;
            case Kind::code:
            case Kind::flag: k[i] = knob.modes[rng() % knob.modes.size()]; break;
            case Kind::increment: {
                const auto step = static_cast<std::int64_t>(1 + rng() % 3);
                k[i] = rng() % 2 ? step : -step;
                break;
            }
            case Kind::stride: break;
        }
    }
    // For a minimum of 5, the stride drawn is 5 to 8.
    for (std::size_t i = 0; i < k.size(); ++i)
        if (knob_list[i].kind == Kind::stride)
            k[i] = min_stride(k, i) + static_cast<std::int64_t>(rng() % 4);
    return k;
}

// Code and flag knobs never cause a rejection here.
bool EntryPoint::rejects(const Knobs &knobs) const {
    for (std::size_t i = 0; i < knobs.size(); ++i) {
        switch (knob_list[i].kind) {
            case Kind::size:
                if (knobs[i] < 0) return true;
                break;
            case Kind::stride:
                if (knobs[i] < min_stride(knobs, i)) return true;
                break;
            case Kind::increment:
                if (knobs[i] == 0) return true;
                break;
            default: break;
        }
    }
    return false;
}

bool EntryPoint::reports_rejection(const Knobs &) const {
    // Decided by the kernel's name alone, whatever the knobs.
    return std::strncmp(kernel, "cblas_", 6) == 0;
}

std::string EntryPoint::check_rejected(const Call &before, const Call &after) const {
    for (std::size_t i = 0; i < after.ops.size(); ++i)
        if (!after.ops[i].buf.same_contents(before.ops[i].buf))
            return "a rejected call changed " + after.ops[i].name;
    return "";
}

namespace {

// A function-local static is built on first use. So registrations from other translation units,
// which run during static initialization, never meet an unconstructed vector.
std::vector<const EntryPoint *> &registry() {
    static std::vector<const EntryPoint *> r;
    return r;
}

}  // namespace

Registration::Registration(const EntryPoint &e) { registry().push_back(&e); }

const std::vector<const EntryPoint *> &entry_points() {
    // Sorted once by symbol, so job order and thus seeded draws do not depend on link order.
    // Registrations made after the first call are not included.
    static const std::vector<const EntryPoint *> sorted = [] {
        auto r = registry();
        std::sort(r.begin(), r.end(), [](const EntryPoint *a, const EntryPoint *b) {
            return std::strcmp(a->symbol, b->symbol) < 0;
        });
        return r;
    }();
    return sorted;
}

const EntryPoint &entry_point(const std::string &symbol) {
    for (const EntryPoint *e : entry_points())
        if (symbol == e->symbol) return *e;
    // An unknown symbol aborts the run.
    std::abort();
}

// ---- Library -------------------------------------------------------------

Library Library::linked() {
    // The handle covers the executable and the libraries loaded with it; it is opened once.
    static void *self = dlopen(nullptr, RTLD_NOW);
    return Library(self);
}

void *Library::resolve(const char *symbol) const {
    void *p = dlsym(handle_, symbol);
    if (p == nullptr) {
        std::fprintf(stderr, "entry point %s not found: %s\n", symbol, dlerror());
        std::abort();
    }
    return p;
}

// ---- Checking ------------------------------------------------------------

std::string describe(const EntryPoint &e, const Knobs &knobs) {
    // Gives text such as symbol(m=2, ld=3).
    std::ostringstream s;
    s << e.symbol << "(";
    for (std::size_t i = 0; i < knobs.size(); ++i)
        s << (i ? ", " : "") << e.knob_list[i].name << "=" << knobs[i];
    s << ")";
    return s.str();
}

std::string check_call(const EntryPoint &e, const Call &before, const Call &after,
                       const Observed &seen, bool short_of_memory) {
    const Knobs &k = before.knobs;
    // Damaged guards fail the call before anything else is looked at.
    for (const Operand &op : after.ops)
        if (!op.buf.guards_intact()) return "wrote past the ends of " + op.name;

    if (e.refuses(k)) {
        if (seen.result != 0) return "a refused mode returned " + std::to_string(seen.result);
        if (!after.same_contents(before)) return "a refused mode wrote an operand";
        if (seen.thread_count_calls > 0) return "a refused mode touched the thread count";
        return "";
    }
    // Every unrefused call, rejected or not, must return 1. A thread-count of -1 means it was not
    // observed, and the check is then skipped.
    if (seen.result != 1) return "returned " + std::to_string(seen.result) + ", not 1";
    if (seen.thread_count_calls >= 0 && seen.thread_count_calls != e.thread_count_calls())
        return "made " + std::to_string(seen.thread_count_calls) + " thread-count calls, not " +
               std::to_string(e.thread_count_calls());

    if (e.rejects(k)) {
        // The report is checked only when reports were observed and the entry point reports
        // through MKL's handler; it must name the kernel exactly.
        if (seen.mkl_reports >= 0 && e.reports_rejection(k)) {
            if (seen.mkl_reports == 0) return "a rejected call was not reported by MKL";
            if (seen.report_routine != e.kernel)
                return "MKL's report named " + seen.report_routine;
        }
        return e.check_rejected(before, after);
    }

    // MKL's report of too little workspace speaks of memory, not arguments.
    constexpr int workspace_report = 1000;
    // A report is forgiven only when allocations failed and it gives the workspace position.
    const bool of_memory = short_of_memory && seen.report_position == workspace_report;
    if (seen.mkl_reports > 0 && !of_memory)
        return "MKL reported a valid call, in " + seen.report_routine;
    for (std::size_t i = 0; i < after.ops.size(); ++i) {
        const Operand &a = after.ops[i];
        const Operand &b = before.ops[i];
        if (a.role == Role::in) {
            if (!a.buf.same_contents(b.buf)) return "changed its input " + a.name;
            continue;
        }
        const std::size_t size = type_size(a.type);
        // Outputs are compared byte for byte outside their regions, so a rewritten NaN marker
        // counts even if it is still NaN.
        for (std::size_t el = 0; el < a.count(); ++el) {
            if (a.in_region(el)) continue;
            if (std::memcmp(a.buf.data() + el * size, b.buf.data() + el * size, size) != 0)
                return "wrote element " + std::to_string(el) + " of " + a.name +
                       ", outside the elements it may write";
        }
    }
    return short_of_memory ? e.check_short_of_memory(before, after) : e.verify(before, after);
}

std::vector<Job> make_jobs(const Library &lib, int per_entry, std::int64_t max_size,
                           std::uint64_t seed, Data data) {
    std::vector<Job> jobs;
    // One generator runs through all entry points in sorted order, so the same seed gives the same
    // jobs.
    Rng rng(seed);
    for (const EntryPoint *e : entry_points()) {
        void *fn = lib.resolve(e->symbol);
        for (int j = 0; j < per_entry; ++j) {
            Call c = e->prepare(e->random_valid(rng, max_size), rng, data);
            Call w = c;
            jobs.push_back(Job{e, fn, std::move(c), std::move(w)});
        }
    }
    return jobs;
}

}  // namespace rel
