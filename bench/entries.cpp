// The benchmarked entry points: one entry each. An entry makes its operands
// for size n and returns the entry point's call beside the MKL routine it
// forwards to, called directly with the same arguments (and storing the same
// status, where the entry point hands one back), and, for the products,
// updates, factorizations and reductions, the same routine of OpenBLAS.
// Operands that a call overwrites and reads again are in place: they are
// restored before every call. To add an entry point, copy the entry of a
// neighbour with the same kind of operands.
#include <mkl_cblas.h>
#include <mkl_lapacke.h>
#include <mkl_spblas.h>

#include <algorithm>

#include "harness.h"

using bench::calls;
using bench::Role;
using cplx = morvik2mkl_complex;
using lapack_bool = morvik2mkl_bool;

namespace {

// The first factor is made a double before the products are taken, so the cube is formed in
// floating point. At n = 1024 it is 1073741824, and the helpers below scale it: gemm_flops(4) = 2
// · 64 = 128.
double cube(std::int64_t n) { return static_cast<double>(n) * n * n; }
double gemm_flops(std::int64_t n) { return 2 * cube(n); }
double zgemm_flops(std::int64_t n) { return 8 * cube(n); }
double real_n3(std::int64_t n) { return cube(n); }             // syrk, trsm
double complex_n3(std::int64_t n) { return 4 * cube(n); }      // herk, ztrsm
double potrf_flops(std::int64_t n) { return cube(n) / 3; }
double getrf_flops(std::int64_t n) { return 2 * cube(n) / 3; }
double sytrd_flops(std::int64_t n) { return 4 * cube(n) / 3; }  // and orgtr, orghr
double hetrd_flops(std::int64_t n) { return 16 * cube(n) / 3; }  // and ungtr
double gehrd_flops(std::int64_t n) { return 10 * cube(n) / 3; }
double gebrd_flops(std::int64_t n) { return 8 * cube(n) / 3; }
double ormbr_flops(std::int64_t n) { return 2 * cube(n); }

// The complex routines take alpha and beta by address, so complex 1 and 0 are kept as objects of
// static storage and passed to every side as pointers.
const cplx complex_one{1.0, 0.0}, complex_zero{0.0, 0.0};
const cplx *const one = &complex_one;
const cplx *const zero = &complex_zero;

// Operand shapes that keep every call well defined: a strong diagonal (the
// solves and the Cholesky factorization), symmetry, Hessenberg and triangular
// form.
template <class T>
void add_to_diagonal(T *a, std::int64_t n, double by) {
    // Adds `by` to element (i, i) of a row-major n by n matrix. The element is read as doubles and
    // only its first one changes, which is the whole value for double and the real part for a
    // complex type laid out real first. The entries pass by = n, so at n = 256 each diagonal
    // element gains 256.
    for (std::int64_t i = 0; i < n; ++i) reinterpret_cast<double *>(&a[i * n + i])[0] += by;
}
// Copies the upper triangle onto the lower: for i < j, element (j, i) takes element (i, j).
// Afterwards a equals its transpose, and the upper half, which the 'U' calls read, is unchanged.
void symmetrize(double *a, std::int64_t n) {
    for (std::int64_t i = 0; i < n; ++i)
        for (std::int64_t j = i + 1; j < n; ++j) a[j * n + i] = a[i * n + j];
}
// In row i, zeroes the columns before i - diagonal. Diagonal 0 leaves an upper triangle; diagonal
// 1 keeps one subdiagonal, which is upper Hessenberg form. At n = 4 with diagonal 1, row 3 loses
// columns 0 and 1, while rows 0 and 1 keep all of theirs because i - 1 ≤ 0.
void zero_below(double *a, std::int64_t n, std::int64_t diagonal) {
    for (std::int64_t i = 0; i < n; ++i)
        for (std::int64_t j = 0; j < std::min(i - diagonal, n); ++j) a[i * n + j] = 0;
}
template <class T>
T *copy_of(bench::Operands &ops, const T *a, std::int64_t count) {
    // The copy is sized in doubles: count elements of T become count · sizeof(T) / sizeof(double)
    // doubles, for example 2 · count for a type of two doubles. Its role is in place, so it is
    // restored before every call, and each Q-forming call starts from the reduced matrix rather
    // than from the Q the previous call left.
    T *q = reinterpret_cast<T *>(ops.doubles(count * sizeof(T) / sizeof(double), Role::in_place));
    std::copy(a, a + count, q);
    return q;
}
// A status slot is one integer of the operands viewed as lapack_bool. The entry point and the
// direct calls each store into it whether the routine succeeded.
lapack_bool *flag(bench::Operands &ops) {
    return reinterpret_cast<lapack_bool *>(ops.integers(1));
}

}  // namespace

