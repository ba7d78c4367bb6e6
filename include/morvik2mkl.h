/*
 * morvik2mkl: dense linear algebra and a sparse product for the morvik
 * numerical library, handed to Intel MKL.
 *
 * Every matrix is row-major: a pointer to element (0,0) and a row stride in
 * elements. Vectors are a pointer and an increment. Each kernel entry point
 * runs its MKL routine on the calling thread with one MKL thread and returns
 * 1 when it made the call, 0 when it was asked for a mode it does not support
 * (then nothing is written). The library checks no argument itself: MKL
 * rejects what the BLAS and LAPACK standards reject, reports it through its
 * own error handler and leaves the operands as they were.
 */
#ifndef MORVIK2MKL_H
#define MORVIK2MKL_H

#include <stdint.h>

#if defined(MORVIK2MKL_BUILDING)
#define MORVIK2MKL_API __attribute__((visibility("default")))
#else
#define MORVIK2MKL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Sizes, strides, increments, mode codes, pivots and LAPACK info codes. */
typedef int64_t morvik2mkl_int;
/* One byte: zero is false, any other value is true. Flags written back are
   exactly 1 or 0. */
typedef uint8_t morvik2mkl_bool;
/* A complex number: real part, then imaginary part. */
typedef struct morvik2mkl_complex {
    double re;
    double im;
} morvik2mkl_complex;

/* Operation codes: 0 the operand itself, 1 its transpose, 2 its conjugate
   transpose (complex operands). How other values map is told per entry
   point. */

/* ---- Start-up and memory controls ------------------------------------ */

/* Starts the library once per process: launches the memory watchdog, a
   thread that frees MKL's cached buffers whenever MKL holds more than
   24,999,999 bytes. Every other _morvik2mkl_ function calls it first. */
MORVIK2MKL_API void _morvik2mkl_init(void);
/* The one-time start-up routine: creates the watchdog thread, then marks the
   library started. Each direct call creates a further watchdog thread. */
MORVIK2MKL_API void posix_watchdog_primer(void);
/* Body of the watchdog thread; never returns. */
MORVIK2MKL_API void *watchdog_loop(void *unused);
/* Bytes held by MKL's memory manager, buffers in use and cached alike. */
MORVIK2MKL_API int64_t _morvik2mkl_memstat(void);
/* Turns MKL's buffer reuse off: 1 when this call did it, 0 when MKL's memory
   settings were already fixed and nothing changed. */
MORVIK2MKL_API int64_t _morvik2mkl_disable_fast_mm(void);

/* ---- Matrix products -------------------------------------------------- */

/* C := alpha*op(A)*op(B) + beta*C. op: 0 plain, any other code transposes. */
MORVIK2MKL_API int64_t _morvik2mkl_rmatrixgemmmkl(
    morvik2mkl_int m, morvik2mkl_int n, morvik2mkl_int k, double alpha,
    const double *a, morvik2mkl_int lda, morvik2mkl_int op_a,
    const double *b, morvik2mkl_int ldb, morvik2mkl_int op_b,
    double beta, double *c, morvik2mkl_int ldc);
/* C := alpha*op(A)*op(B) + beta*C. op: 0 plain, 1 transpose, any other code
   conjugate transpose. */
MORVIK2MKL_API int64_t _morvik2mkl_cmatrixgemmmkl(
    morvik2mkl_int m, morvik2mkl_int n, morvik2mkl_int k,
    const morvik2mkl_complex *alpha,
    const morvik2mkl_complex *a, morvik2mkl_int lda, morvik2mkl_int op_a,
    const morvik2mkl_complex *b, morvik2mkl_int ldb, morvik2mkl_int op_b,
    const morvik2mkl_complex *beta, morvik2mkl_complex *c,
    morvik2mkl_int ldc);

/* ---- Rank-k updates and triangular solves with many right-hand sides -- */

