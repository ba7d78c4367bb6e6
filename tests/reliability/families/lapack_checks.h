// Helpers the Hessenberg and Schur and the bidiagonal families share: dense
// row-major matrices and vectors with naive products, identities checked on
// random vectors, the orthogonal factors that LAPACK's elementary reflectors
// stand for (applied here from their vectors and scalar factors), honest
// random reflectors for the inputs of the steps that read a reduction, and
// the scans of operands that tell what LAPACKE's NaN check turns away.
#ifndef MORVIK2MKL_TESTS_RELIABILITY_FAMILIES_LAPACK_CHECKS_H
#define MORVIK2MKL_TESTS_RELIABILITY_FAMILIES_LAPACK_CHECKS_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "harness.h"
#include "reference.h"

namespace rel {
namespace lapack {

struct Dense {
    std::int64_t rows = 0, cols = 0;
    std::vector<double> v;
    Dense(std::int64_t r, std::int64_t c)
        : rows(r), cols(c), v(static_cast<std::size_t>(r * c), 0.0) {}
    double &operator()(std::int64_t i, std::int64_t j) { return v[i * cols + j]; }
    const double &operator()(std::int64_t i, std::int64_t j) const { return v[i * cols + j]; }
};

inline Dense identity(std::int64_t n) {
    Dense d(n, n);
    for (std::int64_t i = 0; i < n; ++i) d(i, i) = 1;
    return d;
}

// The leading rows x cols block of a matrix operand, read at its row stride.
inline Dense block(const Operand &op, std::int64_t rows, std::int64_t cols) {
    Dense d(rows, cols);
    const double *x = op.as<double>();
    for (std::int64_t i = 0; i < rows; ++i)
        for (std::int64_t j = 0; j < cols; ++j) d(i, j) = x[i * op.ld + j];
    return d;
}
// The whole region of a matrix operand.
inline Dense block(const Operand &op) {
    return block(op, at_least_zero(op.rows), at_least_zero(op.cols));
}

inline Dense transposed(const Dense &x) {
    Dense t(x.cols, x.rows);
    for (std::int64_t i = 0; i < x.rows; ++i)
        for (std::int64_t j = 0; j < x.cols; ++j) t(j, i) = x(i, j);
    return t;
}

using Vec = std::vector<double>;

// op(x) w, op 'N' or 'T', by naive loops.
inline Vec apply(const Dense &x, char op, const Vec &w) {
    Vec out(static_cast<std::size_t>(op == 'N' ? x.rows : x.cols), 0.0);
    for (std::int64_t i = 0; i < x.rows; ++i)
        for (std::int64_t j = 0; j < x.cols; ++j) {
            if (op == 'N')
                out[i] += x(i, j) * w[j];
            else
                out[j] += x(i, j) * w[i];
        }
    return out;
}

// diag(s) w.
inline Vec scaled(const Vec &s, Vec w) {
    for (std::size_t i = 0; i < w.size(); ++i) w[i] *= s[i];
    return w;
}

inline double frobenius(const Dense &x) {
    double s = 0;
    for (double e : x.v) s += e * e;
    return std::sqrt(s);
}
inline double norm2(const Vec &w) {
    double s = 0;
    for (double e : w) s += e * e;
    return std::sqrt(s);
}

// The identities below are checked on a few random vectors (as Freivalds
// checks a product): X = Y when X w = Y w for every probe w. That keeps the
// checks of large calls within O(n²) a probe; a wrong element of X shows
// but for a vanishing chance.
constexpr int probes = 3;
inline Vec probe(Rng &rng, std::int64_t n) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Vec w(static_cast<std::size_t>(n));
    for (double &e : w) e = u(rng);
    return w;
}

// "" when got is want within tol in every element, else the first place
// where it is not.
inline std::string near(const char *what, const Vec &got, const Vec &want, double tol) {
    for (std::size_t i = 0; i < want.size(); ++i) {
        const std::string bad = compare(got[i], want[i], tol);
        if (!bad.empty()) return std::string(what) + " [" + std::to_string(i) + "]: " + bad;
    }
    return "";
}

// Checks x(w) = y(w) on probe vectors of length n, the elements allowed the
// rounding of sums over `terms` terms of magnitude up to scale ‖w‖.
template <class X, class Y>
std::string same_map(const char *what, std::int64_t n, X x, Y y, std::int64_t terms, double scale) {
    Rng rng(static_cast<std::uint64_t>(n) * 7919 + 17);
    for (int p = 0; p < probes; ++p) {
        const Vec w = probe(rng, n);
        const std::string bad = near(what, x(w), y(w), tolerance(terms, 4 * scale * norm2(w)));
        if (!bad.empty()) return bad;
    }
    return "";
}

// An explicit matrix with orthonormal columns: qᵀ q w = w.
inline std::string orthonormal_columns(const char *what, const Dense &q) {
    return same_map(
        what, q.cols, [&](const Vec &w) { return apply(q, 'T', apply(q, 'N', w)); },
        [](const Vec &w) { return w; }, q.rows, 2.0);
}

// An orthogonal factor held as LAPACK holds one: H(0) H(1) ... H(count-1)
// of order `order`, with H(i) = I - tau[i] v vᵀ, v(i + shift) = 1, v zero
// above it and v(r) = tail(i, r) below it.
class Reflectors {
public:
    template <class Tail>
    Reflectors(std::int64_t order, std::int64_t count, std::int64_t shift, const double *tau,
               Tail tail)
        : order_(order), shift_(shift), tau_(tau, tau + count) {
        for (std::int64_t i = 0; i < count; ++i) {
            Vec v(static_cast<std::size_t>(order), 0.0);
            v[i + shift] = 1;
            for (std::int64_t r = i + shift + 1; r < order; ++r) v[r] = tail(i, r);
            v_.push_back(std::move(v));
        }
    }

