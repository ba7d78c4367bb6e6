// The real nonsymmetric eigenvalue steps: reduction to upper Hessenberg form,
// forming its orthogonal factor Q, the Schur decomposition of a Hessenberg
// matrix, and the eigenvectors of a quasi-triangular matrix.
#include <mkl_lapacke.h>

#include "codes.h"
#include "copy.h"
#include "frame.h"
#include "mkl_guards.h"
#include "morvik2mkl.h"

using namespace morvik2mkl;

namespace {

// The eigenvector step refuses this howmny_mode before anything else.
constexpr std::int64_t refused_howmny_mode = 3;

// LAPACKE_dtrevc of MKL 2020.4 does not reject a negative n: it reports the
// bad argument and then dies (SIGSEGV) transposing the matrices. For that
// case the entry point makes no kernel call and hands back what a clean
// rejection gives: LAPACKE's number for n in that call, negated.
constexpr lapack_int dtrevc_negative_n_info = -5;

}  // namespace

extern "C" {

int64_t _morvik2mkl_rmatrixhessenbergmkl(double *a, int64_t lda, int64_t n, double *tau) {
    return call_frame([&] { LAPACKE_dgehrd(LAPACK_ROW_MAJOR, n, 1, n, a, lda, tau); });
}

int64_t _morvik2mkl_rmatrixhessenbergunpackqmkl(const double *a, int64_t lda, int64_t n,
                                                const double *tau, double *q, int64_t ldq) {
    return copy_then_form_q(a, lda, n, q, ldq, [&] {
        if (order_wraps_round(n)) {
            return;
        }
        LAPACKE_dorghr(LAPACK_ROW_MAJOR, n, 1, n, q, ldq, tau);
    });
}

int64_t _morvik2mkl_rmatrixinternalschurdecompositionmkl(double *h, int64_t ldh, int64_t n,
                                                          int64_t job_mode, int64_t z_mode,
                                                          double *wr, double *wi, double *z,
                                                          int64_t ldz, int64_t *info) {
    return call_frame([&] {
        *info = LAPACKE_dhseqr(LAPACK_ROW_MAJOR, schur_job(job_mode), z_matrix_job(z_mode), n,
                               1, n, h, ldh, wr, wi, z, ldz);
    });
}

int64_t _morvik2mkl_rmatrixinternaltrevcmkl(const double *t, int64_t ldt, int64_t n,
                                            int64_t side_mode, int64_t howmny_mode, double *vl,
                                            int64_t ldvl, double *vr, int64_t ldvr, int64_t *m,
                                            int64_t *info) {
    lapack_int count = 0;
    return call_frame(
        [&] { return howmny_mode != refused_howmny_mode; },
        [&] {
            *info = n < 0 ? dtrevc_negative_n_info
                          : LAPACKE_dtrevc(LAPACK_ROW_MAJOR, eigenvector_side(side_mode),
                                           eigenvector_howmny(howmny_mode), nullptr, n, t, ldt,
                                           vl, ldvl, vr, ldvr, n, &count);
            *m = count;
        },
        NoPostWork{});
}

}  // extern "C"
