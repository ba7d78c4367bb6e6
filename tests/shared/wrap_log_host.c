/* A host that defines its own __wrap_log, linked normally against the shipped
   library. MKL's logarithm calls inside the library go to the exported
   __wrap_log through the PLT, so this definition, coming first in the
   process's lookup order, must receive them. MKL takes a logarithm while
   tuning the Hessenberg QR iteration (the deflation window) for orders of
   150 and more; a Schur decomposition of order 200 gets there.
   Exit status 0 when this __wrap_log was called and the result is sound. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include "morvik2mkl.h"

static long log_calls;

double __wrap_log(double x) {
    ++log_calls;
    return log(x);
}

int main(void) {
    enum { n = 200, ld = n + 1 };
    double *h = calloc((size_t)n * ld, sizeof *h);
    double *z = calloc((size_t)n * ld, sizeof *z);
    double *wr = calloc(n, sizeof *wr), *wi = calloc(n, sizeof *wi);
    if (!h || !z || !wr || !wi) return 2;

    /* A random upper Hessenberg matrix; its trace is the eigenvalues' sum. */
    unsigned long long seed = 12345;
    double trace = 0;
    for (int i = 0; i < n; ++i)
        for (int j = i > 0 ? i - 1 : 0; j < n; ++j) {
            seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
            h[i * ld + j] = (double)(seed >> 11) / 9007199254740992.0 - 0.5;
            if (i == j) trace += h[i * ld + j];
        }

    morvik2mkl_int info = 42;
    const int64_t result =
        _morvik2mkl_rmatrixinternalschurdecompositionmkl(h, ld, n, 1, 2, wr, wi, z, ld, &info);
    double sum = 0;
    for (int i = 0; i < n; ++i) sum += wr[i];

    int status = 0;
    if (result != 1 || info != 0) {
        fprintf(stderr, "Schur decomposition: result %lld, info %lld\n", (long long)result,
                (long long)info);
        status = 1;
    }
    if (fabs(sum - trace) > 1e-9 * n) {
        fprintf(stderr, "eigenvalues sum to %.17g, trace %.17g\n", sum, trace);
        status = 1;
    }
    if (log_calls == 0) {
        fprintf(stderr, "the host's __wrap_log received none of MKL's logarithm calls\n");
        status = 1;
    }
    if (status == 0) printf("host's __wrap_log called %ld times\n", log_calls);
    free(h), free(z), free(wr), free(wi);
    return status;
}