/* Symmetric rank-k update of the selected triangle of C (upper: non-zero):
   C := alpha*A*A^T + beta*C for op 0, C := alpha*A^T*A + beta*C for any other
   op. The other triangle is neither read nor written. */
MORVIK2MKL_API int64_t _morvik2mkl_rmatrixsyrkmkl(
    morvik2mkl_int n, morvik2mkl_int k, double alpha, const double *a,
    morvik2mkl_int lda, morvik2mkl_int op, double beta, double *c,
    morvik2mkl_int ldc, morvik2mkl_bool upper);
/* Hermitian rank-k update of the selected triangle of C, real alpha and
   beta: C := alpha*A*A^H + beta*C for op 0, C := alpha*A^H*A + beta*C for
   any other op. */
MORVIK2MKL_API int64_t _morvik2mkl_cmatrixherkmkl(
    morvik2mkl_int n, morvik2mkl_int k, double alpha,
    const morvik2mkl_complex *a, morvik2mkl_int lda, morvik2mkl_int op,
    double beta, morvik2mkl_complex *c, morvik2mkl_int ldc,
    morvik2mkl_bool upper);
/* Overwrites the m x n matrix B with the solution X of op(A)*X = B, or of
   X*op(A) = B when right_side is non-zero; A triangular (upper or lower),
   unit_diag: diagonal taken as ones and not read. op: 0 plain, any other
   code transposes. */
MORVIK2MKL_API int64_t _morvik2mkl_rmatrixtrsmmkl(
    morvik2mkl_bool right_side, morvik2mkl_int m, morvik2mkl_int n,
    const double *a, morvik2mkl_int lda, morvik2mkl_bool upper,
    morvik2mkl_bool unit_diag, morvik2mkl_int op, double *b,
    morvik2mkl_int ldb);
/* The complex triangular solve of the same form. op: 0 plain, 1 transpose,
   any other code conjugate transpose. */
MORVIK2MKL_API int64_t _morvik2mkl_cmatrixtrsmmkl(
    morvik2mkl_bool right_side, morvik2mkl_int m, morvik2mkl_int n,
    const morvik2mkl_complex *a, morvik2mkl_int lda, morvik2mkl_bool upper,
    morvik2mkl_bool unit_diag, morvik2mkl_int op, morvik2mkl_complex *b,
    morvik2mkl_int ldb);

/* ---- Matrix-vector products ------------------------------------------- */

/* y := alpha*op(A)*x + beta*y, A m x n. op: 1 transpose, 2 conjugate
   transpose, any other code A itself. */
MORVIK2MKL_API int64_t _morvik2mkl_cmatrixgemv(
    morvik2mkl_int m, morvik2mkl_int n, const morvik2mkl_complex *alpha,
    const morvik2mkl_complex *a, morvik2mkl_int lda, morvik2mkl_int op,
    const morvik2mkl_complex *x, morvik2mkl_int incx,
    const morvik2mkl_complex *beta, morvik2mkl_complex *y,
    morvik2mkl_int incy);
/* y := alpha*op(A)*x + beta*y, A m x n. op: 0 plain, any other code
   transposes. */
MORVIK2MKL_API int64_t _morvik2mkl_rmatrixgemv(
    morvik2mkl_int m, morvik2mkl_int n, double alpha, const double *a,
    morvik2mkl_int lda, morvik2mkl_int op, const double *x,
    morvik2mkl_int incx, double beta, double *y, morvik2mkl_int incy);
/* y := alpha*A*x + beta*y, A n x n symmetric, read from the upper triangle
   when upper is non-zero, else from the lower. */
MORVIK2MKL_API int64_t _morvik2mkl_rmatrixsymv(
    morvik2mkl_int n, double alpha, const double *a, morvik2mkl_int lda,
    morvik2mkl_bool upper, const double *x, morvik2mkl_int incx, double beta,
    double *y, morvik2mkl_int incy);

