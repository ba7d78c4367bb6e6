// The exported integer conversion, and the run-time-width routines behind it.
#include "integer_conversion.h"

#include <cstdlib>
#include <cstring>

#include "morvik2mkl.h"

namespace {

// The one unequal pairing that is converted.
using WideInt = std::int64_t;
using NarrowInt = std::int32_t;
constexpr std::size_t wide_width = sizeof(WideInt);
constexpr std::size_t narrow_width = sizeof(NarrowInt);
static_assert(wide_width == 8 && narrow_width == 4, "the supported pairing is 8 and 4 bytes");

// Made first on every call, before the count or the array is looked at. The
// widths go through volatile variables so that each test is made at run time
// and the conversion code stays in the build whatever its widths are.
// False: equal widths, nothing to do. True: host 8 bytes, LAPACK 4 bytes.
// Every other pairing stops the process.
bool widths_call_for_conversion(std::size_t host_width, std::size_t lapack_width) {
    volatile std::size_t host = host_width;
    volatile std::size_t lapack = lapack_width;
    if (host == lapack) {
        return false;
    }
    if (host != wide_width) {
        std::abort();
    }
    if (lapack != narrow_width) {
        std::abort();
    }
    return true;
}

// Element `i` of an array of `T` laid out from `bytes`. Through memcpy, as
// the two layouts share the same storage.
template <class T>
T load(const unsigned char *bytes, std::int64_t i) {
    T value;
    std::memcpy(&value, bytes + static_cast<std::size_t>(i) * sizeof(T), sizeof(T));
    return value;
}

template <class T>
void store(unsigned char *bytes, std::int64_t i, T value) {
    std::memcpy(bytes + static_cast<std::size_t>(i) * sizeof(T), &value, sizeof(T));
}

}  // namespace

extern "C" {

void morvik2mkl_narrow_ints(void *values, std::int64_t count, std::uint8_t check_range,
                            std::size_t host_width, std::size_t lapack_width) {
    if (!widths_call_for_conversion(host_width, lapack_width) || count <= 0) {
        return;
    }
    auto *bytes = static_cast<unsigned char *>(values);
    // First element first: narrow element i lands in bytes 4i..4i+3, inside
    // wide element i/2, which has been read already; wide element i (bytes
    // 8i..8i+7) lies past everything stored so far.
    for (std::int64_t i = 0; i < count; ++i) {
        // Out of range and unchecked, the low 32 bits are kept.
        volatile NarrowInt narrowed = static_cast<NarrowInt>(load<WideInt>(bytes, i));
        if (check_range != 0 && load<WideInt>(bytes, i) != static_cast<WideInt>(narrowed)) {
            std::abort();
        }
        store<NarrowInt>(bytes, i, narrowed);
    }
}

void morvik2mkl_widen_ints(void *values, std::int64_t count, std::size_t host_width,
                           std::size_t lapack_width) {
    if (!widths_call_for_conversion(host_width, lapack_width) || count <= 0) {
        return;
    }
    auto *bytes = static_cast<unsigned char *>(values);
    // Last element first: wide element i covers narrow elements 2i and 2i+1,
    // which are i itself (i = 0) or lie past i and are converted already.
    for (std::int64_t i = count - 1; i >= 0; --i) {
        volatile NarrowInt narrow = load<NarrowInt>(bytes, i);
        store<WideInt>(bytes, i, narrow);
    }
}

void morvikint_to_lapackint(int64_t *values, int64_t count, morvik2mkl_bool check_range) {
    using namespace morvik2mkl;
    morvik2mkl_narrow_ints(values, count, check_range, host_int_width, lapack_int_width);
}

void lapackint_to_morvikint(int64_t *values, int64_t count) {
    using namespace morvik2mkl;
    morvik2mkl_widen_ints(values, count, host_int_width, lapack_int_width);
}

}  // extern "C"
