// The reliability harness: one description per entry point, from which the
// stress, bad-input, fault, life-cycle and fuzz tests all drive it.
//
// An entry point is described by its knobs (the integer and Boolean
// arguments a host chooses: sizes, row strides, increments, mode codes and
// switches), how to build its operands from a set of knob values, how to
// call it, and how to check what a performed call left. Everything else is
// generic: which knob values the kernel library rejects (a negative size, a
// row stride below its minimum, a zero increment), that a rejected or
// refused call leaves every operand bit for bit as it was, that no call
// writes outside the elements it may write, that odd codes and Boolean bytes
// behave as the value they stand for.
//
// Adding a family: write families/<family>.cpp with one EntryPoint subclass
// per entry point and a REGISTER_ENTRY_POINT line for each (see
// families/products.cpp). The tests pick it up by itself.
#ifndef MORVIK2MKL_TESTS_RELIABILITY_HARNESS_H
#define MORVIK2MKL_TESTS_RELIABILITY_HARNESS_H

#include <complex>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace rel {

using Rng = std::mt19937_64;
using Knobs = std::vector<std::int64_t>;
using cplx = std::complex<double>;

// ---- Host arrays ---------------------------------------------------------

enum class Type : std::uint8_t { f64, c128, i64, u8 };
std::size_t type_size(Type t);

// Raw bytes for a host array: the data starts 64-byte aligned (so a call on
// a copy runs the same code path as on the original) and is fenced on both
// sides by guard bytes that no call may change.
class Buffer {
public:
    static constexpr std::size_t guard = 64;
    explicit Buffer(std::size_t bytes = 0);
    Buffer(const Buffer &other);
    Buffer &operator=(const Buffer &other);
    Buffer(Buffer &&) = default;
    Buffer &operator=(Buffer &&) = default;

    unsigned char *data() { return block_.get() + guard; }
    const unsigned char *data() const { return block_.get() + guard; }
    std::size_t size() const { return bytes_; }
    bool guards_intact() const;
    // Copies the contents (not the guards) of a buffer of the same size.
    void assign(const Buffer &from) { std::memcpy(data(), from.data(), bytes_); }
    bool same_contents(const Buffer &other) const {
        return bytes_ == other.bytes_ && std::memcmp(data(), other.data(), bytes_) == 0;
    }

private:
    struct Free {
        void operator()(unsigned char *p) const { std::free(p); }
    };
    std::unique_ptr<unsigned char, Free> block_;
    std::size_t bytes_ = 0;
};

// What a call may do to an operand.
enum class Role : std::uint8_t {
    in,      // read only: must come back bit for bit as it went in
    inout,   // read and written inside its region
    out,     // written inside its region
    status,  // an out-parameter holding a flag or an info code
};

// One host array. The elements a call may write are those at i*ld + j for
// i < rows, j < cols (a vector of n elements with increment inc is n rows of
// one element with ld = |inc|); everything else in the buffer must survive.
struct Operand {
    std::string name;
    Type type = Type::f64;
    Role role = Role::in;
    std::int64_t rows = 0, cols = 0, ld = 0;
    Buffer buf;

    std::size_t count() const { return buf.size() / type_size(type); }
    template <class T>
    T *as() {
        return reinterpret_cast<T *>(buf.data());
    }
    template <class T>
    const T *as() const {
        return reinterpret_cast<const T *>(buf.data());
    }
    bool in_region(std::size_t element) const;
};

// A rows x cols row-major matrix with row stride ld, sized as a host sizes
// it from those very arguments (rows * ld elements; none when either is not
// positive), so a call with a row stride that is too small gets a buffer
// that is too small too and must be rejected without touching it.
Operand matrix(const char *name, Type type, Role role, std::int64_t rows, std::int64_t cols,
               std::int64_t ld);
// n elements with increment inc (1 + (n-1)|inc| elements; one when inc is 0).
Operand vector(const char *name, Type type, Role role, std::int64_t n, std::int64_t inc);
// A single element (a complex scalar passed by pointer, a status out-pointer).
Operand scalar(const char *name, Type type, Role role);

