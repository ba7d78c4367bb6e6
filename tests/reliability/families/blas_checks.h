// Helpers the level-2 and level-3 BLAS families share: vector elements in the
// order an increment gives them, triangles, the shaping of symmetric and
// triangular operands, and the check of a triangular solve.
#ifndef MORVIK2MKL_TESTS_RELIABILITY_FAMILIES_BLAS_CHECKS_H
#define MORVIK2MKL_TESTS_RELIABILITY_FAMILIES_BLAS_CHECKS_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "harness.h"
#include "reference.h"

namespace rel {
namespace blas {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

template <class T>
constexpr Type type_of() {
    return std::is_same_v<T, cplx> ? Type::c128 : Type::f64;
}

// Operation codes as the code each stands for. 0 the operand itself, every
// other code its transpose (for the Hermitian update, its conjugate
// transpose).
inline std::int64_t transposed_unless_zero(std::int64_t v) { return v == 0 ? 0 : 1; }
// 0 the operand itself, 1 its transpose, every other code its conjugate
// transpose.
inline std::int64_t conjugated_above_one(std::int64_t v) { return v == 0 ? 0 : v == 1 ? 1 : 2; }

// A complex alpha or beta, passed by pointer.
inline Operand complex_scalar(const char *name, Rng &rng, Data data) {
    Operand s = scalar(name, Type::c128, Role::in);
    *s.as<cplx>() = pick_complex_scalar(rng, data);
    return s;
}

// After a call during which MKL could not allocate: a level-2 kernel that
// cannot get the working memory it needs (for a conjugated or transposed
// copy of a vector) reports that and returns with its output operand as it
// was; one that got it has computed its result.
inline std::string untouched_or_verified(const EntryPoint &e, std::size_t output,
                                         const Call &before, const Call &after) {
    if (after.ops[output].buf.same_contents(before.ops[output].buf)) return "";
    return e.verify(before, after);
}

// A flag knob as the Boolean byte the entry point receives.
inline bool on(std::int64_t flag) { return static_cast<std::uint8_t>(flag) != 0; }

// Elements of a BLAS vector of n elements with increment inc: element i is
// at i*inc from the first with a positive increment and from the last with
// a negative one.
template <class T>
struct Strided {
    const T *p;
    std::int64_t step;
    T operator[](std::int64_t i) const { return p[i * step]; }
};
template <class T>
Strided<T> vector_of(const Operand &v, std::int64_t n, std::int64_t inc) {
    const T *first = v.as<T>() + (inc < 0 && n > 0 ? (n - 1) * -inc : 0);
    return {first, inc};
}

// (i, j) lies in the triangle `upper` selects, diagonal included.
inline bool in_triangle(bool upper, std::int64_t i, std::int64_t j) {
    return upper ? j >= i : j <= i;
}

// x and y hold the same bits.
template <class T>
bool same_bits(const T &x, const T &y) {
    return std::memcmp(&x, &y, sizeof(T)) == 0;
}

// An order x order operand with row stride ld: NaN in the strict triangle
// that `upper` does not select, which the kernel must not read. Only when
// the operand's buffer holds every element touched.
template <class T>
void poison_other_triangle(Operand &a, std::int64_t order, std::int64_t ld, bool upper) {
    if (order <= 0 || ld < order) return;
    T *p = a.as<T>();
    for (std::int64_t i = 0; i < order; ++i)
        for (std::int64_t j = 0; j < order; ++j)
            if (i != j && !in_triangle(upper, i, j)) p[i * ld + j] = T(nan);
}

// A triangular operand for a solve: the other triangle NaN; the diagonal NaN
// when it is a unit diagonal (not read), else dominant (2*order + 1 or more
// in magnitude, against off-diagonal elements of magnitude below 1.5), so
// that the system is well conditioned and a residual says how good the
// solution is. NaNs and infinities put there by the data stay.
template <class T>
void shape_triangular(Operand &a, std::int64_t order, std::int64_t ld, bool upper, bool unit) {
    if (order <= 0 || ld < order) return;
    poison_other_triangle<T>(a, order, ld, upper);
    T *p = a.as<T>();
    const double lift = 2.0 * static_cast<double>(order) + 1.0;
    for (std::int64_t i = 0; i < order; ++i) {
        T &d = p[i * ld + i];
        if (unit)
            d = T(nan);
        else if (finite(d))
            d += T(std::real(d) < 0 ? -lift : lift);
    }
}

// A value with NaN for either kind of non-finite number, so that whatever
// is formed from it is NaN too (0 * infinity would not stay infinite).
template <class T>
T poisoned(T v) {
    return finite(v) ? v : T(nan);
}
inline double divide(double x, double d) { return x / d; }
inline cplx divide(cplx x, cplx d) {
    return mul(x, std::conj(d)) / (d.real() * d.real() + d.imag() * d.imag());
}

// The triangular system M*x = b of a solve, for checking the kernel's
// solutions. M is op(A) for the triangle of A that `upper` selects (code 0
// A, 1 its transpose, 2 its conjugate transpose), with ones on the diagonal
// when `unit`, and transposed once more when `flipped` (X*op(A) = B is
// op(A)^T * X^T = B^T).
template <class T>
class TriangularSystem {
public:
    TriangularSystem(const T *a, std::int64_t ld, std::int64_t order, bool upper, bool unit,
                     std::int64_t code, bool flipped)
        : order_(std::max<std::int64_t>(order, 0)),
          lower_(!upper ^ (code != 0) ^ flipped),
          unit_(unit),
          m_(static_cast<std::size_t>(order_ * order_)),
          magnitude_(m_.size()) {
        // Element (i, j) of the triangular A meant.
        const auto used = [&](std::int64_t i, std::int64_t j) -> T {
            if (i == j) return unit ? T(1) : a[i * ld + i];
            return in_triangle(upper, i, j) ? a[i * ld + j] : T(0);
        };
        for (std::int64_t i = 0; i < order_; ++i) {
            for (std::int64_t j = 0; j < order_; ++j) {
                const std::int64_t r = flipped ? j : i, c = flipped ? i : j;
                T e = code == 0 ? used(r, c) : used(c, r);
                if (code == 2) e = conj_of(e);
                m_[i * order_ + j] = e;
                magnitude_[i * order_ + j] = std::abs(e);
            }
        }
    }

