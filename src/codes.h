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

// LAPACKE job characters from Boolean switches.

// Which orthogonal factor of a bidiagonal reduction is applied: Q or P.
constexpr char bidiagonal_factor(std::uint8_t use_q) { return use_q != 0 ? 'Q' : 'P'; }

// Which side of the operand an orthogonal factor stands on.
constexpr char lapack_side(std::uint8_t right_side) { return right_side != 0 ? 'R' : 'L'; }

// Whether an orthogonal factor is applied transposed.
constexpr char lapack_transpose(std::uint8_t transpose) { return transpose != 0 ? 'T' : 'N'; }

}  // namespace morvik2mkl

#endif
