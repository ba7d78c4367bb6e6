// The copy that the Q-forming entry points make before their kernel call:
// the reduced matrix goes into the output matrix, where Q is then formed.
#ifndef MORVIK2MKL_COPY_H
#define MORVIK2MKL_COPY_H

#include <cstdint>

#include "frame.h"

namespace morvik2mkl {

// Copies the leading n x n block of row-major `a` into `q`: row by row, each
// row first column first, one element at a time, with nothing in between, so
// `q` may be `a` itself (with ldq == lda). Elements of `q` past column n-1
// keep their values. Nothing is copied when n <= 0. For doubles and for
// complex numbers alike.
template <class T>
inline void copy_leading_block(const T *a, std::int64_t lda, std::int64_t n, T *q,
                               std::int64_t ldq) {
    for (std::int64_t i = 0; i < n; ++i) {
        for (std::int64_t j = 0; j < n; ++j) {
            q[i * ldq + j] = a[i * lda + j];
        }
    }
}

// The frame of a Q-forming entry point: after start-up, the reduced matrix is
// copied into `q` under the caller's own thread-count setting; then
// `form_q` forms Q there, with the thread count held at one. A row stride of
// `q` below n is one that MKL rejects; the copy would first have written past
// the rows of the host's `q`, so it is skipped and the rejection finds `q` as
// the host left it.
template <class T, class FormQ>
inline std::int64_t copy_then_form_q(const T *a, std::int64_t lda, std::int64_t n, T *q,
                                     std::int64_t ldq, FormQ &&form_q) {
    return call_frame(
        [&] {
            if (ldq >= n) {
                copy_leading_block(a, lda, n, q, ldq);
            }
            return true;
        },
        form_q, NoPostWork{});
}

}  // namespace morvik2mkl

#endif
