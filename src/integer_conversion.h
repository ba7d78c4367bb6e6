// In-place conversion of an array between the host integer and MKL's LAPACK
// integer. The widths are run-time values: the exported routines hand in the
// widths of this build (both 8 bytes, so nothing is converted), and the code
// for the one unequal pairing that is supported (host 8 bytes, LAPACK 4
// bytes) is present and testable all the same.
#ifndef MORVIK2MKL_INTEGER_CONVERSION_H
#define MORVIK2MKL_INTEGER_CONVERSION_H

#include <cstddef>
#include <cstdint>

#include <mkl_types.h>

namespace morvik2mkl {

// The widths of this build, in bytes: the host integer and the integer of
// MKL's LAPACK interface.
constexpr std::size_t host_int_width = sizeof(std::int64_t);
constexpr std::size_t lapack_int_width = sizeof(MKL_INT);

}  // namespace morvik2mkl

// C linkage, hidden: the LU entry point calls these directly (no PLT), and
// the unit tests can observe the calls with --wrap.
extern "C" {

// Host integers to LAPACK integers. Equal widths: returns at once without
// looking at `values`. Host 8 bytes with LAPACK 4 bytes: when `count` > 0,
// packs the `count` values into 4-byte integers from the start of the array,
// first element first; with `check_range` non-zero a value outside the 32-bit
// range calls abort(). Any other pairing calls abort() on every call.
void morvik2mkl_narrow_ints(void *values, std::int64_t count, std::uint8_t check_range,
                            std::size_t host_width, std::size_t lapack_width);

// LAPACK integers to host integers, the reverse: 4-byte integers packed from
// the start of the array become 8-byte ones in place, last element first,
// sign kept. Same width test as above.
void morvik2mkl_widen_ints(void *values, std::int64_t count, std::size_t host_width,
                           std::size_t lapack_width);

}  // extern "C"

#endif
