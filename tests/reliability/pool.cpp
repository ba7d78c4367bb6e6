#include "pool.h"

#include <vector>

#include "morvik2mkl.h"

namespace rel {

std::int64_t drive_pool(std::int64_t n) {
    // A symmetric, diagonally dominant matrix: positive definite.
    thread_local std::vector<double> a;
    a.assign(static_cast<std::size_t>(n * n), 0.001);
    for (std::int64_t i = 0; i < n; ++i) a[i * n + i] = static_cast<double>(n);
    // The bridge's own row-major call: LAPACKE's copy of the matrix leaves a
    // buffer of its size in MKL's pool.
    morvik2mkl_bool success = 0;
    _morvik2mkl_spdmatrixcholeskymkl(a.data(), n, n, 0, &success);
    return success == 1 ? 0 : 1;
}

}  // namespace rel
