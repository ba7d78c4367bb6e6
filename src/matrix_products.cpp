// The real and complex matrix products.
#include <mkl_cblas.h>

#include "codes.h"
#include "frame.h"
#include "morvik2mkl.h"

using namespace morvik2mkl;

extern "C" {

// Row-major: lda, ldb and ldc are row strides, and c is m x n. op_a and op_b reach cblas_dgemm
// only through real_transpose. The result is 1 whatever the kernel does, because cblas_dgemm
// returns nothing.
int64_t _morvik2mkl_rmatrixgemmmkl(int64_t m, int64_t n, int64_t k, double alpha,
                                   const double *a, int64_t lda, int64_t op_a,
                                   const double *b, int64_t ldb, int64_t op_b,
                                   double beta, double *c, int64_t ldc) {
    return call_frame([&] {
        cblas_dgemm(CblasRowMajor, real_transpose(op_a), real_transpose(op_b), m, n, k,
                    alpha, a, lda, b, ldb, beta, c, ldc);
    });
}

// The complex scalars arrive by address, as cblas_zgemm takes them, and the pointers are handed on
// as they are. Transposes go through complex_transpose rather than the real mapping.
int64_t _morvik2mkl_cmatrixgemmmkl(int64_t m, int64_t n, int64_t k,
                                   const morvik2mkl_complex *alpha,
                                   const morvik2mkl_complex *a, int64_t lda, int64_t op_a,
                                   const morvik2mkl_complex *b, int64_t ldb, int64_t op_b,
                                   const morvik2mkl_complex *beta, morvik2mkl_complex *c,
                                   int64_t ldc) {
    return call_frame([&] {
        cblas_zgemm(CblasRowMajor, complex_transpose(op_a), complex_transpose(op_b), m, n,
                    k, alpha, a, lda, b, ldb, beta, c, ldc);
    });
}

}  // extern "C"