// How to fill a call's input data.
enum class Data : std::uint8_t {
    finite,     // uniform in [-1, 1]
    nonfinite,  // the same with NaNs, infinities, signed zeros and subnormals
};

// Fills the region of an operand with data and the rest of its buffer with a
// marker (a signalling NaN pattern for floating types).
void fill(Operand &op, Rng &rng, Data data);
// A scalar factor such as alpha or beta: mostly ordinary values, sometimes
// 0, 1 or -1 (which BLAS routines treat specially), NaN when data is nonfinite.
double pick_scalar(Rng &rng, Data data);
cplx pick_complex_scalar(Rng &rng, Data data);

// ---- Calls ---------------------------------------------------------------

// Everything one call of an entry point is made with.
struct Call {
    Knobs knobs;
    std::vector<Operand> ops;     // in the entry point's own order
    std::vector<double> reals;    // real scalars passed by value
    bool guards_intact() const;
    void assign(const Call &from);  // copies the contents of a like call
    bool same_contents(const Call &other) const;
};

// ---- Entry points --------------------------------------------------------

enum class Kind : std::uint8_t { size, stride, increment, code, flag };

struct Knob {
    const char *name;
    Kind kind;
    // stride: the smallest row stride the kernel library accepts, given the
    // other knobs (max(1, stored row length) for row-major operands).
    std::int64_t (*min_stride)(const Knobs &) = nullptr;
    // code: the code that `value` stands for (0, 1 or 2 for the operation
    // codes); the modes are the distinct values a host means.
    std::int64_t (*canonical)(std::int64_t value) = nullptr;
    std::vector<std::int64_t> modes = {};
};
Knob size_knob(const char *name);
// Sizes as a host may pass them (negative, or the most negative), made safe
// to count with: no elements for n <= 0, and n - 1 without overflow.
inline std::int64_t at_least_zero(std::int64_t n) { return n > 0 ? n : 0; }
inline std::int64_t one_less(std::int64_t n) { return n > 0 ? n - 1 : 0; }
Knob stride_knob(const char *name, std::int64_t (*min_stride)(const Knobs &));
Knob increment_knob(const char *name);
Knob code_knob(const char *name, std::int64_t (*canonical)(std::int64_t),
               std::vector<std::int64_t> modes);
Knob flag_knob(const char *name);

class EntryPoint {
public:
    EntryPoint(const char *symbol, const char *kernel, std::vector<Knob> knobs)
        : symbol(symbol), kernel(kernel), knob_list(std::move(knobs)) {}
    virtual ~EntryPoint() = default;

    const char *symbol;  // the exported name, looked up in the library under test
    const char *kernel;  // the MKL routine it calls
    std::vector<Knob> knob_list;

    // ---- what every entry point says about itself

    // The operands (and real scalars) for these knobs, filled from rng.
    // The knobs may be ones the kernel library rejects, and the buffers are
    // then sized from them as they stand: shape the data (make a matrix
    // symmetric, definite...) only where every element touched lies inside
    // the buffer, e.g. only when the row stride is at least its minimum.
    virtual Call prepare(const Knobs &knobs, Rng &rng, Data data) const = 0;
    // Calls the entry point at `fn` with the call's knobs and operands.
    virtual std::int64_t invoke(void *fn, Call &call) const = 0;
    // After a performed call: "" when its outputs are what the entry point
    // promises for its inputs, else what is wrong.
    virtual std::string verify(const Call &before, const Call &after) const = 0;

    // ---- defaults that an entry point may override

