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
// `form_q` forms Q there, with the thread count held at one.
//
// Two row strides below the order are answered before MKL is reached. A row
// stride of `a` below n is one LAPACK would reject, but MKL never sees it:
// only the copy uses it, and it would read outside the host's rows (before
// them, for a negative stride). The call is answered as a rejection: nothing
// copied, no Q formed, `q` as the host left it. A row stride of `q` below n
// is one MKL rejects; the copy would first have written past the rows of the
// host's `q`, so it is skipped and the rejection finds `q` as the host left
// it. With n <= 0 neither applies: nothing is copied and MKL gets the call.
template <class T, class FormQ>
inline std::int64_t copy_then_form_q(const T *a, std::int64_t lda, std::int64_t n, T *q,
                                     std::int64_t ldq, FormQ &&form_q) {
    const bool a_rejected = n > 0 && lda < n;
    return call_frame(
        [&] {
            if (!a_rejected && ldq >= n) {
                copy_leading_block(a, lda, n, q, ldq);
            }
            return true;
        },
        [&] {
            if (!a_rejected) {
                form_q();
            }
        },
        NoPostWork{});
}

}  // namespace morvik2mkl

#endif