// ---- Matrix products ----------------------------------------------------------------

BENCH_ENTRY(_morvik2mkl_rmatrixgemmmkl, decltype(_morvik2mkl_rmatrixgemmmkl), gemm_flops, 4, 2,
            4, 8, 16, 64, 256, 512, 1024) {
    // a and b are plain inputs. c can be an output only because beta is 0 on every side, so its
    // old contents never enter the result.
    const double *a = ops.doubles(n * n), *b = ops.doubles(n * n);
    double *c = ops.doubles(n * n, Role::output);
    // OPENBLAS may yield a null routine. The last argument to calls says whether the third side
    // exists, and the OpenBLAS lambda captures the pointer by value.
    const auto openblas = OPENBLAS(cblas_dgemm);
    return calls(
        ops, [=] { bridge(n, n, n, 1.0, a, n, 0, b, n, 0, 0.0, c, n); },
        [=] {
            // The call is row-major, with neither operand transposed, alpha 1 and beta 0: C = A·B,
            // with the same n by n operands and leading dimension n that the bridge call receives.
            cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, n, n, n, 1.0, a, n, b, n,
                        0.0, c, n);
        },
        [=] {
            openblas(CblasRowMajor, CblasNoTrans, CblasNoTrans, n, n, n, 1.0, a, n, b, n, 0.0,
                     c, n);
        },
        openblas != nullptr);
}