/* ---- Rank-1 updates and triangular solve with a vector ---------------- */

/* Overwrites x with the solution of op(A)*x = b (b: x on entry); A n x n
   triangular, unit_diag: diagonal taken as ones and not read. op: only 1
   transposes; every other code solves with A itself. */
MORVIK2MKL_API int64_t _morvik2mkl_rmatrixtrsv(
    morvik2mkl_int n, const double *a, morvik2mkl_int lda,
    morvik2mkl_bool upper, morvik2mkl_bool unit_diag, morvik2mkl_int op,
    double *x, morvik2mkl_int incx);
/* A := alpha*x*y^H + A, A m x n. */
MORVIK2MKL_API int64_t _morvik2mkl_cmatrixgerc(
    morvik2mkl_int m, morvik2mkl_int n, morvik2mkl_complex *a,
    morvik2mkl_int lda, const morvik2mkl_complex *alpha,
    const morvik2mkl_complex *x, morvik2mkl_int incx,
    const morvik2mkl_complex *y, morvik2mkl_int incy);
/* A := alpha*x*y^T + A, A m x n. */
MORVIK2MKL_API int64_t _morvik2mkl_cmatrixgeru(
    morvik2mkl_int m, morvik2mkl_int n, morvik2mkl_complex *a,
    morvik2mkl_int lda, const morvik2mkl_complex *alpha,
    const morvik2mkl_complex *x, morvik2mkl_int incx,
    const morvik2mkl_complex *y, morvik2mkl_int incy);
/* A := alpha*x*y^T + A, A m x n. */
MORVIK2MKL_API int64_t _morvik2mkl_rmatrixger(
    morvik2mkl_int m, morvik2mkl_int n, double *a, morvik2mkl_int lda,
    double alpha, const double *x, morvik2mkl_int incx, const double *y,
    morvik2mkl_int incy);

/* ---- Cholesky and LU factorizations, integer conversion --------------- */

/* Cholesky factorization of the symmetric positive definite n x n matrix A,
   in place: upper non-zero gives U with A = U^T*U in the upper triangle, zero
   gives L with A = L*L^T in the lower; the other triangle is not touched.
   *success receives 1 when MKL's info is 0, else 0. Returns 1. */
MORVIK2MKL_API int64_t _morvik2mkl_spdmatrixcholeskymkl(
    double *a, morvik2mkl_int lda, morvik2mkl_int n, morvik2mkl_bool upper,
    morvik2mkl_bool *success);
/* LU factorization A = P*L*U of the m x n matrix A with partial pivoting, in
   place (L unit lower, its diagonal not stored). ipiv[i], i < min(m, n),
   receives the 0-based row swapped with row i, plus pivot_offset; nothing
   else of ipiv is touched. Singularity is not reported. A negative m or n
   never reaches MKL (2020.4 crashes on it): nothing is written. Returns 1. */
MORVIK2MKL_API int64_t _morvik2mkl_rmatrixplumkl(
    double *a, morvik2mkl_int lda, morvik2mkl_int m, morvik2mkl_int n,
    morvik2mkl_int pivot_offset, morvik2mkl_int *ipiv);
/* Host integers to LAPACK integers, in place. Both are 64-bit in this
   build, so it returns at once and never looks at values. */
MORVIK2MKL_API void morvikint_to_lapackint(
    morvik2mkl_int *values, morvik2mkl_int count, morvik2mkl_bool check_range);
/* LAPACK integers (64-bit in this build) to host integers, in place; in this
   build it returns at once and never looks at values. */
MORVIK2MKL_API void lapackint_to_morvikint(int64_t *values, morvik2mkl_int count);

/* ---- Tridiagonal reductions and eigen decomposition ------------------- */

/* Reduces the symmetric A (the triangle `upper` selects) to tridiagonal T =
   Q^T A Q: T's diagonal into d, its off-diagonal into e, the reflectors of Q
   into that triangle of a and their n-1 scalar factors into tau. */
