// The real triangular solve with a vector and the real and complex rank-1
// updates.
#include <mkl_cblas.h>

#include "codes.h"
#include "frame.h"
#include "morvik2mkl.h"

using namespace morvik2mkl;

extern "C" {

// x goes in as the right-hand side and comes back holding the solution of op(a)·x = x. op is
// translated here by real_transpose_plain_by_default, not by real_transpose, and unit_diag decides
// whether a's diagonal is read or taken as ones.
int64_t _morvik2mkl_rmatrixtrsv(int64_t n, const double *a, int64_t lda, morvik2mkl_bool upper,
                                morvik2mkl_bool unit_diag, int64_t op, double *x,
                                int64_t incx) {
    return call_frame([&] {
        cblas_dtrsv(CblasRowMajor, cblas_triangle(upper), real_transpose_plain_by_default(op),
                    cblas_diagonal(unit_diag), n, a, lda, x, incx);
    });
}

// The updates form no code: CBLAS wants the matrix behind the vectors.

int64_t _morvik2mkl_cmatrixgerc(int64_t m, int64_t n, morvik2mkl_complex *a, int64_t lda,
                                const morvik2mkl_complex *alpha, const morvik2mkl_complex *x,
                                int64_t incx, const morvik2mkl_complex *y, int64_t incy) {
    // The update is a += alpha·x·conj(y)ᵀ, with y conjugated; alpha comes by address, as
    // cblas_zgerc takes it.
    return call_frame(
        [&] { cblas_zgerc(CblasRowMajor, m, n, alpha, x, incx, y, incy, a, lda); });
}

// This is the same as gerc above, except that y is not conjugated: a += alpha·x·yᵀ.
int64_t _morvik2mkl_cmatrixgeru(int64_t m, int64_t n, morvik2mkl_complex *a, int64_t lda,
                                const morvik2mkl_complex *alpha, const morvik2mkl_complex *x,
                                int64_t incx, const morvik2mkl_complex *y, int64_t incy) {
    return call_frame(
        [&] { cblas_zgeru(CblasRowMajor, m, n, alpha, x, incx, y, incy, a, lda); });
}

// The real update a += alpha·x·yᵀ takes alpha by value. x supplies m elements and y supplies n.
int64_t _morvik2mkl_rmatrixger(int64_t m, int64_t n, double *a, int64_t lda, double alpha,
                               const double *x, int64_t incx, const double *y, int64_t incy) {
    return call_frame(
        [&] { cblas_dger(CblasRowMajor, m, n, alpha, x, incx, y, incy, a, lda); });
}

}  // extern "C"
