// Bidiagonal reduction of a real matrix, multiplication by the orthogonal
// factors of that reduction, and the singular values of a bidiagonal matrix.
#include <cmath>

#include <mkl_lapacke.h>

#include "codes.h"
#include "frame.h"
#include "mkl_guards.h"
#include "morvik2mkl.h"

using namespace morvik2mkl;

namespace {

// MKL 2020.4's LAPACKE_dbdsqr does not reject these sizes as LAPACK says it
// should: its row-major path transposes a matrix with a negative dimension
// and the process dies (SIGSEGV). A negative count does it, and so does a
// negative order while any count is not 0, and the most negative order
// whatever the counts. Any other negative order with every count 0 is
// rejected cleanly and still goes to MKL.
bool bdsqr_would_crash(std::int64_t n, std::int64_t ncvt, std::int64_t nru,
                       std::int64_t ncc) {
    return ncvt < 0 || nru < 0 || ncc < 0 || (n < 0 && (ncvt != 0 || nru != 0 || ncc != 0)) ||
           order_wraps_round(n);
}

// Nor does it return at all (its plane rotations loop for ever) on an
// infinity in d or e once it applies its rotations to singular vectors, that
// is with any count above 0; LAPACKE's NaN check lets infinities through.
// Such a call is answered as a failed one: nothing computed, nothing written
// but the failed flag.
bool bdsqr_would_hang(const double *d, const double *e, std::int64_t n, std::int64_t ncvt,
                      std::int64_t nru, std::int64_t ncc) {
    if (ncvt == 0 && nru == 0 && ncc == 0) {
        return false;
    }
    for (std::int64_t i = 0; i < n; ++i) {
        if (std::isinf(d[i]) || (i + 1 < n && std::isinf(e[i]))) {
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" {

int64_t _morvik2mkl_rmatrixbdmkl(double *a, int64_t lda, int64_t m, int64_t n, double *d,
                                 double *e, double *tauq, double *taup) {
    return call_frame([&] { LAPACKE_dgebrd(LAPACK_ROW_MAJOR, m, n, a, lda, d, e, tauq, taup); });
}

int64_t _morvik2mkl_rmatrixbdmultiplybymkl(const double *a, int64_t lda, int64_t a_rows,
                                           int64_t a_cols, const double *tauq,
                                           const double *taup, double *c, int64_t ldc,
                                           int64_t m, int64_t n, morvik2mkl_bool use_q,
                                           morvik2mkl_bool right_side,
                                           morvik2mkl_bool transpose) {
    // Q was built from the reduction's columns, P from its rows.
    const int64_t k = use_q != 0 ? a_cols : a_rows;
    const double *tau = use_q != 0 ? tauq : taup;
    return call_frame([&] {
        LAPACKE_dormbr(LAPACK_ROW_MAJOR, bidiagonal_factor(use_q), lapack_side(right_side),
                       lapack_transpose(transpose), m, n, k, a, lda, tau, c, ldc);
    });
}

int64_t _morvik2mkl_rmatrixbdsvdmkl(double *d, double *e, int64_t n, morvik2mkl_bool upper,
                                    double *u, int64_t ldu, int64_t nru, double *c,
                                    int64_t ldc, int64_t ncc, double *vt, int64_t ldvt,
                                    int64_t ncvt, morvik2mkl_bool *success) {
    return call_frame([&] {
        // Sizes that would crash MKL, and data on which it would never
        // return, get what a clean rejection gives: no computation, nothing
        // written but the failed flag.
        if (bdsqr_would_crash(n, ncvt, nru, ncc) || bdsqr_would_hang(d, e, n, ncvt, nru, ncc)) {
            *success = 0;
            return;
        }
        const lapack_int info = LAPACKE_dbdsqr(LAPACK_ROW_MAJOR, lapack_triangle(upper), n,
                                               ncvt, nru, ncc, d, e, vt, ldvt, u, ldu, c, ldc);
        *success = success_flag(info);
    });
}

}  // extern "C"