    std::int64_t order() const { return order_; }

    // Q w, or Qᵀ w.
    Vec apply(Vec w, bool transpose = false) const {
        const std::size_t count = v_.size();
        for (std::size_t n = 0; n < count; ++n) {
            const std::size_t i = transpose ? n : count - 1 - n;
            const Vec &v = v_[i];
            double s = 0;
            for (std::int64_t r = static_cast<std::int64_t>(i) + shift_; r < order_; ++r)
                s += v[r] * w[r];
            s *= tau_[i];
            for (std::int64_t r = static_cast<std::int64_t>(i) + shift_; r < order_; ++r)
                w[r] -= s * v[r];
        }
        return w;
    }

    // Every H(i) orthogonal, so Q is: tau 0, or tau vᵀv = 2.
    std::string orthogonal(const char *what) const {
        for (std::size_t i = 0; i < v_.size(); ++i) {
            double vtv = 0;
            for (double e : v_[i]) vtv += e * e;
            if (tau_[i] == 0) continue;
            const std::string bad = compare(tau_[i] * vtv, 2.0, tolerance(order_, 4.0));
            if (!bad.empty())
                return std::string(what) + ": reflector " + std::to_string(i) +
                       " is not orthogonal, tau vᵀv " + bad;
        }
        return "";
    }

private:
    std::int64_t order_, shift_;
    Vec tau_;
    std::vector<Vec> v_;
};

// `count` random elementary reflectors of order `order`, laid out as
// Reflectors reads them: their vectors written through slot(i, r) for r
// past i + shift, their scalar factors 2 / vᵀv (for which a reflector is
// exactly orthogonal, as LAPACK's are) to tau.
template <class Slot>
void random_reflectors(Rng &rng, std::int64_t order, std::int64_t count, std::int64_t shift,
                       double *tau, Slot slot) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (std::int64_t i = 0; i < count; ++i) {
        double vtv = 1;
        for (std::int64_t r = i + shift + 1; r < order; ++r) {
            const double x = u(rng);
            slot(i, r) = x;
            vtv += x * x;
        }
        tau[i] = 2 / vtv;
    }
}

