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

// What a Schur or tridiagonal eigen step does with its matrix z (LAPACK's
// compz): 1 updates the orthogonal matrix given in z, such as the Q of the
// reduction ("V"), 2 forms the vectors from the identity ("I"), every other
// code computes none ("N"). The tridiagonal step refuses code 3; the Schur
// step maps it to "N" like any other.
constexpr char z_matrix_job(std::int64_t z_mode) {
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

// Mode codes of the Schur and eigenvector steps (whole 64-bit comparisons).

// Schur step, job: 0 eigenvalues only, every other code also the Schur form.
constexpr char schur_job(std::int64_t job_mode) { return job_mode == 0 ? 'E' : 'S'; }

// Eigenvector step, side: 1 right, 2 left, every other code both.
constexpr char eigenvector_side(std::int64_t side_mode) {
    return side_mode == 1 ? 'R' : side_mode == 2 ? 'L' : 'B';
}

// Eigenvector step, howmny: 1 all, back-transformed by the matrices given;
// every other code all eigenvectors of the quasi-triangular matrix itself.
// (Code 3 never gets here: the entry point refuses it.)
constexpr char eigenvector_howmny(std::int64_t howmny_mode) {
    return howmny_mode == 1 ? 'B' : 'A';
}

// LAPACKE job characters from Boolean switches.

// Which orthogonal factor of a bidiagonal reduction is applied: Q or P.
constexpr char bidiagonal_factor(std::uint8_t use_q) { return use_q != 0 ? 'Q' : 'P'; }

// Which side of the operand an orthogonal factor stands on.
constexpr char lapack_side(std::uint8_t right_side) { return right_side != 0 ? 'R' : 'L'; }

// Whether an orthogonal factor is applied transposed.
constexpr char lapack_transpose(std::uint8_t transpose) { return transpose != 0 ? 'T' : 'N'; }

}  // namespace morvik2mkl

#endif
