// The general (real and complex) and real symmetric matrix-vector products.
#include <mkl_cblas.h>

#include "codes.h"
#include "frame.h"
#include "morvik2mkl.h"

using namespace morvik2mkl;

extern "C" {

// op becomes cblas_zgemv's transpose through complex_transpose_plain_by_default, not through the
// complex_transpose that the matrix products use. alpha and beta pass through by address.
int64_t _morvik2mkl_cmatrixgemv(int64_t m, int64_t n, const morvik2mkl_complex *alpha,
                                const morvik2mkl_complex *a, int64_t lda, int64_t op,
                                const morvik2mkl_complex *x, int64_t incx,
                                const morvik2mkl_complex *beta, morvik2mkl_complex *y,
                                int64_t incy) {
    return call_frame([&] {
        cblas_zgemv(CblasRowMajor, complex_transpose_plain_by_default(op), m, n, alpha, a, lda,
                    x, incx, beta, y, incy);
    });
}

// m and n are the dimensions of a itself, before op is applied. With incx or incy negative, CBLAS
// walks that vector from its far end.
int64_t _morvik2mkl_rmatrixgemv(int64_t m, int64_t n, double alpha, const double *a,
                                int64_t lda, int64_t op, const double *x, int64_t incx,
                                double beta, double *y, int64_t incy) {
    return call_frame([&] {
        cblas_dgemv(CblasRowMajor, real_transpose(op), m, n, alpha, a, lda, x, incx, beta, y,
                    incy);
    });
}

// Only the triangle of a that upper selects through cblas_triangle is read, so the other triangle
// may hold anything. y becomes alpha·a·x + beta·y.
int64_t _morvik2mkl_rmatrixsymv(int64_t n, double alpha, const double *a, int64_t lda,
                                morvik2mkl_bool upper, const double *x, int64_t incx,
                                double beta, double *y, int64_t incy) {
    return call_frame([&] {
        cblas_dsymv(CblasRowMajor, cblas_triangle(upper), n, alpha, a, lda, x, incx, beta, y,
                    incy);
    });
}

}  // extern "C"