    // Checks x, the kernel's solution for the right-hand side b. M being
    // well conditioned, elements that substitution forms from finite inputs
    // only must be finite and leave a residual within rounding of the terms
    // that form it. Those that depend on a NaN or infinity may be anything:
    // where the NaNs go depends on the order of the kernel's operations (a
    // kernel may well skip the products with a zero element).
    std::string check(Strided<T> b, Strided<T> x) const {
        // Substitution on poisoned inputs: NaN exactly where a non-finite
        // input reaches the element.
        std::vector<T> ref(static_cast<std::size_t>(order_));
        for (std::int64_t n = 0; n < order_; ++n) {
            const std::int64_t i = lower_ ? n : order_ - 1 - n;
            T s = poisoned(b[i]);
            for (std::int64_t j = from(i); j < to(i); ++j)
                if (j != i) s -= mul(poisoned(m(i, j)), ref[j]);
            ref[i] = unit_ ? s : divide(s, poisoned(m(i, i)));
        }
        for (std::int64_t i = 0; i < order_; ++i)
            if (finite(ref[i]) && !finite(x[i]))
                return "x(" + std::to_string(i) +
                       ") is not finite, though every input it is formed from is";
        std::vector<double> x_magnitude(ref.size());
        for (std::int64_t i = 0; i < order_; ++i) x_magnitude[i] = std::abs(x[i]);
        for (std::int64_t i = 0; i < order_; ++i) {
            if (!finite(ref[i])) continue;
            T r = -b[i];
            double scale = std::abs(b[i]);
            for (std::int64_t j = from(i); j < to(i); ++j) {
                r += mul(m(i, j), x[j]);
                scale += magnitude_[i * order_ + j] * x_magnitude[j];
            }
            const std::string bad = compare(r, T(0), tolerance(order_ + 2, scale));
            if (!bad.empty()) return "residual of row " + std::to_string(i) + ": " + bad;
        }
        return "";
    }

private:
    T m(std::int64_t i, std::int64_t j) const { return m_[i * order_ + j]; }
    // The columns j of row i that M may hold.
    std::int64_t from(std::int64_t i) const { return lower_ ? 0 : i; }
    std::int64_t to(std::int64_t i) const { return lower_ ? i + 1 : order_; }

    std::int64_t order_;
    bool lower_, unit_;
    std::vector<T> m_;
    std::vector<double> magnitude_;
};

}  // namespace blas
}  // namespace rel

#endif
