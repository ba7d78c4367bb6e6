// Shared helpers for the numerical tests: row-major matrices with padded
// rows, naive reference loops and tolerances. Nothing here calls MKL.
#ifndef MORVIK2MKL_TESTS_LINALG_H
#define MORVIK2MKL_TESTS_LINALG_H

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace testla {

using cplx = std::complex<double>;
constexpr double eps = std::numeric_limits<double>::epsilon();

// A row-major rows x cols matrix stored with row stride ld >= cols. The
// padding past column cols-1 holds a marker that must survive every call.
template <class T>
struct Matrix {
    std::int64_t rows = 0, cols = 0, ld = 0;
    std::vector<T> data;

    Matrix() = default;
    Matrix(std::int64_t r, std::int64_t c, std::int64_t stride, T fill = T(0))
        : rows(r), cols(c), ld(stride),
          data(static_cast<std::size_t>(std::max<std::int64_t>(r, 1) * stride), fill) {}
    T &operator()(std::int64_t i, std::int64_t j) { return data[i * ld + j]; }
    const T &operator()(std::int64_t i, std::int64_t j) const { return data[i * ld + j]; }
    T *ptr() { return data.data(); }
    const T *ptr() const { return data.data(); }
};

inline double pad_marker() { return -7.25e300; }

template <class T>
inline T pad_value() {
    return T(pad_marker());
}

// Random entries in [-1, 1]; padding set to the marker.
inline Matrix<double> random_matrix(std::int64_t r, std::int64_t c, std::int64_t ld,
                                    std::mt19937_64 &rng) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Matrix<double> m(r, c, ld, pad_marker());
    for (std::int64_t i = 0; i < r; ++i)
        for (std::int64_t j = 0; j < c; ++j) m(i, j) = u(rng);
    return m;
}

inline Matrix<cplx> random_cmatrix(std::int64_t r, std::int64_t c, std::int64_t ld,
                                   std::mt19937_64 &rng) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Matrix<cplx> m(r, c, ld, cplx(pad_marker(), pad_marker()));
    for (std::int64_t i = 0; i < r; ++i)
        for (std::int64_t j = 0; j < c; ++j) m(i, j) = cplx(u(rng), u(rng));
    return m;
}

// True when every element past column cols-1 of each row still holds what
// `before` holds there, bit for bit.
template <class T>
bool padding_untouched(const Matrix<T> &after, const Matrix<T> &before) {
    for (std::int64_t i = 0; i < after.rows; ++i)
        for (std::int64_t j = after.cols; j < after.ld; ++j)
            if (std::memcmp(&after(i, j), &before(i, j), sizeof(T)) != 0) return false;
    return true;
}

template <class T>
bool bitwise_equal(const std::vector<T> &a, const std::vector<T> &b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

// op(X)(i, j) for a stored operand: 'N' X itself, 'T' its transpose, 'C' its
// conjugate transpose.
template <class T>
T op_at(const Matrix<T> &x, char op, std::int64_t i, std::int64_t j) {
    if (op == 'N') return x(i, j);
    if constexpr (std::is_same_v<T, cplx>) {
        if (op == 'C') return std::conj(x(j, i));
    }
    return x(j, i);
}

// C := alpha*op(A)*op(B) + beta*C over the leading m x n block of C.
template <class T>
void naive_gemm(std::int64_t m, std::int64_t n, std::int64_t k, T alpha, const Matrix<T> &a,
                char op_a, const Matrix<T> &b, char op_b, T beta, Matrix<T> &c) {
    for (std::int64_t i = 0; i < m; ++i)
        for (std::int64_t j = 0; j < n; ++j) {
            T s = T(0);
            for (std::int64_t p = 0; p < k; ++p) s += op_at(a, op_a, i, p) * op_at(b, op_b, p, j);
            c(i, j) = beta == T(0) ? alpha * s : alpha * s + beta * c(i, j);
        }
}

// Largest |x(i,j) - y(i,j)| over the leading rows x cols block.
template <class T>
double max_diff(const Matrix<T> &x, const Matrix<T> &y) {
    double d = 0;
    for (std::int64_t i = 0; i < x.rows; ++i)
        for (std::int64_t j = 0; j < x.cols; ++j) d = std::max(d, std::abs(x(i, j) - y(i, j)));
    return d;
}

// Tolerance for a computed quantity built from sums of n terms of size ~scale.
inline double tol(std::int64_t n, double scale = 1.0) {
    return 16.0 * static_cast<double>(std::max<std::int64_t>(n, 1)) * eps * scale;
}

}  // namespace testla

#endif