BENCH_ENTRY(_morvik2mkl_cmatrixgemmmkl, decltype(_morvik2mkl_cmatrixgemmmkl), zgemm_flops, 4,
            2, 4, 16, 64, 256, 512, 1024) {
    // The complex product uses the shapes of the real one, with alpha and beta passed as the
    // addresses of complex 1 and 0.
    const cplx *a = ops.complexes(n * n), *b = ops.complexes(n * n);
    cplx *c = ops.complexes(n * n, Role::output);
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

// ---- Rank-k updates and triangular solves with many right-hand sides ------------------

BENCH_ENTRY(_morvik2mkl_rmatrixsyrkmkl, decltype(_morvik2mkl_rmatrixsyrkmkl), real_n3, 4, 4, 256, 1024) {
    // This forms the upper triangle of C = A·Aᵀ with beta 0. The direct and OpenBLAS calls name
    // CblasUpper and CblasNoTrans explicitly.
    const double *a = ops.doubles(n * n);
    double *c = ops.doubles(n * n, Role::output);
    const auto openblas = OPENBLAS(cblas_dsyrk);
    return calls(
        ops, [=] { bridge(n, n, 1.0, a, n, 0, 0.0, c, n, 1); },
        [=] { cblas_dsyrk(CblasRowMajor, CblasUpper, CblasNoTrans, n, n, 1.0, a, n, 0.0, c, n); },
        [=] { openblas(CblasRowMajor, CblasUpper, CblasNoTrans, n, n, 1.0, a, n, 0.0, c, n); },
        openblas != nullptr);
}

BENCH_ENTRY(_morvik2mkl_cmatrixherkmkl, decltype(_morvik2mkl_cmatrixherkmkl), complex_n3, 4, 4, 256, 1024) {
    // For the Hermitian update C = A·Aᴴ, alpha and beta are real doubles (1.0 and 0.0), unlike the
    // complex product, which takes them by address.
    const cplx *a = ops.complexes(n * n);
    cplx *c = ops.complexes(n * n, Role::output);
    const auto openblas = OPENBLAS(cblas_zherk);
    return calls(
        ops, [=] { bridge(n, n, 1.0, a, n, 0, 0.0, c, n, 1); },
        [=] { cblas_zherk(CblasRowMajor, CblasUpper, CblasNoTrans, n, n, 1.0, a, n, 0.0, c, n); },
        [=] { openblas(CblasRowMajor, CblasUpper, CblasNoTrans, n, n, 1.0, a, n, 0.0, c, n); },
        openblas != nullptr);
}

BENCH_ENTRY(_morvik2mkl_rmatrixtrsmmkl, decltype(_morvik2mkl_rmatrixtrsmmkl), real_n3, 4, 4, 256, 1024) {
    // a is only read, so it stays a plain input. Its diagonal is raised by n at construction,
    // giving the strong diagonal the solves rely on.
    double *a = ops.doubles(n * n);
    add_to_diagonal(a, n, n);
    // b is in place because the solve overwrites B with X, and the next call must start from the
    // same B.
    double *b = ops.doubles(n * n, Role::in_place);
    const auto openblas = OPENBLAS(cblas_dtrsm);
    return calls(
        ops, [=] { bridge(0, n, n, a, n, 1, 0, 0, b, n); },
        [=] {
            cblas_dtrsm(CblasRowMajor, CblasLeft, CblasUpper, CblasNoTrans, CblasNonUnit, n, n,
                        1.0, a, n, b, n);
        },
        [=] {
            openblas(CblasRowMajor, CblasLeft, CblasUpper, CblasNoTrans, CblasNonUnit, n, n, 1.0,
                     a, n, b, n);
        },
        openblas != nullptr);
}

BENCH_ENTRY(_morvik2mkl_cmatrixtrsmmkl, decltype(_morvik2mkl_cmatrixtrsmmkl), complex_n3, 4, 4, 256, 1024) {
    // The complex solve is built as the real one is; add_to_diagonal raises only the real parts of
    // a's diagonal.
    cplx *a = ops.complexes(n * n);
    add_to_diagonal(a, n, n);
    cplx *b = ops.complexes(n * n, Role::in_place);
    const auto openblas = OPENBLAS(cblas_ztrsm);
    return calls(
        ops, [=] { bridge(0, n, n, a, n, 1, 0, 0, b, n); },
        [=] {
            cblas_ztrsm(CblasRowMajor, CblasLeft, CblasUpper, CblasNoTrans, CblasNonUnit, n, n,
                        one, a, n, b, n);
        },
        [=] {
            openblas(CblasRowMajor, CblasLeft, CblasUpper, CblasNoTrans, CblasNonUnit, n, n, one,
                     a, n, b, n);
        },
        openblas != nullptr);
}

// ---- Matrix-vector products ---------------------------------------------------------------

BENCH_ENTRY(_morvik2mkl_rmatrixgemv, decltype(_morvik2mkl_rmatrixgemv), nullptr, 16, 16, 1024) {
    // The matrix-vector entries pass nullptr for their count function. They give calls only the
    // bridge and direct MKL lambdas, with no OpenBLAS side.
    const double *a = ops.doubles(n * n), *x = ops.doubles(n);
    double *y = ops.doubles(n, Role::output);
    return calls(
        ops, [=] { bridge(n, n, 1.0, a, n, 0, x, 1, 0.0, y, 1); },
        [=] { cblas_dgemv(CblasRowMajor, CblasNoTrans, n, n, 1.0, a, n, x, 1, 0.0, y, 1); });
}

BENCH_ENTRY(_morvik2mkl_cmatrixgemv, decltype(_morvik2mkl_cmatrixgemv), nullptr, 16, 16, 1024) {
    const cplx *a = ops.complexes(n * n), *x = ops.complexes(n);
    cplx *y = ops.complexes(n, Role::output);
    return calls(
        ops, [=] { bridge(n, n, one, a, n, 0, x, 1, zero, y, 1); },
        [=] { cblas_zgemv(CblasRowMajor, CblasNoTrans, n, n, one, a, n, x, 1, zero, y, 1); });
}

BENCH_ENTRY(_morvik2mkl_rmatrixsymv, decltype(_morvik2mkl_rmatrixsymv), nullptr, 16, 16, 1024) {
    // The direct call names CblasUpper, so only the upper triangle of a is read, and a needs no
    // symmetrizing for the product to be defined.
    const double *a = ops.doubles(n * n), *x = ops.doubles(n);
    double *y = ops.doubles(n, Role::output);
    return calls(
        ops, [=] { bridge(n, 1.0, a, n, 1, x, 1, 0.0, y, 1); },
        [=] { cblas_dsymv(CblasRowMajor, CblasUpper, n, 1.0, a, n, x, 1, 0.0, y, 1); });
}

// ---- Rank-1 updates and triangular solve with a vector -----------------------------------------

BENCH_ENTRY(_morvik2mkl_rmatrixtrsv, decltype(_morvik2mkl_rmatrixtrsv), nullptr, 16, 16, 1024) {
    // Only the upper triangle of a, with its diagonal raised by n, enters the solve. x is in place
    // because trsv overwrites the right-hand side with the solution.
    double *a = ops.doubles(n * n);
    add_to_diagonal(a, n, n);
    double *x = ops.doubles(n, Role::in_place);
    return calls(
        ops, [=] { bridge(n, a, n, 1, 0, 0, x, 1); },
        [=] { cblas_dtrsv(CblasRowMajor, CblasUpper, CblasNoTrans, CblasNonUnit, n, a, n, x, 1); });
}

BENCH_ENTRY(_morvik2mkl_rmatrixger, decltype(_morvik2mkl_rmatrixger), nullptr, 16, 16, 1024) {
    // The rank-1 update adds x·yᵀ to a and writes the sum back, so a is in place. Without the
    // restore, each call would start from the sum the previous call left.
    double *a = ops.doubles(n * n, Role::in_place);
    const double *x = ops.doubles(n), *y = ops.doubles(n);
    return calls(
        ops, [=] { bridge(n, n, a, n, 1.0, x, 1, y, 1); },
        [=] { cblas_dger(CblasRowMajor, n, n, 1.0, x, 1, y, 1, a, n); });
}

BENCH_ENTRY(_morvik2mkl_cmatrixgerc, decltype(_morvik2mkl_cmatrixgerc), nullptr, 16, 16, 1024) {
    // zgerc adds x·yᴴ, with y conjugated, to a; a is in place for the same reason as in the real
    // update.
    cplx *a = ops.complexes(n * n, Role::in_place);
    const cplx *x = ops.complexes(n), *y = ops.complexes(n);
    return calls(
        ops, [=] { bridge(n, n, a, n, one, x, 1, y, 1); },
        [=] { cblas_zgerc(CblasRowMajor, n, n, one, x, 1, y, 1, a, n); });
}

BENCH_ENTRY(_morvik2mkl_cmatrixgeru, decltype(_morvik2mkl_cmatrixgerc), nullptr, 16, 16, 1024) {
    // zgeru adds x·yᵀ without conjugating y; the operands are otherwise those of the conjugated
    // update.
    cplx *a = ops.complexes(n * n, Role::in_place);
    const cplx *x = ops.complexes(n), *y = ops.complexes(n);
    return calls(
        ops, [=] { bridge(n, n, a, n, one, x, 1, y, 1); },
        [=] { cblas_zgeru(CblasRowMajor, n, n, one, x, 1, y, 1, a, n); });
}

// ---- Cholesky and LU factorizations -----------------------------------------------------------------

BENCH_ENTRY(_morvik2mkl_spdmatrixcholeskymkl, decltype(_morvik2mkl_spdmatrixcholeskymkl), potrf_flops, 4, 4, 256,
            1024) {
    // The order matters: symmetrize first, so both halves agree, then raise the diagonal by n.
    // This gives the strong diagonal the Cholesky factorization needs.
    double *a = ops.doubles(n * n, Role::in_place);
    symmetrize(a, n);
    add_to_diagonal(a, n, n);
    lapack_bool *success = flag(ops);
    const auto openblas = OPENBLAS(LAPACKE_dpotrf);
    // LAPACKE_dpotrf returns 0 on success and a nonzero info otherwise. The comparison stores true
    // only for 0, which is the status the entry point's success flag holds.
    return calls(
        ops, [=] { bridge(a, n, n, 1, success); },
        [=] { *success = LAPACKE_dpotrf(LAPACK_ROW_MAJOR, 'U', n, a, n) == 0; },
        [=] { *success = openblas(LAPACK_ROW_MAJOR, 'U', n, a, n) == 0; }, openblas != nullptr);
}

// Pivot offset 1: the bridge hands the pivots back 1-based, as LAPACK writes
// them, so all sides agree. The bridge's conversion loop is its own work.
BENCH_ENTRY(_morvik2mkl_rmatrixplumkl, decltype(_morvik2mkl_rmatrixplumkl), getrf_flops, 4, 4, 16, 64, 256, 512,
            1024) {
    // a is in place because getrf overwrites it with the factors L and U.
    double *a = ops.doubles(n * n, Role::in_place);
    std::int64_t *ipiv = ops.integers(n);
    // The LAPACKE sides write the pivots through a lapack_int view of the same buffer the bridge
    // receives as 64-bit integers.
    auto *pivots = reinterpret_cast<lapack_int *>(ipiv);
    const auto openblas = OPENBLAS(LAPACKE_dgetrf);
    return calls(
        ops, [=] { bridge(a, n, n, n, 1, ipiv); },
        [=] { LAPACKE_dgetrf(LAPACK_ROW_MAJOR, n, n, a, n, pivots); },
        [=] { openblas(LAPACK_ROW_MAJOR, n, n, a, n, pivots); }, openblas != nullptr);
}

// ---- Tridiagonal reductions and eigen decomposition ------------------------------------------------

BENCH_ENTRY(_morvik2mkl_smatrixtdmkl, decltype(_morvik2mkl_smatrixtdmkl), sytrd_flops, 4, 4, 256, 1024) {
    // sytrd replaces a's upper triangle with the reflectors, so a is in place, while d, e and tau
    // are only written. The direct call takes them in LAPACK's order (d, e, tau) and the bridge
    // takes tau, d, e; they are the same three buffers.
    double *a = ops.doubles(n * n, Role::in_place);
    double *tau = ops.doubles(n, Role::output), *d = ops.doubles(n, Role::output),
           *e = ops.doubles(n, Role::output);
    const auto openblas = OPENBLAS(LAPACKE_dsytrd);
    return calls(
        ops, [=] { bridge(a, n, n, 1, tau, d, e); },
        [=] { LAPACKE_dsytrd(LAPACK_ROW_MAJOR, 'U', n, a, n, d, e, tau); },
        [=] { openblas(LAPACK_ROW_MAJOR, 'U', n, a, n, d, e, tau); }, openblas != nullptr);
}

BENCH_ENTRY(_morvik2mkl_hmatrixtdmkl, decltype(_morvik2mkl_hmatrixtdmkl), hetrd_flops, 4, 4, 256, 1024) {
    auto *a = ops.complexes(n * n, Role::in_place);
    auto *tau = ops.complexes(n, Role::output);
    double *d = ops.doubles(n, Role::output), *e = ops.doubles(n, Role::output);
    // LAPACKE's complex routines take MKL_Complex16, so the same buffers are viewed through that
    // type for the direct and OpenBLAS calls, while the bridge keeps the cplx pointers.
    auto *za = reinterpret_cast<MKL_Complex16 *>(a), *ztau = reinterpret_cast<MKL_Complex16 *>(tau);
    const auto openblas = OPENBLAS(LAPACKE_zhetrd);
    return calls(
        ops, [=] { bridge(a, n, n, 1, tau, d, e); },
        [=] { LAPACKE_zhetrd(LAPACK_ROW_MAJOR, 'U', n, za, n, d, e, ztau); },
        [=] { openblas(LAPACK_ROW_MAJOR, 'U', n, za, n, d, e, ztau); }, openblas != nullptr);
}

// The Q-forming entry points read a reduced matrix, made here by the
// reduction; the direct call forms Q in place from a copy of it, the copy
// that the entry point makes itself before its kernel call.
BENCH_ENTRY(_morvik2mkl_smatrixtdunpackqmkl, decltype(_morvik2mkl_smatrixtdunpackqmkl), sytrd_flops, 4, 4, 256,
            1024) {
    // These operands are made once, at construction. The reduction on the next line runs then,
    // outside every call that calls returns, and d and e are needed only by it.
    double *a = ops.doubles(n * n), *tau = ops.doubles(n), *d = ops.doubles(n),
           *e = ops.doubles(n);
    // Reduces a in place, leaving the reflectors that the Q-forming routines read. After this, a
    // and tau are only read.
    LAPACKE_dsytrd(LAPACK_ROW_MAJOR, 'U', n, a, n, d, e, tau);
    double *q = copy_of(ops, a, n * n);
    const auto openblas = OPENBLAS(LAPACKE_dorgtr);
    return calls(
        ops, [=] { bridge(a, n, n, 1, tau, q, n); },
        [=] { LAPACKE_dorgtr(LAPACK_ROW_MAJOR, 'U', n, q, n, tau); },
        [=] { openblas(LAPACK_ROW_MAJOR, 'U', n, q, n, tau); }, openblas != nullptr);
}

BENCH_ENTRY(_morvik2mkl_hmatrixtdunpackqmkl, decltype(_morvik2mkl_hmatrixtdunpackqmkl), hetrd_flops, 4, 4, 256,
            1024) {
    auto *a = ops.complexes(n * n), *tau = ops.complexes(n);
    double *d = ops.doubles(n), *e = ops.doubles(n);
    auto *ztau = reinterpret_cast<MKL_Complex16 *>(tau);
    LAPACKE_zhetrd(LAPACK_ROW_MAJOR, 'U', n, reinterpret_cast<MKL_Complex16 *>(a), n, d, e, ztau);
    auto *q = copy_of(ops, a, n * n);
    auto *zq = reinterpret_cast<MKL_Complex16 *>(q);
    const auto openblas = OPENBLAS(LAPACKE_zungtr);
    return calls(
        ops, [=] { bridge(a, n, n, 1, tau, q, n); },
        [=] { LAPACKE_zungtr(LAPACK_ROW_MAJOR, 'U', n, zq, n, ztau); },
        [=] { openblas(LAPACK_ROW_MAJOR, 'U', n, zq, n, ztau); }, openblas != nullptr);
}

// Eigenvalues and eigenvectors of the tridiagonal matrix (z_mode 2, "I").
BENCH_ENTRY(_morvik2mkl_smatrixtdevdmkl, decltype(_morvik2mkl_smatrixtdevdmkl), nullptr, 4, 4, 256, 1024) {
    // dsteqr overwrites d with the eigenvalues and uses e as scratch, so both are in place. With
    // compz 'I' it sets z to the identity before accumulating, so z can be a plain output.
    double *d = ops.doubles(n, Role::in_place), *e = ops.doubles(n, Role::in_place);
    double *z = ops.doubles(n * n, Role::output);
    lapack_bool *success = flag(ops);
    return calls(
        ops, [=] { bridge(d, e, n, 2, z, n, success); },
        [=] { *success = LAPACKE_dsteqr(LAPACK_ROW_MAJOR, 'I', n, d, e, z, n) == 0; });
}

// ---- Hessenberg reduction, Schur decomposition, eigenvectors -------------------------------------

BENCH_ENTRY(_morvik2mkl_rmatrixhessenbergmkl, decltype(_morvik2mkl_rmatrixhessenbergmkl), gehrd_flops, 4, 4, 256,
            1024) {
    // With ilo = 1 and ihi = n the whole matrix is reduced. a takes the Hessenberg form and its
    // reflectors in place.
    double *a = ops.doubles(n * n, Role::in_place), *tau = ops.doubles(n, Role::output);
    const auto openblas = OPENBLAS(LAPACKE_dgehrd);
    return calls(
        ops, [=] { bridge(a, n, n, tau); },
        [=] { LAPACKE_dgehrd(LAPACK_ROW_MAJOR, n, 1, n, a, n, tau); },
        [=] { openblas(LAPACK_ROW_MAJOR, n, 1, n, a, n, tau); }, openblas != nullptr);
}

BENCH_ENTRY(_morvik2mkl_rmatrixhessenbergunpackqmkl, decltype(_morvik2mkl_rmatrixhessenbergunpackqmkl),
            sytrd_flops, 4, 4, 256, 1024) {
    double *a = ops.doubles(n * n), *tau = ops.doubles(n);
    // As with the tridiagonal Q, the Hessenberg reduction runs once at construction. q is the
    // in-place copy that dorghr overwrites with Q.
    LAPACKE_dgehrd(LAPACK_ROW_MAJOR, n, 1, n, a, n, tau);
    double *q = copy_of(ops, a, n * n);
    const auto openblas = OPENBLAS(LAPACKE_dorghr);
    return calls(
        ops, [=] { bridge(a, n, n, tau, q, n); },
        [=] { LAPACKE_dorghr(LAPACK_ROW_MAJOR, n, 1, n, q, n, tau); },
        [=] { openblas(LAPACK_ROW_MAJOR, n, 1, n, q, n, tau); }, openblas != nullptr);
}

// The Schur form and the Schur vectors (job_mode 1, "S"; z_mode 2, "I").
BENCH_ENTRY(_morvik2mkl_rmatrixinternalschurdecompositionmkl,
            decltype(_morvik2mkl_rmatrixinternalschurdecompositionmkl), nullptr, 4, 4, 256, 1024) {
    double *h = ops.doubles(n * n, Role::in_place);
    // hseqr needs an upper Hessenberg matrix, made by keeping one subdiagonal. h is in place
    // because job 'S' overwrites it with the Schur form T.
    zero_below(h, n, 1);
    double *wr = ops.doubles(n, Role::output), *wi = ops.doubles(n, Role::output),
           *z = ops.doubles(n * n, Role::output);
    // info is a 64-bit slot that both sides fill; the direct call fills it with LAPACKE's return
    // value.
    std::int64_t *info = ops.integers(1);
    return calls(
        ops, [=] { bridge(h, n, n, 1, 2, wr, wi, z, n, info); },
        [=] { *info = LAPACKE_dhseqr(LAPACK_ROW_MAJOR, 'S', 'I', n, 1, n, h, n, wr, wi, z, n); });
}

// Right eigenvectors of an upper triangular T (side_mode 1, "R"; howmny_mode
// 0, "A").
BENCH_ENTRY(_morvik2mkl_rmatrixinternaltrevcmkl, decltype(_morvik2mkl_rmatrixinternaltrevcmkl), nullptr, 4, 4,
            256, 1024) {
    double *t = ops.doubles(n * n), *vl = ops.doubles(n * n);
    // zero_below with diagonal 0 leaves t upper triangular. vl is passed to both sides, but with
    // side 'R' the direct call computes only right eigenvectors, into vr.
    zero_below(t, n, 0);
    double *vr = ops.doubles(n * n, Role::output);
    std::int64_t *m = ops.integers(1), *info = ops.integers(1);
    return calls(
        ops, [=] { bridge(t, n, n, 1, 0, vl, n, vr, n, m, info); },
        [=] {
            // dtrevc reports the number of columns it used as a lapack_int, which is copied into
            // the 64-bit slot m. select is null because howmny 'A' computes all n vectors, and mm
            // = n gives vr room for them.
            lapack_int count = 0;
            *info = LAPACKE_dtrevc(LAPACK_ROW_MAJOR, 'R', 'A', nullptr, n, t, n, vl, n, vr, n, n,
                                   &count);
            *m = count;
        });
}

// ---- Bidiagonal reduction, its factors, singular values ----------------------------------------

BENCH_ENTRY(_morvik2mkl_rmatrixbdmkl, decltype(_morvik2mkl_rmatrixbdmkl), gebrd_flops, 4, 4, 256, 1024) {
    // gebrd overwrites a with the bidiagonal form and its reflectors, so a is in place; d, e, tauq
    // and taup are only written.
    double *a = ops.doubles(n * n, Role::in_place);
    double *d = ops.doubles(n, Role::output), *e = ops.doubles(n, Role::output),
           *tauq = ops.doubles(n, Role::output), *taup = ops.doubles(n, Role::output);
    const auto openblas = OPENBLAS(LAPACKE_dgebrd);
    return calls(
        ops, [=] { bridge(a, n, n, n, d, e, tauq, taup); },
        [=] { LAPACKE_dgebrd(LAPACK_ROW_MAJOR, n, n, a, n, d, e, tauq, taup); },
        [=] { openblas(LAPACK_ROW_MAJOR, n, n, a, n, d, e, tauq, taup); }, openblas != nullptr);
}

// Q from the left, untransposed (use_q 1, right_side 0, transpose 0).
BENCH_ENTRY(_morvik2mkl_rmatrixbdmultiplybymkl, decltype(_morvik2mkl_rmatrixbdmultiplybymkl), ormbr_flops, 4, 4,
            256, 1024) {
    double *a = ops.doubles(n * n), *d = ops.doubles(n), *e = ops.doubles(n),
           *tauq = ops.doubles(n), *taup = ops.doubles(n);
    // The bidiagonal reduction runs once at construction. Its a and tauq are then read by dormbr,
    // and taup is passed only to the bridge.
    LAPACKE_dgebrd(LAPACK_ROW_MAJOR, n, n, a, n, d, e, tauq, taup);
    // c is in place because dormbr overwrites it with Q·C, and the next call must start from the
    // same C.
    double *c = ops.doubles(n * n, Role::in_place);
    const auto openblas = OPENBLAS(LAPACKE_dormbr);
    return calls(
        ops, [=] { bridge(a, n, n, n, tauq, taup, c, n, n, n, 1, 0, 0); },
        [=] { LAPACKE_dormbr(LAPACK_ROW_MAJOR, 'Q', 'L', 'N', n, n, n, a, n, tauq, c, n); },
        [=] { openblas(LAPACK_ROW_MAJOR, 'Q', 'L', 'N', n, n, n, a, n, tauq, c, n); },
        openblas != nullptr);
}

// Singular values with both kinds of vectors applied to n by n matrices
// (nru = ncvt = n, ncc = 0).
BENCH_ENTRY(_morvik2mkl_rmatrixbdsvdmkl, decltype(_morvik2mkl_rmatrixbdsvdmkl), nullptr, 4, 4, 256, 1024) {
    // With ncvt = nru = n and ncc = 0, dbdsqr multiplies vt from the left and u from the right. So
    // vt and u are in place, as are d, which receives the singular values, and e. The direct call
    // passes vt before u, in LAPACK's order.
    double *d = ops.doubles(n, Role::in_place), *e = ops.doubles(n, Role::in_place);
    double *u = ops.doubles(n * n, Role::in_place), *vt = ops.doubles(n * n, Role::in_place);
    // A single double stands for c, which is not referenced when ncc = 0.
    double *c = ops.doubles(1);
    lapack_bool *success = flag(ops);
    return calls(
        ops, [=] { bridge(d, e, n, 1, u, n, n, c, 1, 0, vt, n, n, success); },
        [=] {
            *success =
                LAPACKE_dbdsqr(LAPACK_ROW_MAJOR, 'U', n, n, n, 0, d, e, vt, n, u, n, c, 1) == 0;
        });
}

// ---- Sparse compressed-row product ----------------------------------------------------------------

// y := A·x for an n by n matrix with four stored entries a row.
BENCH_ENTRY(_morvik2mkl_sparsegemvcrsmkl, decltype(_morvik2mkl_sparsegemvcrsmkl), nullptr, 16, 16, 1024) {
    // Every row holds per_row = 4 stored entries, so val has 4n values and indx has 4n column
    // indices.
    constexpr std::int64_t per_row = 4;
    const double *val = ops.doubles(n * per_row), *x = ops.doubles(n);
    std::int64_t *indx = ops.integers(n * per_row, Role::input);
    std::int64_t *pntrb = ops.integers(n + 1, Role::input);
    // Rows start at multiples of 4: for n = 16, pntrb runs 0, 4, ..., 64, and pntrb[n] = 4n closes
    // the last row.
    for (std::int64_t i = 0; i <= n; ++i) pntrb[i] = i * per_row;
    // Columns are spread by a step of n / 4 + 1 and wrap modulo n, 0-based. At n = 16 the step is
    // 5: row 0 gets columns 0, 5, 10, 15 and row 14 gets 14, 3, 8, 13.
    for (std::int64_t i = 0; i < n; ++i)
        for (std::int64_t j = 0; j < per_row; ++j)
            indx[i * per_row + j] = (i + j * (n / per_row + 1)) % n;
    double *y = ops.doubles(n, Role::output);
    // MKL's routine takes MKL_INT arrays, so the 64-bit index buffers are viewed through that type
    // for the direct call.
    const auto *columns = reinterpret_cast<const MKL_INT *>(indx);
    const auto *rows = reinterpret_cast<const MKL_INT *>(pntrb);
    return calls(
        ops, [=] { bridge(0, n, n, 1.0, val, indx, pntrb, x, 0.0, y); },
        [=] {
            const MKL_INT m = n, k = n;
            const double alpha = 1.0, beta = 0.0;
            // 'G' marks a general matrix and 'C' zero-based indexing, which matches the indices
            // built above. The middle two characters are not used for a general matrix.
            const char descriptor[4] = {'G', '?', '?', 'C'};
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
            mkl_dcsrmv("N", &m, &k, &alpha, descriptor, val, columns, rows, rows + 1, x, &beta,
                       y);
#pragma GCC diagnostic pop
        });
}