MORVIK2MKL_API int64_t _morvik2mkl_smatrixtdmkl(
    double *a, morvik2mkl_int lda, morvik2mkl_int n, morvik2mkl_bool upper,
    double *tau, double *d, double *e);
/* Copies the reduced n x n a into q, then forms there the orthogonal Q of
   the reduction that handed back a, tau and used `upper`. */
MORVIK2MKL_API int64_t _morvik2mkl_smatrixtdunpackqmkl(
    const double *a, morvik2mkl_int lda, morvik2mkl_int n, morvik2mkl_bool upper,
    const double *tau, double *q, morvik2mkl_int ldq);
/* Reduces the Hermitian A (the triangle `upper` selects) to real tridiagonal
   T = Q^H A Q: d and e are real; reflectors into a, scalar factors into tau. */
MORVIK2MKL_API int64_t _morvik2mkl_hmatrixtdmkl(
    morvik2mkl_complex *a, morvik2mkl_int lda, morvik2mkl_int n,
    morvik2mkl_bool upper, morvik2mkl_complex *tau, double *d, double *e);
/* Copies the reduced n x n a into q, then forms there the unitary Q of the
   Hermitian reduction. */
MORVIK2MKL_API int64_t _morvik2mkl_hmatrixtdunpackqmkl(
    const morvik2mkl_complex *a, morvik2mkl_int lda, morvik2mkl_int n,
    morvik2mkl_bool upper, const morvik2mkl_complex *tau,
    morvik2mkl_complex *q, morvik2mkl_int ldq);
/* Eigenvalues of the symmetric tridiagonal (d, e), ascending, into d.
   z_mode 1: z holds the reduction's Q and receives the original matrix's
   eigenvectors; 2: z receives T's eigenvectors; 3: refused (returns 0);
   any other code: z is not used. *success: 1 when all went well, else 0. */
MORVIK2MKL_API int64_t _morvik2mkl_smatrixtdevdmkl(
    double *d, double *e, morvik2mkl_int n, morvik2mkl_int z_mode, double *z,
    morvik2mkl_int ldz, morvik2mkl_bool *success);

/* ---- Hessenberg reduction, Schur decomposition, eigenvectors ---------- */

/* Reduces A to upper Hessenberg H = Q^T A Q in place: H on and above the
   subdiagonal of a, Q as reflectors below it and in tau. */
MORVIK2MKL_API int64_t _morvik2mkl_rmatrixhessenbergmkl(
    double *a, morvik2mkl_int lda, morvik2mkl_int n, double *tau);
/* Copies the reduced a into q (q may be a, ldq == lda) and forms there the
   orthogonal Q of the reduction. */
MORVIK2MKL_API int64_t _morvik2mkl_rmatrixhessenbergunpackqmkl(
    const double *a, morvik2mkl_int lda, morvik2mkl_int n, const double *tau,
    double *q, morvik2mkl_int ldq);
/* Eigenvalues (wr, wi) of the Hessenberg H; job_mode not 0: Schur form T in
   h; z_mode 1: z := z Z, 2: z := Z, other: z unused. LAPACK info in *info. */
MORVIK2MKL_API int64_t _morvik2mkl_rmatrixinternalschurdecompositionmkl(
    double *h, morvik2mkl_int ldh, morvik2mkl_int n, morvik2mkl_int job_mode,
    morvik2mkl_int z_mode, double *wr, double *wi, double *z,
    morvik2mkl_int ldz, morvik2mkl_int *info);
/* Eigenvectors of the quasi-triangular T: side_mode 1 right (vr), 2 left
   (vl), other both; howmny_mode 1 back-transforms what vl/vr hold, 3 is
   refused (returns 0, writes nothing), other: those of T. LAPACK info in
   *info, then the column count in *m (0 when rejected). */
