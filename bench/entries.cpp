// The benchmarked entry points: one entry each. An entry makes its operands
// for size n and returns the entry point's call beside the MKL routine it
// forwards to, called directly with the same arguments, and the same routine
// of OpenBLAS where OpenBLAS has it. To add an entry point, copy the entry of
// a neighbour with the same kind of operands.
#include <mkl_cblas.h>
#include <mkl_lapacke.h>

#include "harness.h"

using bench::calls;
using bench::Role;

// The LU entry point, declared here until the header declares it. While the
// shipped library lacks it, its entry (and the watchdog benchmark) is skipped.
extern "C" int64_t _morvik2mkl_rmatrixplumkl(double *a, int64_t lda, int64_t m, int64_t n,
                                            int64_t pivot_offset, int64_t *ipiv);

namespace {

double gemm_flops(std::int64_t n) { return 2.0 * n * n * n; }
double zgemm_flops(std::int64_t n) { return 8.0 * n * n * n; }
double getrf_flops(std::int64_t n) { return 2.0 / 3.0 * n * n * n; }

const morvik2mkl_complex complex_one{1.0, 0.0}, complex_zero{0.0, 0.0};

}  // namespace

// ---- Matrix products ------------------------------------------------------------

BENCH_ENTRY(_morvik2mkl_rmatrixgemmmkl, gemm_flops, 4, 2, 4, 8, 16, 64, 256, 512, 1024) {
    const double *a = ops.doubles(n * n), *b = ops.doubles(n * n);
    double *c = ops.doubles(n * n, Role::output);
    const auto openblas = OPENBLAS(cblas_dgemm);
    return calls(
        ops, [=] { bridge(n, n, n, 1.0, a, n, 0, b, n, 0, 0.0, c, n); },
        [=] {
            cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, n, n, n, 1.0, a, n, b, n,
                        0.0, c, n);
        },
        [=] {
            openblas(CblasRowMajor, CblasNoTrans, CblasNoTrans, n, n, n, 1.0, a, n, b, n, 0.0,
                     c, n);
        },
        openblas != nullptr);
}

BENCH_ENTRY(_morvik2mkl_cmatrixgemmmkl, zgemm_flops, 4, 2, 4, 16, 64, 256, 512, 1024) {
    const morvik2mkl_complex *a = ops.complexes(n * n), *b = ops.complexes(n * n);
    morvik2mkl_complex *c = ops.complexes(n * n, Role::output);
    const auto *one = &complex_one, *zero = &complex_zero;
    const auto openblas = OPENBLAS(cblas_zgemm);
    return calls(
        ops, [=] { bridge(n, n, n, one, a, n, 0, b, n, 0, zero, c, n); },
        [=] {
            cblas_zgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, n, n, n, one, a, n, b, n,
                        zero, c, n);
        },
        [=] {
            openblas(CblasRowMajor, CblasNoTrans, CblasNoTrans, n, n, n, one, a, n, b, n, zero,
                     c, n);
        },
        openblas != nullptr);
}

// ---- Factorizations ---------------------------------------------------------------

// Pivot offset 1: the bridge hands the pivots back 1-based, as LAPACK writes
// them, so all sides agree.
BENCH_ENTRY(_morvik2mkl_rmatrixplumkl, getrf_flops, 4, 4, 16, 64, 256, 512, 1024) {
    double *a = ops.doubles(n * n, Role::in_place);
    std::int64_t *ipiv = ops.integers(n);
    auto *pivots = reinterpret_cast<lapack_int *>(ipiv);
    const auto openblas = OPENBLAS(LAPACKE_dgetrf);
    return calls(
        ops, [=] { bridge(a, n, n, n, 1, ipiv); },
        [=] { LAPACKE_dgetrf(LAPACK_ROW_MAJOR, n, n, a, n, pivots); },
        [=] { openblas(LAPACK_ROW_MAJOR, n, n, a, n, pivots); }, openblas != nullptr);
}
