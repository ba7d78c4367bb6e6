// Plain reference arithmetic for the entry points' checks: complex products
// by the textbook formula (as BLAS kernels form them, without the C library's
// recovery of infinities), and a comparison that holds NaNs and infinities
// to the same place as the reference and finite values to a tolerance.
#ifndef MORVIK2MKL_TESTS_RELIABILITY_REFERENCE_H
#define MORVIK2MKL_TESTS_RELIABILITY_REFERENCE_H

#include <cmath>
#include <complex>
#include <limits>
#include <string>

namespace rel {

inline double mul(double x, double y) { return x * y; }
inline std::complex<double> mul(std::complex<double> x, std::complex<double> y) {
    return {x.real() * y.real() - x.imag() * y.imag(), x.real() * y.imag() + x.imag() * y.real()};
}

inline double conj_of(double x) { return x; }
inline std::complex<double> conj_of(std::complex<double> x) { return std::conj(x); }

// Rounding error allowed for a value formed from n terms whose magnitudes
// add up to scale (plus a little for results in the subnormal range).
inline double tolerance(std::int64_t n, double scale) {
    return 16.0 * static_cast<double>(n) * std::numeric_limits<double>::epsilon() * scale +
           1e-300;
}

// "" when got is what want says: the same kind of NaN/infinity, or a finite
// value within tol of it.
inline std::string compare(double got, double want, double tol) {
    const auto kind = [](double x) {
        return std::isnan(x) ? "NaN" : std::isinf(x) ? (x > 0 ? "+inf" : "-inf") : "finite";
    };
    const std::string g = kind(got), w = kind(want);
    if (g != w) return "got " + std::to_string(got) + ", want " + std::to_string(want);
    if (w == "finite" && !(std::abs(got - want) <= tol))
        return "got " + std::to_string(got) + ", want " + std::to_string(want) + " (error " +
               std::to_string(std::abs(got - want)) + " > " + std::to_string(tol) + ")";
    return "";
}
inline std::string compare(std::complex<double> got, std::complex<double> want, double tol) {
    std::string bad = compare(got.real(), want.real(), tol);
    if (!bad.empty()) return "real part " + bad;
    bad = compare(got.imag(), want.imag(), tol);
    if (!bad.empty()) return "imaginary part " + bad;
    return "";
}

}  // namespace rel

#endif
