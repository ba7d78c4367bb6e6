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

/* ---- Matrix-vector products ------------------------------------------- */

/* ---- Rank-1 updates and triangular solve with a vector ---------------- */

/* ---- Cholesky and LU factorizations, integer conversion --------------- */

/* ---- Tridiagonal reductions and eigen decomposition ------------------- */

/* ---- Hessenberg reduction, Schur decomposition, eigenvectors ---------- */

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