MORVIK2MKL_API int64_t _morvik2mkl_rmatrixinternaltrevcmkl(
    const double *t, morvik2mkl_int ldt, morvik2mkl_int n,
    morvik2mkl_int side_mode, morvik2mkl_int howmny_mode, double *vl,
    morvik2mkl_int ldvl, double *vr, morvik2mkl_int ldvr, morvik2mkl_int *m,
    morvik2mkl_int *info);

/* ---- Bidiagonal reduction, its factors, singular values --------------- */

/* Reduces the m x n matrix A to bidiagonal form A = Q*B*P^T (B upper
   bidiagonal when m >= n, lower when m < n): a receives B and the reflectors
   of Q and P, d and e the diagonal and off-diagonal of B, tauq and taup the
   reflectors' scalar factors. */
MORVIK2MKL_API int64_t _morvik2mkl_rmatrixbdmkl(
    double *a, morvik2mkl_int lda, morvik2mkl_int m, morvik2mkl_int n,
    double *d, double *e, double *tauq, double *taup);
/* C (m x n) := F*C, F^T*C, C*F or C*F^T, with F the factor Q (use_q true)
   or P of an a_rows x a_cols reduction by _morvik2mkl_rmatrixbdmkl, taken
   from a and tauq or taup; only the selected scalar factors are read. */
MORVIK2MKL_API int64_t _morvik2mkl_rmatrixbdmultiplybymkl(
    const double *a, morvik2mkl_int lda, morvik2mkl_int a_rows,
    morvik2mkl_int a_cols, const double *tauq, const double *taup,
    double *c, morvik2mkl_int ldc, morvik2mkl_int m, morvik2mkl_int n,
    morvik2mkl_bool use_q, morvik2mkl_bool right_side,
    morvik2mkl_bool transpose);
/* Singular values of the n x n bidiagonal B = X*S*Y^T (d its diagonal, e its
   super- or subdiagonal): d receives S in decreasing order, u (nru x n)
   becomes u*X, c (n x ncc) X^T*c and vt (n x ncvt) Y^T*vt; a count of 0
   leaves its matrix alone. *success receives 1 on success, else 0. */
MORVIK2MKL_API int64_t _morvik2mkl_rmatrixbdsvdmkl(
    double *d, double *e, morvik2mkl_int n, morvik2mkl_bool upper,
    double *u, morvik2mkl_int ldu, morvik2mkl_int nru,
    double *c, morvik2mkl_int ldc, morvik2mkl_int ncc,
    double *vt, morvik2mkl_int ldvt, morvik2mkl_int ncvt,
    morvik2mkl_bool *success);

/* ---- Sparse compressed-row product ------------------------------------ */

/* y := alpha*A*x + beta*y (op 0) or y := alpha*A'*x + beta*y (any other op)
   for the m x k matrix A in zero-based compressed-row storage: val and indx
   its entries and their columns, pntrb its m + 1 row starts (positions count
   from pntrb[0]). x and y are contiguous; y is overwritten, and with beta 0
   not read. Leaves the calling thread's MKL thread count alone. Returns 1. */
MORVIK2MKL_API int64_t _morvik2mkl_sparsegemvcrsmkl(
    morvik2mkl_int op, morvik2mkl_int m, morvik2mkl_int k, double alpha,
    const double *val, const morvik2mkl_int *indx, const morvik2mkl_int *pntrb,
    const double *x, double beta, double *y);

/* ---- Maths wrappers --------------------------------------------------- */

/* exp, log and pow of libm (symbol version GLIBC_2.2.5), passed through
   unchanged. MKL's own logarithm calls go through __wrap_log. */
MORVIK2MKL_API double __wrap_exp(double x);
MORVIK2MKL_API double __wrap_log(double x);
MORVIK2MKL_API double __wrap_pow(double x, double y);

#ifdef __cplusplus
}
#endif

#endif /* MORVIK2MKL_H */
