// The Cholesky and LU factorizations.
#include <cstdint>

#include <mkl_lapacke.h>

#include "codes.h"
#include "frame.h"
#include "integer_conversion.h"
#include "morvik2mkl.h"

using namespace morvik2mkl;

namespace {

// LAPACK's 1-based pivot row as the host's 0-based row plus `pivot_offset`.
// Wrapping 64-bit arithmetic: after a call that wrote no pivots the element
// holds whatever the host left there.
std::int64_t host_pivot(std::int64_t lapack_pivot, std::int64_t pivot_offset) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(lapack_pivot) - 1u +
                                     static_cast<std::uint64_t>(pivot_offset));
}

}  // namespace

extern "C" {

int64_t _morvik2mkl_spdmatrixcholeskymkl(double *a, int64_t lda, int64_t n,
                                         morvik2mkl_bool upper, morvik2mkl_bool *success) {
    return call_frame([&] {
        *success =
            success_flag(LAPACKE_dpotrf(LAPACK_ROW_MAJOR, lapack_triangle(upper), n, a, lda));
    });
}

int64_t _morvik2mkl_rmatrixplumkl(double *a, int64_t lda, int64_t m, int64_t n,
                                  int64_t pivot_offset, int64_t *ipiv) {
    return call_frame(
        Proceed{},
        [&] {
            // MKL 2020.4 dies (SIGSEGV) on a negative m or n instead of
            // rejecting it; skipping the call leaves what a rejection leaves.
            if (m < 0 || n < 0) {
                return;
            }
            LAPACKE_dgetrf(LAPACK_ROW_MAJOR, m, n, a, lda, reinterpret_cast<lapack_int *>(ipiv));
        },
        [&] {
            const int64_t k = m <= n ? m : n;
            morvik2mkl_widen_ints(ipiv, k, host_int_width, lapack_int_width);
            for (int64_t i = 0; i < k; ++i) {
                ipiv[i] = host_pivot(ipiv[i], pivot_offset);
            }
        });
}

}  // extern "C"