// A random orthogonal matrix of order n, as a product of reflectors.
inline Dense random_orthogonal(Rng &rng, std::int64_t n) {
    Dense vectors(n, n);
    Vec tau(static_cast<std::size_t>(n));
    random_reflectors(rng, n, one_less(n), 1, tau.data(),
                      [&](std::int64_t i, std::int64_t r) -> double & { return vectors(r, i); });
    const Reflectors q(n, one_less(n), 1, tau.data(),
                       [&](std::int64_t i, std::int64_t r) { return vectors(r, i); });
    Dense d(n, n);
    for (std::int64_t j = 0; j < n; ++j) {
        Vec e(static_cast<std::size_t>(n), 0.0);
        e[j] = 1;
        const Vec col = q.apply(e);
        for (std::int64_t i = 0; i < n; ++i) d(i, j) = col[i];
    }
    return d;
}

// Writes d into the region of a matrix operand.
inline void put(Operand &op, const Dense &d) {
    double *x = op.as<double>();
    for (std::int64_t i = 0; i < d.rows; ++i)
        for (std::int64_t j = 0; j < d.cols; ++j) x[i * op.ld + j] = d(i, j);
}

// With nonfinite data, now and then one element of an operand's region
// becomes a NaN or an infinity: data shaped after filling has lost the
// ones that fill put there.
inline void sprinkle(Operand &op, Rng &rng, Data data) {
    if (data != Data::nonfinite || op.rows <= 0 || op.cols <= 0 || rng() % 3 != 0) return;
    const double odd[] = {std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity()};
    const auto i = static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(op.rows));
    const auto j = static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(op.cols));
    op.as<double>()[i * op.ld + j] = odd[rng() % 3];
}

// Whether any element of the leading rows x cols block of an operand is a
// NaN; whether all are finite.
inline bool has_nan(const Operand &op, std::int64_t rows, std::int64_t cols) {
    const double *x = op.as<double>();
    for (std::int64_t i = 0; i < rows; ++i)
        for (std::int64_t j = 0; j < cols; ++j)
            if (std::isnan(x[i * op.ld + j])) return true;
    return false;
}
inline bool all_finite(const Operand &op, std::int64_t rows, std::int64_t cols) {
    const double *x = op.as<double>();
    for (std::int64_t i = 0; i < rows; ++i)
        for (std::int64_t j = 0; j < cols; ++j)
            if (!std::isfinite(x[i * op.ld + j])) return false;
    return true;
}
inline bool has_nan(const Operand &op) {
    return has_nan(op, at_least_zero(op.rows), at_least_zero(op.cols));
}
inline bool all_finite(const Operand &op) {
    return all_finite(op, at_least_zero(op.rows), at_least_zero(op.cols));
}

// LAPACKE checks its input arrays for NaNs, and turns a call with one away,
// unless the environment variable LAPACKE_NANCHECK reads as 0.
inline bool lapacke_checks_nans() {
    const char *v = std::getenv("LAPACKE_NANCHECK");
    return v == nullptr || *v == '\0' || std::atoi(v) != 0;
}

// "" when every operand but the ones at the positions in `written` is bit
// for bit as it was: what a call that LAPACKE turned away leaves.
inline std::string untouched_but(const Call &before, const Call &after,
                                 std::initializer_list<std::size_t> written) {
    for (std::size_t i = 0; i < after.ops.size(); ++i) {
        if (std::find(written.begin(), written.end(), i) != written.end()) continue;
        if (!after.ops[i].buf.same_contents(before.ops[i].buf))
            return "a call turned away changed " + after.ops[i].name;
    }
    return "";
}

// A call during which MKL could not allocate: it computed its result, or
// LAPACKE stopped before computing anything and left every operand as it was.
inline std::string computed_or_untouched(const EntryPoint &e, const Call &before,
                                         const Call &after) {
    const std::string bad = e.verify(before, after);
    if (bad.empty() || after.same_contents(before)) return "";
    return bad;
}

inline std::int64_t status_of(const Call &c, std::size_t op) {
    return *c.ops[op].as<std::int64_t>();
}

}  // namespace lapack
}  // namespace rel

#endif
