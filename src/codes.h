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

}  // namespace morvik2mkl

#endif
