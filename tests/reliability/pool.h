// Drives MKL's buffer pool: large row-major LAPACK calls leave MKL holding
// idle buffers of their size on the calling thread until they are freed.
#ifndef MORVIK2MKL_TESTS_RELIABILITY_POOL_H
#define MORVIK2MKL_TESTS_RELIABILITY_POOL_H

#include <cstdint>

namespace rel {

// The watchdog frees MKL's buffers once it holds more than this.
constexpr std::int64_t watchdog_limit = 24999999;

// One row-major Cholesky factorization of an n x n matrix through the
// bridge, on the calling thread (n = 700 leaves about 6 MB in the pool,
// n = 1900 over 25 MB). Returns 0 when it succeeded, else 1.
std::int64_t drive_pool(std::int64_t n);

}  // namespace rel

#endif
