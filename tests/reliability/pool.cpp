#include "pool.h"

#include <vector>

#include <mkl_lapacke.h>

namespace rel {

std::int64_t drive_pool(std::int64_t n) {
    // A symmetric, diagonally dominant matrix: positive definite.
    thread_local std::vector<double> a;
    a.assign(static_cast<std::size_t>(n * n), 0.001);
    for (std::int64_t i = 0; i < n; ++i) a[i * n + i] = static_cast<double>(n);
    // The bridge's LAPACK entry points are not all in this build yet, so the
    // call goes to LAPACKE directly (the test links MKL statically). Once the
    // Cholesky entry point is in, call it here instead:
    //   _morvik2mkl_spdmatrixcholeskymkl(a.data(), n, n, 0, &success)
    return LAPACKE_dpotrf(LAPACK_ROW_MAJOR, 'L', n, a.data(), n);
}

}  // namespace rel
