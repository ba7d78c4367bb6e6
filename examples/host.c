/* A small host: loads libmorvik2mkl the way morvik does (dlopen, then the
   entry points by name), runs a real and a complex product on row-major
   operands whose row strides are larger than their rows, checks the results
   against plain loops and prints MKL's memory statistic. */
#include <dlfcn.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "morvik2mkl.h"

/* Signature of the real product entry point as the host calls it, in header order: m, n, k, alpha,
   then each operand as pointer, row stride and op code, then beta, C and its row stride. */
typedef int64_t (*rgemm_fn)(int64_t, int64_t, int64_t, double, const double *, int64_t,
                            int64_t, const double *, int64_t, int64_t, double, double *,
                            int64_t);
typedef int64_t (*cgemm_fn)(int64_t, int64_t, int64_t, const morvik2mkl_complex *,
                            const morvik2mkl_complex *, int64_t, int64_t,
                            const morvik2mkl_complex *, int64_t, int64_t,
                            const morvik2mkl_complex *, morvik2mkl_complex *, int64_t);
typedef int64_t (*memstat_fn)(void);

/* Looks up one entry point by name; a missing name ends the process with status 1, so later calls
   never go through a null pointer. */
static void *symbol(void *lib, const char *name) {
    void *p = dlsym(lib, name);
    if (!p) {
        fprintf(stderr, "missing %s: %s\n", name, dlerror());
        exit(1);
    }
    return p;
}

/* Row strides exceed row lengths, so A rows are 5 used plus 2 padding elements, B 4 plus 3, and C
   4 plus 1. */
enum { M = 3, N = 4, K = 5, LDA = K + 2, LDB = N + 3, LDC = N + 1 };

int main(int argc, char **argv) {
    const char *path = argc > 1 ? argv[1] : MORVIK2MKL_LIBRARY;
    /* RTLD_NOW resolves every symbol of the library at load, so an unresolved MKL dependency fails
       here rather than at the first call. */
    void *lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
        return 1;
    }
    rgemm_fn rgemm = (rgemm_fn)symbol(lib, "_morvik2mkl_rmatrixgemmmkl");
    cgemm_fn cgemm = (cgemm_fn)symbol(lib, "_morvik2mkl_cmatrixgemmmkl");
    memstat_fn memstat = (memstat_fn)symbol(lib, "_morvik2mkl_memstat");

    /* Real: C := 2*A*B + 0.5*C. */
    double a[M * LDA], b[K * LDB], c[M * LDC], want[M * LDC];
    /* Padding gets NaN: if the product read past column K of a row, the NaN would reach C and fail
       the error check. */
    for (int i = 0; i < M * LDA; ++i) a[i] = (i % LDA) < K ? 0.25 * i - 1 : NAN;
    for (int i = 0; i < K * LDB; ++i) b[i] = (i % LDB) < N ? 1.0 / (i + 1) : NAN;
    /* C's padding starts equal in c and want, and the error loop below scans all M*LDC slots, so
       any write to padding shows up as an error. */
    for (int i = 0; i < M * LDC; ++i) c[i] = want[i] = i;
    for (int i = 0; i < M; ++i)
        for (int j = 0; j < N; ++j) {
            double s = 0;
            for (int p = 0; p < K; ++p) s += a[i * LDA + p] * b[p * LDB + j];
            want[i * LDC + j] = 2 * s + 0.5 * want[i * LDC + j];
        }
    /* Both op codes are 0, so neither operand is transposed; a result of 1 means the call was
       made. */
    int64_t r = rgemm(M, N, K, 2.0, a, LDA, 0, b, LDB, 0, 0.5, c, LDC);
    double err = 0;
    for (int i = 0; i < M * LDC; ++i) err = fmax(err, fabs(c[i] - want[i]));
    printf("real product:    result %lld, largest error %.3g\n", (long long)r, err);
    int ok = r == 1 && err < 1e-12;

    /* Complex: C := alpha*A*B^H, with B stored as N rows of K. */
    morvik2mkl_complex ca[M * LDA], cb[N * LDA], cc[M * LDC], alpha = {1, 2}, beta = {0, 0};
    for (int i = 0; i < M * LDA; ++i) ca[i] = (morvik2mkl_complex){0.5 * i, 1 - i};
    for (int i = 0; i < N * LDA; ++i) cb[i] = (morvik2mkl_complex){1.0 / (i + 1), 0.25 * i};
    /* op_b 2 asks for the conjugate transpose, so B's K-length rows at stride LDA act as the N
       columns of B^H. */
    r = cgemm(M, N, K, &alpha, ca, LDA, 0, cb, LDA, 2, &beta, cc, LDC);
    double cerr = 0;
    for (int i = 0; i < M; ++i)
        for (int j = 0; j < N; ++j) {
            double re = 0, im = 0;
            for (int p = 0; p < K; ++p) {
                /* Column j of B^H is the conjugate of row j of cb, hence the row index j. */
                morvik2mkl_complex x = ca[i * LDA + p], y = cb[j * LDA + p];
                re += x.re * y.re + x.im * y.im; /* x * conj(y) */
                im += x.im * y.re - x.re * y.im;
            }
            /* Multiplies the sum by alpha = 1+2i: the real part is re - 2*im and the imaginary
               part im + 2*re. */
            double wre = alpha.re * re - alpha.im * im, wim = alpha.re * im + alpha.im * re;
            cerr = fmax(cerr, hypot(cc[i * LDC + j].re - wre, cc[i * LDC + j].im - wim));
        }
    printf("complex product: result %lld, largest error %.3g\n", (long long)r, cerr);
    ok = ok && r == 1 && cerr < 1e-12;

    printf("MKL memory in use: %lld bytes\n", (long long)memstat());
    puts(ok ? "example host: OK" : "example host: FAILED");
    return ok ? 0 : 1;
}
