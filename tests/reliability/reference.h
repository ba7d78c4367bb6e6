// Plain reference arithmetic for the entry points' checks: complex products
// by the textbook formula (as BLAS kernels form them, without the C library's
// recovery of infinities), and a comparison that wants finite values within
// a tolerance of a finite reference and a NaN or infinity where the
// reference has one.
#ifndef MORVIK2MKL_TESTS_RELIABILITY_REFERENCE_H
#define MORVIK2MKL_TESTS_RELIABILITY_REFERENCE_H

#include <cmath>
#include <complex>
#include <limits>
#include <sstream>
#include <string>

namespace rel {

inline double mul(double x, double y) { return x * y; }
inline std::complex<double> mul(std::complex<double> x, std::complex<double> y) {
    return {x.real() * y.real() - x.imag() * y.imag(), x.real() * y.imag() + x.imag() * y.real()};
}

inline bool finite(double x) { return std::isfinite(x); }
inline bool finite(std::complex<double> z) {
    return std::isfinite(z.real()) && std::isfinite(z.imag());
}

inline double conj_of(double x) { return x; }
inline std::complex<double> conj_of(std::complex<double> x) { return std::conj(x); }

// Rounding error allowed for a value formed from n terms whose magnitudes
// add up to scale (plus a little for results in the subnormal range).
inline double tolerance(std::int64_t n, double scale) {
    return 16.0 * static_cast<double>(n) * std::numeric_limits<double>::epsilon() * scale +
           1e-300;
}

// "" when got is what want says: a finite value within tol of a finite
// reference; some NaN or infinity (in either part, for complex values) where
// the reference has one. Which kind, and in which part, is the kernel's own
// affair: the BLAS standard leaves arithmetic on NaNs and infinities open,
// and MKL's kernels form their sums in an order and with padding of their
// own (so an infinity times a padded zero can turn an expected infinity
// into a NaN).
template <class T>
std::string compare(T got, T want, double tol) {
    const auto text = [](T x) {
        std::ostringstream s;
        s.precision(17);
        s << x;
        return s.str();
    };
    if (!finite(want)) {
        if (finite(got)) return "got " + text(got) + " where the reference has " + text(want);
        return "";
    }
    if (!finite(got) || !(std::abs(got - want) <= tol))
        return "got " + text(got) + ", want " + text(want) + " (tolerance " + text(T(tol)) + ")";
    return "";
}

}  // namespace rel

#endif