    // Valid knobs with sizes in [0, max_size]: codes and switches among their
    // modes, increments of 1 to 3 either way, strides from their minimum up.
    virtual Knobs random_valid(Rng &rng, std::int64_t max_size) const;
    // A mode the entry point does not support: it returns 0, touches nothing.
    virtual bool refuses(const Knobs &) const { return false; }
    // MKL_Set_Num_Threads_Local calls per served call: the frame's two (the
    // sparse product, which leaves the thread count alone, makes none).
    virtual int thread_count_calls() const { return 2; }
    // Knobs the kernel library rejects: a negative size, a row stride below
    // its minimum, a zero increment.
    virtual bool rejects(const Knobs &knobs) const;
    // Whether MKL reports a rejection through its error handler (CBLAS
    // routines do; LAPACKE routines return a negative info instead).
    virtual bool reports_rejection(const Knobs &) const;
    // After a rejected call: "" when the operands are as the entry point
    // promises (by default every one untouched), else what is wrong.
    virtual std::string check_rejected(const Call &before, const Call &after) const;
    // After a performed call during which MKL could not allocate memory: by
    // default the call must still have computed its result.
    virtual std::string check_short_of_memory(const Call &before, const Call &after) const {
        return verify(before, after);
    }

    std::int64_t canonical(std::size_t knob, std::int64_t value) const;
    Knobs canonical(const Knobs &knobs) const;
    std::int64_t min_stride(const Knobs &knobs, std::size_t knob) const {
        return knob_list[knob].min_stride(knobs);
    }
};

// All registered entry points, ordered by name.
const std::vector<const EntryPoint *> &entry_points();
const EntryPoint &entry_point(const std::string &symbol);

struct Registration {
    explicit Registration(const EntryPoint &e);
};
#define RELIABILITY_CONCAT2(a, b) a##b
#define RELIABILITY_CONCAT(a, b) RELIABILITY_CONCAT2(a, b)
#define REGISTER_ENTRY_POINT(Class)                                                      \
    static const Class RELIABILITY_CONCAT(entry_, __LINE__);                             \
    static const ::rel::Registration RELIABILITY_CONCAT(registration_, __LINE__)(        \
        RELIABILITY_CONCAT(entry_, __LINE__))

// ---- The library under test ----------------------------------------------

// Where entry points are looked up: the bridge linked into this executable
// (which must export its symbols, ENABLE_EXPORTS), or a dlopen handle.
class Library {
public:
    static Library linked();
    explicit Library(void *handle) : handle_(handle) {}
    void *resolve(const char *symbol) const;
    template <class F>
    F *get(const char *symbol) const {
        return reinterpret_cast<F *>(resolve(symbol));
    }

private:
    void *handle_;
};

// ---- Checking a call -----------------------------------------------------

// What the test could see of a call beyond its operands (-1: not observed).
struct Observed {
    std::int64_t result = 0;
    int mkl_reports = -1;          // reports made through MKL's error handler
    std::string report_routine;    // the routine the first report named
    int report_position = 0;       // and the argument position it gave
    int thread_count_calls = -1;   // MKL_Set_Num_Threads_Local calls made
};

// Checks one call against everything it promises, given the knobs it was
// made with: guards intact; a refused mode returns 0 and touches nothing; a
// rejected call returns 1, is reported, and leaves the operands as the entry
// point promises; a performed call returns 1, leaves its inputs and every
// element outside its outputs' regions alone and computes what verify says.
// Returns "" or what went wrong.
// With short_of_memory, MKL could not allocate during the call, and a
// performed call is held to check_short_of_memory instead of verify; MKL may
// then report that it had too little workspace (position 1000).
std::string check_call(const EntryPoint &e, const Call &before, const Call &after,
                       const Observed &seen, bool short_of_memory = false);

// One call with its own operands: prepared once, then run again and again
// from the same inputs.
struct Job {
    const EntryPoint *entry;
    void *fn;
    Call before;  // inputs as prepared
    Call work;    // the operands each run writes
    std::int64_t run() {
        work.assign(before);
        return entry->invoke(fn, work);
    }
};
// `per_entry` jobs of every registered entry point with valid random knobs.
std::vector<Job> make_jobs(const Library &lib, int per_entry, std::int64_t max_size,
                           std::uint64_t seed, Data data = Data::finite);

// Text of knob values, for failure messages.
std::string describe(const EntryPoint &e, const Knobs &knobs);

}  // namespace rel

#endif
