// The types of the entry points that the benchmarks call, as the library's
// interface defines them, for the entry points that include/morvik2mkl.h does
// not declare yet: the benchmarks look every entry point up by name in the
// shipped library and skip those it lacks, so they build before the header
// has them. Where the header declares one, decltype(name) serves as well.
#ifndef MORVIK2MKL_BENCH_SIGNATURES_H
#define MORVIK2MKL_BENCH_SIGNATURES_H

#include <cstdint>

#include "morvik2mkl.h"

namespace bench::signature {

using i64 = std::int64_t;
using cplx = morvik2mkl_complex;
using boolean = morvik2mkl_bool;

// Rank-k updates and triangular solves with many right-hand sides.
using rmatrixsyrkmkl = i64(i64 n, i64 k, double alpha, const double *a, i64 lda, i64 op,
                           double beta, double *c, i64 ldc, boolean upper);
using cmatrixherkmkl = i64(i64 n, i64 k, double alpha, const cplx *a, i64 lda, i64 op,
                           double beta, cplx *c, i64 ldc, boolean upper);
using rmatrixtrsmmkl = i64(boolean right_side, i64 m, i64 n, const double *a, i64 lda,
                           boolean upper, boolean unit_diag, i64 op, double *b, i64 ldb);
using cmatrixtrsmmkl = i64(boolean right_side, i64 m, i64 n, const cplx *a, i64 lda,
                           boolean upper, boolean unit_diag, i64 op, cplx *b, i64 ldb);

// Matrix-vector products.
using rmatrixgemv = i64(i64 m, i64 n, double alpha, const double *a, i64 lda, i64 op,
                        const double *x, i64 incx, double beta, double *y, i64 incy);
using cmatrixgemv = i64(i64 m, i64 n, const cplx *alpha, const cplx *a, i64 lda, i64 op,
                        const cplx *x, i64 incx, const cplx *beta, cplx *y, i64 incy);
using rmatrixsymv = i64(i64 n, double alpha, const double *a, i64 lda, boolean upper,
                        const double *x, i64 incx, double beta, double *y, i64 incy);

// Rank-1 updates and triangular solve with a vector.
using rmatrixtrsv = i64(i64 n, const double *a, i64 lda, boolean upper, boolean unit_diag,
                        i64 op, double *x, i64 incx);
using rmatrixger = i64(i64 m, i64 n, double *a, i64 lda, double alpha, const double *x,
                       i64 incx, const double *y, i64 incy);
using cmatrixgerc = i64(i64 m, i64 n, cplx *a, i64 lda, const cplx *alpha, const cplx *x,
                        i64 incx, const cplx *y, i64 incy);

// Cholesky and LU factorizations.
using spdmatrixcholeskymkl = i64(double *a, i64 lda, i64 n, boolean upper, boolean *success);
using rmatrixplumkl = i64(double *a, i64 lda, i64 m, i64 n, i64 pivot_offset, i64 *ipiv);

// Tridiagonal reductions and eigen decomposition.
using smatrixtdmkl = i64(double *a, i64 lda, i64 n, boolean upper, double *tau, double *d,
                         double *e);
using hmatrixtdmkl = i64(cplx *a, i64 lda, i64 n, boolean upper, cplx *tau, double *d,
                         double *e);
using smatrixtdunpackqmkl = i64(const double *a, i64 lda, i64 n, boolean upper,
                                const double *tau, double *q, i64 ldq);
using hmatrixtdunpackqmkl = i64(const cplx *a, i64 lda, i64 n, boolean upper,
                                const cplx *tau, cplx *q, i64 ldq);
using smatrixtdevdmkl = i64(double *d, double *e, i64 n, i64 z_mode, double *z, i64 ldz,
                            boolean *success);

// Hessenberg reduction, Schur decomposition, eigenvectors.
using rmatrixhessenbergmkl = i64(double *a, i64 lda, i64 n, double *tau);
using rmatrixhessenbergunpackqmkl = i64(const double *a, i64 lda, i64 n, const double *tau,
                                        double *q, i64 ldq);
using rmatrixinternalschurdecompositionmkl = i64(double *h, i64 ldh, i64 n, i64 job_mode,
                                                 i64 z_mode, double *wr, double *wi,
                                                 double *z, i64 ldz, i64 *info);
using rmatrixinternaltrevcmkl = i64(const double *t, i64 ldt, i64 n, i64 side_mode,
                                    i64 howmny_mode, double *vl, i64 ldvl, double *vr,
                                    i64 ldvr, i64 *m, i64 *info);

// Bidiagonal reduction, its factors, singular values.
using rmatrixbdmkl = i64(double *a, i64 lda, i64 m, i64 n, double *d, double *e, double *tauq,
                         double *taup);
using rmatrixbdmultiplybymkl = i64(const double *a, i64 lda, i64 a_rows, i64 a_cols,
                                   const double *tauq, const double *taup, double *c, i64 ldc,
                                   i64 m, i64 n, boolean use_q, boolean right_side,
                                   boolean transpose);
using rmatrixbdsvdmkl = i64(double *d, double *e, i64 n, boolean upper, double *u, i64 ldu,
                            i64 nru, double *c, i64 ldc, i64 ncc, double *vt, i64 ldvt,
                            i64 ncvt, boolean *success);

// Sparse compressed-row product.
using sparsegemvcrsmkl = i64(i64 op, i64 m, i64 k, double alpha, const double *val,
                             const i64 *indx, const i64 *pntrb, const double *x, double beta,
                             double *y);

}  // namespace bench::signature

#endif
