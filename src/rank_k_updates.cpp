// The symmetric and Hermitian rank-k updates and the real and complex
// triangular solves with a matrix of right-hand sides.
#include <mkl_cblas.h>

#include "codes.h"
#include "frame.h"
#include "morvik2mkl.h"

using namespace morvik2mkl;

extern "C" {

// c gets alpha·op(a)·op(a)ᵀ + beta·c, but only in the triangle that upper selects; the other
// triangle keeps its values. With op plain, a is n x k; otherwise it is k x n.
int64_t _morvik2mkl_rmatrixsyrkmkl(int64_t n, int64_t k, double alpha, const double *a,
                                   int64_t lda, int64_t op, double beta, double *c,
                                   int64_t ldc, morvik2mkl_bool upper) {
    return call_frame([&] {
        cblas_dsyrk(CblasRowMajor, cblas_triangle(upper), real_transpose(op), n, k, alpha, a,
                    lda, beta, c, ldc);
    });
}

// alpha and beta are real, as a Hermitian update needs, and are passed by value. op is translated
// by hermitian_transpose, not complex_transpose.
int64_t _morvik2mkl_cmatrixherkmkl(int64_t n, int64_t k, double alpha,
                                   const morvik2mkl_complex *a, int64_t lda, int64_t op,
                                   double beta, morvik2mkl_complex *c, int64_t ldc,
                                   morvik2mkl_bool upper) {
    return call_frame([&] {
        cblas_zherk(CblasRowMajor, cblas_triangle(upper), hermitian_transpose(op), n, k, alpha,
                    a, lda, beta, c, ldc);
    });
}

// The solves take no scalar: the right-hand sides go in unscaled (alpha 1).

int64_t _morvik2mkl_rmatrixtrsmmkl(morvik2mkl_bool right_side, int64_t m, int64_t n,
                                   const double *a, int64_t lda, morvik2mkl_bool upper,
                                   morvik2mkl_bool unit_diag, int64_t op, double *b,
                                   int64_t ldb) {
    // b is overwritten with the solution X of op(a)·X = b, or of X·op(a) = b when right_side is
    // set. m and n give b's shape, so a is m x m on the left and n x n on the right.
    return call_frame([&] {
        cblas_dtrsm(CblasRowMajor, cblas_side(right_side), cblas_triangle(upper),
                    real_transpose(op), cblas_diagonal(unit_diag), m, n, 1.0, a, lda, b, ldb);
    });
}

int64_t _morvik2mkl_cmatrixtrsmmkl(morvik2mkl_bool right_side, int64_t m, int64_t n,
                                   const morvik2mkl_complex *a, int64_t lda,
                                   morvik2mkl_bool upper, morvik2mkl_bool unit_diag,
                                   int64_t op, morvik2mkl_complex *b, int64_t ldb) {
    // The unit scalar lives in this function's frame, and the lambda captures it by reference. It
    // lasts until call_frame returns, so its address stays valid through the kernel call.
    const morvik2mkl_complex one{1.0, 0.0};
    return call_frame([&] {
        cblas_ztrsm(CblasRowMajor, cblas_side(right_side), cblas_triangle(upper),
                    complex_transpose(op), cblas_diagonal(unit_diag), m, n, &one, a, lda, b,
                    ldb);
    });
}

}  // extern "C"
