// Reduction of a symmetric or Hermitian matrix to tridiagonal form, the
// forming of the reduction's factor Q, and the eigen decomposition of a real
// symmetric tridiagonal matrix.
#include <limits>

#include <mkl_lapacke.h>

#include "codes.h"
#include "copy.h"
#include "frame.h"
#include "mkl_guards.h"
#include "morvik2mkl.h"

using namespace morvik2mkl;

namespace {

lapack_complex_double *as_lapack(morvik2mkl_complex *x) {
    return reinterpret_cast<lapack_complex_double *>(x);
}
const lapack_complex_double *as_lapack(const morvik2mkl_complex *x) {
    return reinterpret_cast<const lapack_complex_double *>(x);
}

// What LAPACKE answers for an order below zero: argument 3 is wrong.
constexpr lapack_int negative_order_rejected = -3;

}  // namespace

extern "C" {

int64_t _morvik2mkl_smatrixtdmkl(double *a, int64_t lda, int64_t n, morvik2mkl_bool upper,
                                 double *tau, double *d, double *e) {
    return call_frame([&] {
        LAPACKE_dsytrd(LAPACK_ROW_MAJOR, lapack_triangle(upper), n, a, lda, d, e, tau);
    });
}

int64_t _morvik2mkl_smatrixtdunpackqmkl(const double *a, int64_t lda, int64_t n,
                                        morvik2mkl_bool upper, const double *tau, double *q,
                                        int64_t ldq) {
    return copy_then_form_q(a, lda, n, q, ldq, [&] {
        if (order_wraps_round(n)) {
            return;
        }
        LAPACKE_dorgtr(LAPACK_ROW_MAJOR, lapack_triangle(upper), n, q, ldq, tau);
    });
}

int64_t _morvik2mkl_hmatrixtdmkl(morvik2mkl_complex *a, int64_t lda, int64_t n,
                                 morvik2mkl_bool upper, morvik2mkl_complex *tau, double *d,
                                 double *e) {
    return call_frame([&] {
        LAPACKE_zhetrd(LAPACK_ROW_MAJOR, lapack_triangle(upper), n, as_lapack(a), lda, d, e,
                       as_lapack(tau));
    });
}

int64_t _morvik2mkl_hmatrixtdunpackqmkl(const morvik2mkl_complex *a, int64_t lda, int64_t n,
                                        morvik2mkl_bool upper, const morvik2mkl_complex *tau,
                                        morvik2mkl_complex *q, int64_t ldq) {
    return copy_then_form_q(a, lda, n, q, ldq, [&] {
        LAPACKE_zungtr(LAPACK_ROW_MAJOR, lapack_triangle(upper), n, as_lapack(q), ldq,
                       as_lapack(tau));
    });
}

int64_t _morvik2mkl_smatrixtdevdmkl(double *d, double *e, int64_t n, int64_t z_mode, double *z,
                                    int64_t ldz, morvik2mkl_bool *success) {
    const char compz = z_matrix_job(z_mode);
    return call_frame(
        [&] { return z_mode != 3; },
        [&] {
            // MKL 2020.4 does not turn a negative order away when it is asked
            // for eigenvectors: it reports the argument and then faults. Nor
            // does it survive the most negative order in any mode. Those
            // cases get the answer a clean rejection gives, with no MKL call;
            // every other argument goes to MKL as it is.
            const bool mkl_faults = (n < 0 && compz != 'N') || order_wraps_round(n);
            const lapack_int info =
                mkl_faults ? negative_order_rejected
                           : LAPACKE_dsteqr(LAPACK_ROW_MAJOR, compz, n, d, e, z, ldz);
            *success = success_flag(info);
        },
        NoPostWork{});
}

}  // extern "C"
