// How the host's operation codes and Booleans become CBLAS and LAPACKE mode
// arguments. Every code is compared as a whole 64-bit value, so 2^32 + 1 is
// not 1. Entry points that map alike share a rule here; one whose mapping
// differs on purpose has a rule of its own.
#ifndef MORVIK2MKL_CODES_H
#define MORVIK2MKL_CODES_H

#include <cstdint>

#include <mkl_cblas.h>

namespace morvik2mkl {

// Real operands: 0 is the operand itself, every other code its transpose
// (for real numbers the conjugate transpose is the transpose).
constexpr CBLAS_TRANSPOSE real_transpose(std::int64_t op) {
    return op == 0 ? CblasNoTrans : CblasTrans;
}

// Complex operands: 0 itself, 1 its transpose, every other code its
// conjugate transpose.
constexpr CBLAS_TRANSPOSE complex_transpose(std::int64_t op) {
    return op == 0 ? CblasNoTrans : op == 1 ? CblasTrans : CblasConjTrans;
}

// Boolean switches (one byte; any non-zero value is true).

// The triangle a symmetric, Hermitian or triangular operand is held in.
constexpr CBLAS_UPLO cblas_triangle(std::uint8_t upper) {
    return upper != 0 ? CblasUpper : CblasLower;
}
constexpr char lapack_triangle(std::uint8_t upper) { return upper != 0 ? 'U' : 'L'; }

// Whether a triangular operand has an implicit unit diagonal.
constexpr CBLAS_DIAG cblas_diagonal(std::uint8_t unit_diag) {
    return unit_diag != 0 ? CblasUnit : CblasNonUnit;
}

// Which side of the right-hand sides a triangular operand stands on.
constexpr CBLAS_SIDE cblas_side(std::uint8_t right_side) {
    return right_side != 0 ? CblasRight : CblasLeft;
}

// The sparse product's transposition text: the same rule as real operands
// (0 the matrix itself, every other code its transpose), as the one-character
// text that mkl_dcsrmv reads.
constexpr const char *sparse_transpose_text(std::int64_t op) {
    return real_transpose(op) == CblasNoTrans ? "N" : "T";
}

// What the tridiagonal eigen decomposition does with its eigenvector matrix:
// 1 updates the reduction's Q into eigenvectors ("V"), 2 starts from the
// identity ("I"), every other code leaves it alone ("N"). Code 3 is refused
// before this mapping is reached.
constexpr char tridiagonal_eigenvector_job(std::int64_t z_mode) {
    return z_mode == 1 ? 'V' : z_mode == 2 ? 'I' : 'N';
}

// The Hermitian rank-k update, which has no plain-transpose form: 0 is the
// operand itself, every other code its conjugate transpose.
constexpr CBLAS_TRANSPOSE hermitian_transpose(std::int64_t op) {
    return op == 0 ? CblasNoTrans : CblasConjTrans;
}

// The complex matrix-vector product: 1 is the transpose, 2 the conjugate
// transpose, and every other code (0, negative values, values above 2) the
// operand itself.
constexpr CBLAS_TRANSPOSE complex_transpose_plain_by_default(std::int64_t op) {
    return op == 1 ? CblasTrans : op == 2 ? CblasConjTrans : CblasNoTrans;
}

// The real triangular solve with a vector: only 1 is the transpose; every
// other code, 2 included, solves with the operand itself.
constexpr CBLAS_TRANSPOSE real_transpose_plain_by_default(std::int64_t op) {
    return op == 1 ? CblasTrans : CblasNoTrans;
}

}  // namespace morvik2mkl

#endif
