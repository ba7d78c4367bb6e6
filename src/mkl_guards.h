// Inputs on which MKL 2020.4 faults instead of rejecting them as LAPACK
// says it does. The entry points that meet one skip their kernel call and
// hand back what a clean rejection gives; every other argument goes to MKL
// unchecked.
#ifndef MORVIK2MKL_MKL_GUARDS_H
#define MORVIK2MKL_MKL_GUARDS_H

#include <cstdint>
#include <limits>

namespace morvik2mkl {

// LAPACKE's NaN check of a vector of n - 1 elements (an off-diagonal, or the
// scalar factors of n - 1 reflectors) runs before the order is checked; for
// the most negative order n - 1 wraps round to the largest one.
constexpr bool order_wraps_round(std::int64_t n) {
    return n == std::numeric_limits<std::int64_t>::min();
}

}  // namespace morvik2mkl

#endif
