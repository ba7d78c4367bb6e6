// Loading of the libraries compared, the operands of a benchmarked call and
// the registry of entries.
#include "harness.h"

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace bench {

const char *side_name(Side side) {
    switch (side) {
    case Side::bridge: return "bridge";
    case Side::direct: return "direct";
    case Side::openblas: return "openblas";
    }
    return "?";
}

// ---- Libraries ----------------------------------------------------------------

void *bridge_library() {
    // Loaded once, on the first call. A non-empty MORVIK2MKL_BENCH_LIBRARY overrides the built
    // path. A failed load ends the program with status 2, so every later dlsym has a valid handle.
    static void *const handle = [] {
        const char *path = std::getenv("MORVIK2MKL_BENCH_LIBRARY");
        void *h = dlopen(path && *path ? path : MORVIK2MKL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (h == nullptr) {
            std::fprintf(stderr, "cannot load the shipped library: %s\n", dlerror());
            std::exit(2);
        }
        return h;
    }();
    return handle;
}

// Null when the library does not export `name`; make_instance relies on this to skip entries the
// build lacks.
void *bridge_address(const char *name) { return dlsym(bridge_library(), name); }

namespace {

// Both handles stay null when OpenBLAS itself is missing; `description` then only says why.
struct OpenBlas {
    void *blas = nullptr;     // libopenblas64.so.0 of the serial build
    void *lapacke = nullptr;  // liblapacke64.so.3, whose LAPACK is OpenBLAS's
    std::string description;
};

// Falls back to the path as given when realpath fails; freeing the null result is harmless.
std::string real_path(const char *path) {
    char *r = realpath(path, nullptr);
    std::string s = r ? r : path;
    std::free(r);
    return s;
}

// The file that provides `soname` among the objects loaded so far.
std::string loaded_file(void *handle, const char *soname) {
    link_map *map = nullptr;
    // RTLD_DI_LINKMAP yields this object's own node, so the loop first rewinds to the list head to
    // search every loaded object.
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0) return "?";
    while (map->l_prev != nullptr) map = map->l_prev;
    // Substring match, so "liblapack64.so" also finds a versioned file such as "liblapack64.so.3".
    for (; map != nullptr; map = map->l_next) {
        if (std::strstr(map->l_name, soname) != nullptr) return real_path(map->l_name);
    }
    return "not loaded";
}

const OpenBlas &openblas() {
    // Runs once; later calls reuse the same handles and text.
    static const OpenBlas loaded = [] {
        OpenBlas o;
        constexpr int flags = RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND;
        o.blas = dlopen(MORVIK2MKL_BENCH_OPENBLAS, flags);
        if (o.blas == nullptr) {
            o.description = std::string("not installed (") + MORVIK2MKL_BENCH_OPENBLAS + ")";
            return o;
        }
        // The serial build runs on the calling thread; say so all the same.
        if (auto set = reinterpret_cast<void (*)(int)>(dlsym(o.blas, "openblas_set_num_threads")))
            set(1);
        // Reports "?" for any getter the loaded build does not export.
        auto text = [&](const char *fn) {
            auto f = reinterpret_cast<const char *(*)()>(dlsym(o.blas, fn));
            return std::string(f ? f() : "?");
        };
        o.description = text("openblas_get_config") + ", core " + text("openblas_get_corename");
        o.lapacke = dlopen(MORVIK2MKL_BENCH_LAPACKE, flags);
        if (o.lapacke == nullptr) {
            o.description += std::string("; LAPACKE not installed (") +
                             MORVIK2MKL_BENCH_LAPACKE + ")";
        } else {
            o.description += "; LAPACKE on " + loaded_file(o.lapacke, "liblapack64.so");
        }
        return o;
    }();
    return loaded;
}

}  // namespace

void *openblas_address(const char *name) {
    const OpenBlas &o = openblas();
    // Names starting with "LAPACKE_" are looked up in the LAPACKE handle and all others in the
    // BLAS handle; an unloaded handle yields null.
    void *handle = std::strncmp(name, "LAPACKE_", 8) == 0 ? o.lapacke : o.blas;
    return handle ? dlsym(handle, name) : nullptr;
}

std::string openblas_description() { return openblas().description; }

// ---- Operands -------------------------------------------------------------------

namespace {
enum Kind { real_kind, complex_kind, integer_kind };
}

// `bytes` is the requested size, not the rounded allocation, so copies and comparisons cover only
// the elements asked for; `pristine` stays empty until seal().
struct Operands::Array {
    void *data;
    std::size_t bytes;
    int kind;
    Role role;
    std::vector<unsigned char> pristine;
};

// Seeded from n by make_instance, so a given size always gets the same values. The +1 keeps seed 0
// from starting the generator at state 0.
Operands::Operands(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}

Operands::~Operands() {
    for (auto &a : arrays_) std::free(a->data);
}

void *Operands::add(std::size_t bytes, int kind, Role role) {
    // aligned_alloc needs a size that is a multiple of the alignment: 100 bytes become 128, and 0
    // becomes 64.
    const std::size_t rounded = (std::max<std::size_t>(bytes, 1) + 63) / 64 * 64;
    void *p = std::aligned_alloc(64, rounded);
    if (p == nullptr) {
        std::fprintf(stderr, "out of memory for the operands\n");
        std::exit(2);
    }
    arrays_.push_back(std::make_unique<Array>(Array{p, bytes, kind, role, {}}));
    return p;
}

double *Operands::doubles(std::int64_t count, Role role) {
    auto *p = static_cast<double *>(add(sizeof(double) * count, real_kind, role));
    for (std::int64_t i = 0; i < count; ++i) {
        // splitmix64, mapped to [-1, 1]
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        // The top 53 bits times 2^-52 span [0, 2); subtracting 1 gives [-1, 1). For example, z>>11
        // = 2^52 maps to 0.0.
        p[i] = static_cast<double>(z >> 11) * 0x1.0p-52 - 1.0;
    }
    return p;
}

morvik2mkl_complex *Operands::complexes(std::int64_t count, Role role) {
    // A complex array is 2·count doubles. Only its kind is relabelled, so distance() compares real
    // and imaginary parts as separate doubles.
    double *p = doubles(2 * count, role);
    arrays_.back()->kind = complex_kind;
    return reinterpret_cast<morvik2mkl_complex *>(p);
}

std::int64_t *Operands::integers(std::int64_t count, Role role) {
    auto *p = static_cast<std::int64_t *>(add(sizeof(std::int64_t) * count, integer_kind, role));
    std::fill(p, p + count, 0);
    return p;
}

// Must run after every array has been added and filled by the entry's setup, since restore()
// copies back exactly what is captured here.
void Operands::seal() {
    for (auto &a : arrays_) {
        const auto *bytes = static_cast<const unsigned char *>(a->data);
        a->pristine.assign(bytes, bytes + a->bytes);
        restoring_ = restoring_ || a->role == Role::in_place;
    }
}

void Operands::restore() const {
    for (const auto &a : arrays_) {
        if (a->role == Role::in_place) std::memcpy(a->data, a->pristine.data(), a->bytes);
    }
}

void Operands::restore_all() const {
    // Restores outputs as well, so every side's written arrays start from identical bytes before a
    // comparison.
    for (const auto &a : arrays_) std::memcpy(a->data, a->pristine.data(), a->bytes);
}

// Snapshot entries follow arrays_ order with inputs skipped; distance() walks the arrays in the
// same order to pair them.
Operands::Snapshot Operands::written() const {
    Snapshot s;
    for (const auto &a : arrays_) {
        if (a->role == Role::input) continue;
        const auto *bytes = static_cast<const unsigned char *>(a->data);
        s.emplace_back(bytes, bytes + a->bytes);
    }
    return s;
}

// Both snapshots must come from written() on this object. Example: a reference whose largest
// magnitude is 4 and largest difference is 2e-12 gives 5e-13. When the reference is all zeros, the
// absolute difference is used.
double Operands::distance(const Snapshot &reference, const Snapshot &other) const {
    double worst = 0;
    std::size_t k = 0;
    for (const auto &a : arrays_) {
        if (a->role == Role::input) continue;
        const auto &r = reference[k], &o = other[k];
        ++k;
        if (a->kind == integer_kind) {
            if (r != o) return std::numeric_limits<double>::infinity();
            continue;
        }
        const std::size_t count = a->bytes / sizeof(double);
        const auto *x = reinterpret_cast<const double *>(r.data());
        const auto *y = reinterpret_cast<const double *>(o.data());
        double scale = 0, diff = 0;
        for (std::size_t i = 0; i < count; ++i) {
            scale = std::max(scale, std::fabs(x[i]));
            const double d = std::fabs(x[i] - y[i]);
            // A NaN difference becomes infinity, and later max() calls keep it there.
            diff = std::isnan(d) ? std::numeric_limits<double>::infinity() : std::max(diff, d);
        }
        worst = std::max(worst, scale > 0 ? diff / scale : diff);
    }
    return worst;
}

// ---- Entries -----------------------------------------------------------------------

std::vector<Entry> &entries() {
    // A function-local static, so BENCH_ENTRY registrations that run during other files' static
    // initialization find it already constructed.
    static std::vector<Entry> all;
    return all;
}

bool register_entry(Entry entry) {
    entries().push_back(std::move(entry));
    // Returns a value only so that it can initialize the static bool that BENCH_ENTRY defines.
    return true;
}

std::unique_ptr<Instance> make_instance(const Entry &entry, std::int64_t n) {
    void *address = bridge_address(entry.name);
    if (address == nullptr) return nullptr;
    auto instance = std::make_unique<Instance>();
    instance->entry = &entry;
    instance->n = n;
    instance->ops = std::make_unique<Operands>(static_cast<std::uint64_t>(n));
    instance->calls = entry.setup(*instance->ops, n, address);
    // Sealed after setup, so the pristine copies hold exactly the values setup left in the
    // operands.
    instance->ops->seal();
    return instance;
}

Check check_sides(Instance &instance) {
    Operands &ops = *instance.ops;
    Calls &calls = *instance.calls;
    Operands::Snapshot written[3];
    for (Side side : all_sides) {
        if (!calls.has(side)) continue;
        // Each side starts from the sealed bytes. A side without calls leaves its snapshot empty.
        ops.restore_all();
        calls.call(side);
        written[static_cast<int>(side)] = ops.written();
    }
    // Leaves the operands pristine for the timed runs that follow.
    ops.restore_all();
    const auto &direct = written[static_cast<int>(Side::direct)];
    Check check;
    char message[160];
    // The same MKL routine on the same operands: the results agree to the last
    // bits. OpenBLAS rounds differently.
    const double bridge = ops.distance(direct, written[static_cast<int>(Side::bridge)]);
    // Written as !(x <= tol) so that a NaN distance also counts as a mismatch.
    if (!(bridge <= 1e-12)) {
        std::snprintf(message, sizeof message, "bridge and direct results differ (%.3g)", bridge);
        // Assigning to the string copies the buffer, so the buffer can be reused for the OpenBLAS
        // message below.
        check.bridge = message;
    }
    if (calls.has(Side::openblas)) {
        const double o = ops.distance(direct, written[static_cast<int>(Side::openblas)]);
        if (!(o <= 1e-8)) {
            std::snprintf(message, sizeof message, "OpenBLAS and MKL results differ (%.3g)", o);
            check.openblas = message;
        }
    }
    return check;
}

std::string short_name(const char *exported) {
    constexpr char prefix[] = "_morvik2mkl_";
    const std::size_t len = sizeof prefix - 1;
    // The prefix is 12 characters (sizeof minus the terminator): "_morvik2mkl_rmatrixgemv" becomes
    // "rmatrixgemv", and names without the prefix come back unchanged.
    return std::strncmp(exported, prefix, len) == 0 ? exported + len : exported;
}

}  // namespace bench
