// The product of a sparse matrix in zero-based compressed-row storage with a
// dense vector. Unlike the dense entry points it leaves the calling thread's
// MKL thread count as it finds it: start-up, the one kernel call, result 1.
#include <mkl_spblas.h>

#include "codes.h"
#include "frame.h"
#include "morvik2mkl.h"

using namespace morvik2mkl;

extern "C" {

int64_t _morvik2mkl_sparsegemvcrsmkl(int64_t op, int64_t m, int64_t k, double alpha,
                                     const double *val, const int64_t *indx,
                                     const int64_t *pntrb, const double *x, double beta,
                                     double *y) {
    start_up();
    // mkl_dcsrmv takes every scalar by address; alpha and beta are already
    // this call's own copies.
    const MKL_INT m_copy = m, k_copy = k;
    // General matrix, zero-based indices. Positions 2 and 3 (triangle and
    // diagonal) are read but select nothing for a general matrix; MKL reads
    // these four characters only, so no terminator.
    const char descriptor[4] = {'G', '?', '?', 'C'};
    // One array of m + 1 row starts serves as both row begins and row ends:
    // the end of row i is the start of row i + 1.
    const MKL_INT *row_starts = reinterpret_cast<const MKL_INT *>(pntrb);
    // MKL 2020 marks the compressed-row routines deprecated in favour of its
    // handle-based interface; this product keeps the direct call.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    mkl_dcsrmv(sparse_transpose_text(op), &m_copy, &k_copy, &alpha, descriptor, val,
               reinterpret_cast<const MKL_INT *>(indx), row_starts, row_starts + 1, x, &beta,
               y);
#pragma GCC diagnostic pop
    return 1;
}

}  // extern "C"
