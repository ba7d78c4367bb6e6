// Shared helpers for the numerical tests: row-major matrices with padded
// rows, naive reference loops, tolerances, and the comparisons that every
// numerical check makes. Nothing here calls MKL.
#ifndef MORVIK2MKL_TESTS_LINALG_H
#define MORVIK2MKL_TESTS_LINALG_H

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <type_traits>
#include <vector>

namespace testla {

using cplx = std::complex<double>;
constexpr double eps = std::numeric_limits<double>::epsilon();
constexpr double infinity = std::numeric_limits<double>::infinity();

// ---- Comparisons ---------------------------------------------------------
//
// A check against a tolerance measures with deviation(), or with max_diff()
// and max_abs() built on it: a result compared that way must be finite, and
// so must its reference, for a NaN or an infinity on either side is an
// infinite deviation, which no tolerance passes. (std::max(d, NaN) is d, and
// `!(NaN > tol)` is true, so a NaN slips through a plain maximum or a negated
// test.) A check that wants an operand left as it was compares bits with
// same_bits(): there a NaN agrees with the reference's NaN when its bits came
// back.

template <class T>
bool finite(T x) {
    if constexpr (std::is_same_v<T, cplx>) {
        return std::isfinite(x.real()) && std::isfinite(x.imag());
    } else {
        return std::isfinite(x);
    }
}

// |x - ref| when both are finite, else infinity.
template <class T>
double deviation(T x, T ref) {
    return finite(x) && finite(ref) ? std::abs(x - ref) : infinity;
}

// Whether x holds exactly the bits of ref.
template <class T>
bool same_bits(const T &x, const T &ref) {
    return std::memcmp(&x, &ref, sizeof(T)) == 0;
}

// Largest deviation(x[i], ref[i]); infinity when the lengths differ.
template <class T>
double max_diff(const std::vector<T> &x, const std::vector<T> &ref) {
    if (x.size() != ref.size()) return infinity;
    double d = 0;
    for (std::size_t i = 0; i < x.size(); ++i) d = std::max(d, deviation(x[i], ref[i]));
    return d;
}

// Largest |x[i]|; infinity when any element is not finite.
template <class T>
double max_abs(const std::vector<T> &x) {
    double d = 0;
    for (const T &v : x) d = std::max(d, deviation(v, T(0)));
    return d;
}

// True when every element is finite and none comes before the one ahead of
// it in `order` (std::less: ascending). std::is_sorted takes NaNs, which
// compare false both ways, for sorted.
template <class Order = std::less<double>>
bool finite_and_sorted(const std::vector<double> &v, Order order = {}) {
    for (std::size_t i = 0; i < v.size(); ++i)
        if (!finite(v[i]) || (i > 0 && order(v[i], v[i - 1]))) return false;
    return true;
}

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
            if (!same_bits(after(i, j), before(i, j))) return false;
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

// Largest deviation(x(i,j), ref(i,j)) over the rows x cols elements;
// infinity when the shapes differ.
template <class T>
double max_diff(const Matrix<T> &x, const Matrix<T> &ref) {
    if (x.rows != ref.rows || x.cols != ref.cols) return infinity;
    double d = 0;
    for (std::int64_t i = 0; i < x.rows; ++i)
        for (std::int64_t j = 0; j < x.cols; ++j) d = std::max(d, deviation(x(i, j), ref(i, j)));
    return d;
}

// Tolerance for a computed quantity built from sums of n terms of size ~scale.
inline double tol(std::int64_t n, double scale = 1.0) {
    return 16.0 * static_cast<double>(std::max<std::int64_t>(n, 1)) * eps * scale;
}

// A BLAS vector of `len` elements stored with increment `inc` (negative
// increments included: element 0 then stands last in storage). Storage holds
// room for `room` >= len elements; every slot that is not an element of the
// vector holds the padding marker.
template <class T>
struct StridedVector {
    std::int64_t len = 0, inc = 1;
    std::vector<T> data;

    StridedVector(std::int64_t n, std::int64_t increment, std::int64_t room)
        : len(n), inc(increment),
          data(static_cast<std::size_t>(
                   1 + (std::max<std::int64_t>(room, 1) - 1) * std::abs(increment)),
               pad_value<T>()) {}
    std::size_t slot(std::int64_t i) const {
        return static_cast<std::size_t>(inc > 0 ? i * inc : (len - 1 - i) * -inc);
    }
    T &operator()(std::int64_t i) { return data[slot(i)]; }
    const T &operator()(std::int64_t i) const { return data[slot(i)]; }
    T *ptr() { return data.data(); }
    const T *ptr() const { return data.data(); }
};

template <class T>
T random_value(std::mt19937_64 &rng) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    if constexpr (std::is_same_v<T, cplx>) {
        const double re = u(rng);
        return cplx(re, u(rng));
    } else {
        return u(rng);
    }
}

// A vector of random elements in [-1, 1] (both parts for complex numbers).
template <class T>
StridedVector<T> random_vector(std::int64_t n, std::int64_t inc, std::int64_t room,
                               std::mt19937_64 &rng) {
    StridedVector<T> v(n, inc, room);
    for (std::int64_t i = 0; i < n; ++i) v(i) = random_value<T>(rng);
    return v;
}

// random_matrix or random_cmatrix, by element type.
template <class T>
Matrix<T> random_matrix_of(std::int64_t r, std::int64_t c, std::int64_t ld,
                           std::mt19937_64 &rng) {
    if constexpr (std::is_same_v<T, cplx>) {
        return random_cmatrix(r, c, ld, rng);
    } else {
        return random_matrix(r, c, ld, rng);
    }
}

// Largest deviation(x(i), ref(i)) over the elements; infinity when the
// lengths differ.
template <class T>
double max_diff(const StridedVector<T> &x, const StridedVector<T> &ref) {
    if (x.len != ref.len) return infinity;
    double d = 0;
    for (std::int64_t i = 0; i < x.len; ++i) d = std::max(d, deviation(x(i), ref(i)));
    return d;
}

// True when every storage slot that is not an element of the vector still
// holds what `before` holds there, bit for bit.
template <class T>
bool gaps_untouched(const StridedVector<T> &after, const StridedVector<T> &before) {
    std::vector<bool> element(after.data.size(), false);
    for (std::int64_t i = 0; i < after.len; ++i) element[after.slot(i)] = true;
    for (std::size_t s = 0; s < after.data.size(); ++s)
        if (!element[s] && !same_bits(after.data[s], before.data[s])) return false;
    return true;
}

// op(X) * op(Y) as a new matrix with unpadded rows.
template <class T>
Matrix<T> product(const Matrix<T> &x, char op_x, const Matrix<T> &y, char op_y) {
    const std::int64_t m = op_x == 'N' ? x.rows : x.cols, k = op_x == 'N' ? x.cols : x.rows;
    const std::int64_t n = op_y == 'N' ? y.cols : y.rows;
    Matrix<T> c(m, n, n);
    naive_gemm(m, n, k, T(1), x, op_x, y, op_y, T(0), c);
    return c;
}

// The n x n identity with row stride ld (padding holds the marker).
template <class T = double>
Matrix<T> identity(std::int64_t n, std::int64_t ld) {
    Matrix<T> e(n, n, ld, pad_value<T>());
    for (std::int64_t i = 0; i < n; ++i)
        for (std::int64_t j = 0; j < n; ++j) e(i, j) = T(i == j ? 1 : 0);
    return e;
}

// The same elements with row stride ld (padding holds the marker).
template <class T>
Matrix<T> restrided(const Matrix<T> &x, std::int64_t ld) {
    Matrix<T> y(x.rows, x.cols, ld, pad_value<T>());
    for (std::int64_t i = 0; i < x.rows; ++i)
        for (std::int64_t j = 0; j < x.cols; ++j) y(i, j) = x(i, j);
    return y;
}

// Largest |x(i,j)| over the leading rows x cols block; infinity when any
// element is not finite.
template <class T>
double max_abs(const Matrix<T> &x) {
    double d = 0;
    for (std::int64_t i = 0; i < x.rows; ++i)
        for (std::int64_t j = 0; j < x.cols; ++j) d = std::max(d, deviation(x(i, j), T(0)));
    return d;
}

}  // namespace testla

#endif
