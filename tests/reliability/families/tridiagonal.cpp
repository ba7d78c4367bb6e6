// The tridiagonal reductions of a symmetric or Hermitian matrix, the forming
// of their Q, and the eigen decomposition of a symmetric tridiagonal matrix.
//
// The reductions are checked through their reflectors, read as LAPACK
// stores them: each one unitary, and their product Q taking A to the T that
// d and e hold. The Q-forming entry points get reflectors made here by a
// Householder reduction of our own, of a matrix with a zero diagonal whose
// other triangle the reflectors leave in place, so their Q can be checked
// against the original matrix. Eigenvalues are checked by Sturm counts,
// eigenvectors by their residuals and orthonormality.
#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>
#include <vector>

#include "harness.h"
#include "morvik2mkl.h"
#include "reference.h"

namespace rel {
namespace {

bool upper_of(std::int64_t byte) { return static_cast<std::uint8_t>(byte) != 0; }
bool in_triangle(std::int64_t i, std::int64_t j, bool upper) { return upper ? j >= i : j <= i; }

std::string at(const char *name, std::int64_t i, std::int64_t j) {
    return std::string(name) + "(" + std::to_string(i) + ", " + std::to_string(j) + ")";
}

template <class T>
constexpr Type type_of = std::is_same_v<T, cplx> ? Type::c128 : Type::f64;

bool is_nan(double x) { return std::isnan(x); }
bool is_nan(cplx z) { return std::isnan(z.real()) || std::isnan(z.imag()); }

// A dense n x n matrix, row-major with row stride n.
template <class T>
struct Dense {
    std::int64_t n;
    std::vector<T> x;
    explicit Dense(std::int64_t order)
        : n(order), x(static_cast<std::size_t>(order * order), T(0)) {}
    T &operator()(std::int64_t i, std::int64_t j) { return x[i * n + j]; }
    T operator()(std::int64_t i, std::int64_t j) const { return x[i * n + j]; }
};

template <class T>
Dense<T> identity(std::int64_t n) {
    Dense<T> q(n);
    for (std::int64_t i = 0; i < n; ++i) q(i, i) = T(1);
    return q;
}

// The Hermitian matrix held in the triangle `upper` of x (row stride ld):
// the other triangle mirrored, the diagonal's imaginary part dropped.
template <class T>
Dense<T> held(const T *x, std::int64_t ld, std::int64_t n, bool upper) {
    Dense<T> a(n);
    for (std::int64_t i = 0; i < n; ++i)
        for (std::int64_t j = 0; j < n; ++j)
            a(i, j) = i == j                     ? T(std::real(x[i * ld + i]))
                      : in_triangle(i, j, upper) ? x[i * ld + j]
                                                 : conj_of(x[j * ld + i]);
    return a;
}

// The symmetric tridiagonal matrix with diagonal d and off-diagonal e.
template <class T>
Dense<T> tridiagonal(const double *d, const double *e, std::int64_t n) {
    Dense<T> t(n);
    for (std::int64_t i = 0; i < n; ++i) t(i, i) = d[i];
    for (std::int64_t i = 0; i + 1 < n; ++i) t(i, i + 1) = t(i + 1, i) = e[i];
    return t;
}

template <class T>
double largest(const Dense<T> &a) {
    double m = 0;
    for (T v : a.x) m = std::max(m, std::abs(v));
    return m;
}

// ---- Elementary reflectors, as LAPACK stores those of the reduction -------
//
// Reflector r (0 <= r < n-1) is H = I - tau[r] u u^H. Lower triangle: u is
// zero above row r+1, 1 there, and below it column r of a. Upper triangle:
// u is 1 in row r, zero below, and above it column r+1 of a. Q is H_0 H_1
// ... H_{n-2} (lower) or H_{n-2} ... H_1 H_0 (upper).

// One reflector H = I - tau u u^H, u zero outside rows [lo, hi).
template <class T>
struct Reflector {
    std::vector<T> u;
    T tau;
    std::int64_t lo, hi;

    // x := x H
    void right_of(Dense<T> &x) const {
        for (std::int64_t i = 0; i < x.n; ++i) {
            T s = T(0);
            for (std::int64_t j = lo; j < hi; ++j) s += mul(x(i, j), u[j]);
            s = mul(s, tau);
            for (std::int64_t j = lo; j < hi; ++j) x(i, j) -= mul(s, conj_of(u[j]));
        }
    }
    // x := H^H x
    void adjoint_left_of(Dense<T> &x) const {
        std::vector<T> y(static_cast<std::size_t>(x.n), T(0));
        for (std::int64_t i = lo; i < hi; ++i)
            for (std::int64_t j = 0; j < x.n; ++j) y[j] += mul(conj_of(u[i]), x(i, j));
        for (std::int64_t i = lo; i < hi; ++i) {
            const T c = mul(u[i], conj_of(tau));
            for (std::int64_t j = 0; j < x.n; ++j) x(i, j) -= mul(c, y[j]);
        }
    }
    // "" when H is unitary: tau + conj(tau) = |tau|^2 |u|^2.
    std::string unitary() const {
        double u2 = 0;
        for (std::int64_t i = lo; i < hi; ++i) u2 += std::norm(u[i]);
        const double want = std::norm(tau) * u2;
        return compare(2 * std::real(tau), want, tolerance(hi - lo + 1, 4.0 * want));
    }
};

template <class T>
struct ReflectorLayout {
    std::int64_t n;
    bool upper;
    std::int64_t count() const { return one_less(n); }
    // Reflector r in the order of Q's product, left to right.
    std::int64_t nth(std::int64_t step) const { return upper ? n - 2 - step : step; }
    std::int64_t column(std::int64_t r) const { return upper ? r + 1 : r; }
    std::int64_t one_at(std::int64_t r) const { return upper ? r : r + 1; }
    // Rows [first, last) of the column that hold the rest of u.
    std::int64_t first(std::int64_t r) const { return upper ? 0 : r + 2; }
    std::int64_t last(std::int64_t r) const { return upper ? r : n; }

    // Reflector r as stored in x (row stride ld) and tau.
    Reflector<T> at(const T *x, std::int64_t ld, const T *tau, std::int64_t r) const {
        Reflector<T> h{std::vector<T>(static_cast<std::size_t>(n), T(0)), tau[r], upper ? 0 : r + 1,
                       upper ? r + 1 : n};
        h.u[one_at(r)] = T(1);
        for (std::int64_t i = first(r); i < last(r); ++i) h.u[i] = x[i * ld + column(r)];
        return h;
    }
    // Whether every element the reflectors are read from is finite.
    bool finite_reflectors(const T *x, std::int64_t ld, const T *tau) const {
        for (std::int64_t r = 0; r < count(); ++r) {
            if (!finite(tau[r])) return false;
            for (std::int64_t i = first(r); i < last(r); ++i)
                if (!finite(x[i * ld + column(r)])) return false;
        }
        return true;
    }
};

// The product Q of the stored reflectors.
template <class T>
Dense<T> reflector_product(const ReflectorLayout<T> &layout, const T *x, std::int64_t ld,
                           const T *tau) {
    Dense<T> q = identity<T>(layout.n);
    for (std::int64_t step = 0; step < layout.count(); ++step)
        layout.at(x, ld, tau, layout.nth(step)).right_of(q);
    return q;
}

// Householder reduction of the Hermitian matrix a, written here: the
// reduced matrix as LAPACK stores it (T on the diagonal and first
// off-diagonal of the chosen triangle, the reflectors beyond, the other
// triangle as a had it) and the scalar factors.
template <class T>
void reduce(const Dense<T> &a, bool upper, Dense<T> &stored, std::vector<T> &tau) {
    const ReflectorLayout<T> layout{a.n, upper};
    Dense<T> w = a;
    stored = a;
    tau.assign(static_cast<std::size_t>(layout.count()), T(0));
    // A meets the reflectors in the order of Q's product: Q^H A Q.
    for (std::int64_t step = 0; step < layout.count(); ++step) {
        const std::int64_t r = layout.nth(step), c = layout.column(r);
        const T alpha = w(layout.one_at(r), c);
        double rest = 0;
        for (std::int64_t i = layout.first(r); i < layout.last(r); ++i) rest += std::norm(w(i, c));
        double beta = std::real(alpha);
        if (rest > 0 || std::imag(alpha) != 0) {
            // H^H (alpha, rest) = (beta, 0), as LAPACK's reflectors do.
            beta = -std::copysign(std::sqrt(std::norm(alpha) + rest), std::real(alpha));
            tau[r] = (T(beta) - alpha) / beta;
            const T scale = T(1) / (alpha - T(beta));
            for (std::int64_t i = layout.first(r); i < layout.last(r); ++i)
                stored(i, c) = scale * w(i, c);
        } else {
            for (std::int64_t i = layout.first(r); i < layout.last(r); ++i) stored(i, c) = T(0);
        }
        const Reflector<T> h = layout.at(stored.x.data(), a.n, tau.data(), r);
        h.adjoint_left_of(w);
        h.right_of(w);
        stored(layout.one_at(r), c) = T(beta);
    }
    for (std::int64_t i = 0; i < a.n; ++i) stored(i, i) = T(std::real(w(i, i)));
}

// A random Hermitian matrix (real symmetric for doubles), zero diagonal.
template <class T>
Dense<T> random_hermitian(std::int64_t n, Rng &rng) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Dense<T> a(n);
    for (std::int64_t i = 0; i < n; ++i)
        for (std::int64_t j = 0; j < i; ++j) {
            T v;
            if constexpr (std::is_same_v<T, cplx>) {
                v = cplx(u(rng), u(rng));
            } else {
                v = u(rng);
            }
            a(i, j) = v;
            a(j, i) = conj_of(v);
        }
    return a;
}

// "" when x is within tol of want, element by element.
template <class T>
std::string close(const char *what, const Dense<T> &x, const Dense<T> &want, double tol) {
    for (std::int64_t i = 0; i < x.n; ++i)
        for (std::int64_t j = 0; j < x.n; ++j) {
            const std::string bad = compare(x(i, j), want(i, j), tol);
            if (!bad.empty()) return at(what, i, j) + ": " + bad;
        }
    return "";
}

// a^H b
template <class T>
Dense<T> adjoint_product(const Dense<T> &a, const Dense<T> &b) {
    Dense<T> c(a.n);
    for (std::int64_t p = 0; p < a.n; ++p)
        for (std::int64_t i = 0; i < a.n; ++i) {
            const T x = conj_of(a(p, i));
            for (std::int64_t j = 0; j < a.n; ++j) c(i, j) += mul(x, b(p, j));
        }
    return c;
}

// "" when Q is unitary and A Q = Q T for the tridiagonal t: Q^H A Q = T.
template <class T>
std::string reduces(const Dense<T> &q, const Dense<T> &a, const Dense<T> &t) {
    const std::int64_t n = q.n;
    std::string bad = close("Q^H Q", adjoint_product(q, q), identity<T>(n), tolerance(n, 4.0));
    if (!bad.empty()) return bad;
    // A is Hermitian: A Q = A^H Q.
    const Dense<T> aq = adjoint_product(a, q);
    Dense<T> qt(n);
    for (std::int64_t i = 0; i < n; ++i)
        for (std::int64_t j = 0; j < n; ++j)
            for (std::int64_t p = std::max<std::int64_t>(j - 1, 0); p <= j + 1 && p < n; ++p)
                qt(i, j) += mul(q(i, p), t(p, j));
    return close("A Q - Q T", aq, qt, tolerance(n, 4.0 * n * (largest(a) + largest(t))));
}

// ---- The reductions -------------------------------------------------------

enum { R_LDA, R_N, R_UPPER };

// The reductions and the forming of their Q take the same three knobs, lda,
// n and upper; a row stride of a below n is one LAPACKE's row-major check
// turns away (for a reduction) or the entry point answers itself (for Q).
std::int64_t min_lda(const Knobs &k) { return at_least_zero(k[R_N]); }

// A = Q T Q^H: T into d and e and the chosen triangle of a, the reflectors
// of Q beyond it and in tau. Operands: a, tau, d, e.
template <class T>
class Reduction : public EntryPoint {
    static constexpr bool complex = std::is_same_v<T, cplx>;

public:
    Reduction()
        : EntryPoint(complex ? "_morvik2mkl_hmatrixtdmkl" : "_morvik2mkl_smatrixtdmkl",
                     complex ? "LAPACKE_zhetrd" : "LAPACKE_dsytrd",
                     {stride_knob("lda", min_lda), size_knob("n"), flag_knob("upper")}) {}

    Call prepare(const Knobs &k, Rng &rng, Data data) const override {
        Call c;
        c.knobs = k;
        const std::int64_t n = k[R_N];
        c.ops.push_back(matrix("a", type_of<T>, Role::inout, n, n, k[R_LDA]));
        c.ops.push_back(vector("tau", type_of<T>, Role::out, one_less(n), 1));
        c.ops.push_back(vector("d", Type::f64, Role::out, n, 1));
        c.ops.push_back(vector("e", Type::f64, Role::out, one_less(n), 1));
        for (Operand &o : c.ops) fill(o, rng, data);
        return c;
    }

    std::int64_t invoke(void *fn, Call &c) const override {
        const Knobs &k = c.knobs;
        const auto upper = static_cast<morvik2mkl_bool>(k[R_UPPER]);
        if constexpr (complex) {
            using H = morvik2mkl_complex;
            return reinterpret_cast<decltype(&_morvik2mkl_hmatrixtdmkl)>(fn)(
                c.ops[0].as<H>(), k[R_LDA], k[R_N], upper, c.ops[1].as<H>(), c.ops[2].as<double>(),
                c.ops[3].as<double>());
        } else {
            return reinterpret_cast<decltype(&_morvik2mkl_smatrixtdmkl)>(fn)(
                c.ops[0].as<double>(), k[R_LDA], k[R_N], upper, c.ops[1].as<double>(),
                c.ops[2].as<double>(), c.ops[3].as<double>());
        }
    }

    std::string verify(const Call &before, const Call &after) const override {
        const Knobs &k = before.knobs;
        const std::int64_t n = k[R_N], lda = k[R_LDA];
        const bool up = upper_of(k[R_UPPER]);
        const T *a0 = before.ops[0].as<T>(), *a1 = after.ops[0].as<T>();
        const T *tau = after.ops[1].as<T>();
        const double *d = after.ops[2].as<double>(), *e = after.ops[3].as<double>();
        for (std::int64_t i = 0; i < n; ++i)
            for (std::int64_t j = 0; j < n; ++j)
                if (!in_triangle(i, j, up) &&
                    std::memcmp(&a0[i * lda + j], &a1[i * lda + j], sizeof(T)) != 0)
                    return at("a", i, j) + " lies outside the chosen triangle, yet was written";
        // LAPACKE's NaN check covers the chosen triangle and turns the call
        // away; with infinities any outcome is fair.
        bool nan = false, finite_data = true;
        for (std::int64_t i = 0; i < n; ++i)
            for (std::int64_t j = 0; j < n; ++j)
                if (in_triangle(i, j, up)) {
                    nan = nan || is_nan(a0[i * lda + j]);
                    finite_data = finite_data && finite(a0[i * lda + j]);
                }
        if (nan) return after.same_contents(before) ? "" : "a call turned away wrote an operand";
        if (!finite_data) return "";

        // T, as d and e hold it and as the chosen triangle holds it (the
        // imaginary part of a complex diagonal, which the reduction takes
        // for zero, may keep what it held: MKL leaves it on the last element
        // when it reduces a larger upper triangle).
        for (std::int64_t i = 0; i < n; ++i) {
            if (std::real(a1[i * lda + i]) != d[i]) return at("a", i, i) + " is not d[i]";
            const std::int64_t j = up ? i + 1 : i - 1;
            if (j >= 0 && j < n && a1[i * lda + j] != T(e[std::min(i, j)]))
                return at("a", i, j) + " is not the off-diagonal element of e";
        }
        // Each reflector unitary, and Q^H A Q = T for their product Q.
        const ReflectorLayout<T> layout{n, up};
        Dense<T> w = held(a0, lda, n, up);
        const double scale = largest(w);
        for (std::int64_t step = 0; step < layout.count(); ++step) {
            const std::int64_t r = layout.nth(step);
            const Reflector<T> h = layout.at(a1, lda, tau, r);
            const std::string bad = h.unitary();
            if (!bad.empty()) return "reflector " + std::to_string(r) + " is not unitary: " + bad;
            h.adjoint_left_of(w);
            h.right_of(w);
        }
        return close("Q^H A Q", w, tridiagonal<T>(d, e, n), tolerance(n, 4.0 * n * scale));
    }

    // LAPACKE, short of memory, stops before computing and writes nothing.
    std::string check_short_of_memory(const Call &before, const Call &after) const override {
        if (after.same_contents(before)) return "";
        return verify(before, after);
    }
};

// ---- Forming Q ------------------------------------------------------------

// The reductions' knobs, so that min_lda serves both.
constexpr int Q_LDA = R_LDA, Q_N = R_N, Q_UPPER = R_UPPER;

// Q of a reduction, formed in q from a copy of the reduced a. Operands: a,
// tau, q; their row strides are the operands' own.
//
// A row stride of a below n is answered by the entry point itself, as a
// rejection: its copy is the only thing that uses it. The row stride of q is
// not a knob here: prepare chooses it valid, n and up to three more.
template <class T>
class FormQ : public EntryPoint {
    static constexpr bool complex = std::is_same_v<T, cplx>;

public:
    FormQ()
        : EntryPoint(
              complex ? "_morvik2mkl_hmatrixtdunpackqmkl" : "_morvik2mkl_smatrixtdunpackqmkl",
              complex ? "LAPACKE_zungtr" : "LAPACKE_dorgtr",
              {stride_knob("lda", min_lda), size_knob("n"), flag_knob("upper")}) {}

    // a and tau are what a reduction of a matrix with a zero diagonal hands
    // back (reduced here, independently of MKL); with nonfinite data a few
    // of their elements then become NaNs or infinities.
    Call prepare(const Knobs &k, Rng &rng, Data data) const override {
        Call c;
        c.knobs = k;
        const std::int64_t n = k[Q_N];
        const bool up = upper_of(k[Q_UPPER]);
        const std::int64_t lda = k[Q_LDA];
        const std::int64_t ldq = at_least_zero(n) + static_cast<std::int64_t>(rng() % 4);
        c.ops.push_back(matrix("a", type_of<T>, Role::in, n, n, lda));
        c.ops.push_back(vector("tau", type_of<T>, Role::in, one_less(n), 1));
        c.ops.push_back(matrix("q", type_of<T>, Role::out, n, n, ldq));
        for (Operand &o : c.ops) fill(o, rng, data);
        if (n <= 0 || lda < n) return c;
        Dense<T> stored(n);
        std::vector<T> tau;
        reduce(random_hermitian<T>(n, rng), up, stored, tau);
        T *a = c.ops[0].as<T>();
        for (std::int64_t i = 0; i < n; ++i)
            for (std::int64_t j = 0; j < n; ++j) a[i * lda + j] = stored(i, j);
        std::copy(tau.begin(), tau.end(), c.ops[1].as<T>());
        if (data == Data::nonfinite) {
            const double odd[] = {std::numeric_limits<double>::quiet_NaN(),
                                  std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity()};
            for (Operand *o : {&c.ops[0], &c.ops[1]})
                for (std::size_t el = 0; el < o->count(); ++el)
                    if (o->in_region(el) && rng() % 16 == 0) o->as<T>()[el] = T(odd[rng() % 3]);
        }
        return c;
    }

    std::int64_t invoke(void *fn, Call &c) const override {
        const Knobs &k = c.knobs;
        const auto upper = static_cast<morvik2mkl_bool>(k[Q_UPPER]);
        if constexpr (complex) {
            using H = morvik2mkl_complex;
            return reinterpret_cast<decltype(&_morvik2mkl_hmatrixtdunpackqmkl)>(fn)(
                c.ops[0].as<H>(), k[Q_LDA], k[Q_N], upper, c.ops[1].as<H>(), c.ops[2].as<H>(),
                c.ops[2].ld);
        } else {
            return reinterpret_cast<decltype(&_morvik2mkl_smatrixtdunpackqmkl)>(fn)(
                c.ops[0].as<double>(), k[Q_LDA], k[Q_N], upper, c.ops[1].as<double>(),
                c.ops[2].as<double>(), c.ops[2].ld);
        }
    }

    std::string verify(const Call &before, const Call &after) const override {
        const std::int64_t n = before.knobs[Q_N];
        const bool up = upper_of(before.knobs[Q_UPPER]);
        const Operand &ao = before.ops[0], &qo = after.ops[2];
        const T *a = ao.as<T>(), *tau = before.ops[1].as<T>(), *q = qo.as<T>();
        // LAPACKE's NaN check covers the chosen triangle of the copy and tau,
        // and turns the call away: q then holds the copy.
        bool nan = false, finite_data = true;
        for (std::int64_t i = 0; i < n; ++i)
            for (std::int64_t j = 0; j < n; ++j) {
                nan = nan || (in_triangle(i, j, up) && is_nan(a[i * ao.ld + j]));
                finite_data = finite_data && finite(a[i * ao.ld + j]);
            }
        for (std::int64_t r = 0; r + 1 < n; ++r) {
            nan = nan || is_nan(tau[r]);
            finite_data = finite_data && finite(tau[r]);
        }
        if (nan)
            return holds_copy(before, after) ? "" : "q is not the copy of a, in a call turned away";
        Dense<T> got(n);
        for (std::int64_t i = 0; i < n; ++i)
            for (std::int64_t j = 0; j < n; ++j) got(i, j) = q[i * qo.ld + j];
        // With a NaN or infinity elsewhere, Q is still the product of the
        // reflectors, which it is formed from alone.
        const ReflectorLayout<T> layout{n, up};
        if (!finite_data) {
            if (!layout.finite_reflectors(a, ao.ld, tau)) return "";
            return close("Q", got, reflector_product(layout, a, ao.ld, tau), tolerance(n, 4.0));
        }
        // Untouched since prepare: Q takes the original matrix, its zero
        // diagonal and the other triangle's elements, to the T held in the
        // chosen triangle.
        Dense<T> original(n), t(n);
        for (std::int64_t i = 0; i < n; ++i)
            for (std::int64_t j = 0; j < n; ++j) {
                if (i != j && !in_triangle(i, j, up)) {
                    original(i, j) = a[i * ao.ld + j];
                    original(j, i) = conj_of(a[i * ao.ld + j]);
                }
                if (std::abs(i - j) <= 1 && in_triangle(i, j, up)) {
                    t(i, j) = a[i * ao.ld + j];
                    t(j, i) = conj_of(a[i * ao.ld + j]);
                }
            }
        return reduces(got, original, t);
    }

    // LAPACKE, short of memory, stops before forming Q: q holds the copy.
    // MKL 2020.4's zungtr, short of the workspace its block reflectors need,
    // reports it (position 1000) and goes on to hand back a wrong Q; with no
    // status to tell the host, any contents of q are what the entry point
    // promises then.
    std::string check_short_of_memory(const Call &before, const Call &after) const override {
        if (complex || holds_copy(before, after)) return "";
        return verify(before, after);
    }

private:
    // Whether q holds the copy of a's leading n x n block, bit for bit.
    static bool holds_copy(const Call &before, const Call &after) {
        const std::int64_t n = before.knobs[Q_N];
        const Operand &a = before.ops[0], &q = after.ops[2];
        for (std::int64_t i = 0; i < n; ++i)
            if (std::memcmp(&q.as<T>()[i * q.ld], &a.as<T>()[i * a.ld],
                            static_cast<std::size_t>(n) * sizeof(T)) != 0)
                return false;
        return true;
    }
};

// ---- Eigen decomposition of a symmetric tridiagonal matrix ----------------

enum { E_N, E_Z_MODE, E_LDZ };

// z_mode 1 updates the Q given in z, 2 starts from the identity, 3 is
// refused, every other code computes eigenvalues only.
std::int64_t z_mode_of(std::int64_t v) { return v == 1 || v == 2 || v == 3 ? v : 0; }

// The number of eigenvalues of the tridiagonal (d, e) below x (Sturm count;
// a pivot too small to divide by counts as negative).
std::int64_t eigenvalues_below(const double *d, const double *e, std::int64_t n, double x) {
    constexpr double pivot_min = std::numeric_limits<double>::min();
    std::int64_t count = 0;
    double q = 1;
    for (std::int64_t i = 0; i < n; ++i) {
        q = d[i] - x - (i > 0 ? e[i - 1] * e[i - 1] / q : 0.0);
        if (std::abs(q) < pivot_min) q = -pivot_min;
        count += q < 0;
    }
    return count;
}

// Eigenvalues into d ascending, eigenvectors into z as z_mode asks, and
// *success. Operands: d, e, z, success.
class TridiagonalEigen : public EntryPoint {
    // LAPACKE's row-major check turns away ldz < n in every mode.
    static std::int64_t min_ldz(const Knobs &k) { return at_least_zero(k[E_N]); }

public:
    TridiagonalEigen()
        : EntryPoint("_morvik2mkl_smatrixtdevdmkl", "LAPACKE_dsteqr",
                     {size_knob("n"), code_knob("z_mode", z_mode_of, {0, 1, 2}),
                      stride_knob("ldz", min_ldz)}) {}

    bool refuses(const Knobs &k) const override { return k[E_Z_MODE] == 3; }

    // With z_mode 1, z is an orthogonal matrix: the Q of a reduction.
    Call prepare(const Knobs &k, Rng &rng, Data data) const override {
        Call c;
        c.knobs = k;
        const std::int64_t n = k[E_N], ldz = k[E_LDZ], mode = z_mode_of(k[E_Z_MODE]);
        const Role z_role = mode == 1 ? Role::inout : mode == 2 ? Role::out : Role::in;
        c.ops.push_back(vector("d", Type::f64, Role::inout, n, 1));
        c.ops.push_back(vector("e", Type::f64, Role::inout, one_less(n), 1));
        c.ops.push_back(matrix("z", Type::f64, z_role, n, n, ldz));
        c.ops.push_back(scalar("success", Type::u8, Role::status));
        for (Operand &o : c.ops) fill(o, rng, data);
        if (mode == 1 && n > 0 && ldz >= min_ldz(k)) {
            const bool up = rng() % 2 != 0;
            Dense<double> stored(n);
            std::vector<double> tau;
            reduce(random_hermitian<double>(n, rng), up, stored, tau);
            const Dense<double> q =
                reflector_product(ReflectorLayout<double>{n, up}, stored.x.data(), n, tau.data());
            double *z = c.ops[2].as<double>();
            for (std::int64_t i = 0; i < n; ++i)
                for (std::int64_t j = 0; j < n; ++j) z[i * ldz + j] = q(i, j);
        }
        return c;
    }

    std::int64_t invoke(void *fn, Call &c) const override {
        const Knobs &k = c.knobs;
        return reinterpret_cast<decltype(&_morvik2mkl_smatrixtdevdmkl)>(fn)(
            c.ops[0].as<double>(), c.ops[1].as<double>(), k[E_N], k[E_Z_MODE],
            c.ops[2].as<double>(), k[E_LDZ], c.ops[3].as<morvik2mkl_bool>());
    }

    std::string verify(const Call &before, const Call &after) const override {
        const Knobs &k = before.knobs;
        const std::int64_t n = k[E_N], ldz = k[E_LDZ], mode = z_mode_of(k[E_Z_MODE]);
        const double *d0 = before.ops[0].as<double>(), *e0 = before.ops[1].as<double>();
        const double *lambda = after.ops[0].as<double>();
        const double *z0 = before.ops[2].as<double>(), *z1 = after.ops[2].as<double>();
        const std::uint8_t success = *after.ops[3].as<std::uint8_t>();
        if (success > 1) return "success is " + std::to_string(success) + ", not 0 or 1";
        // LAPACKE's NaN check covers d, e and, when it is read, z, and turns
        // the call away; with infinities any outcome is fair.
        bool nan = false, finite_data = true;
        auto look = [&](double x) {
            nan = nan || std::isnan(x);
            finite_data = finite_data && std::isfinite(x);
        };
        for (std::int64_t i = 0; i < n; ++i) look(d0[i]);
        for (std::int64_t i = 0; i + 1 < n; ++i) look(e0[i]);
        if (mode == 1)
            for (std::int64_t i = 0; i < n; ++i)
                for (std::int64_t j = 0; j < n; ++j) look(z0[i * ldz + j]);
        if (nan) return check_rejected(before, after);
        if (!finite_data) return "";
        if (success != 1) return "the decomposition failed on finite data";

        // The eigenvalues: ascending, and each where a Sturm count puts it.
        double norm = 0;
        for (std::int64_t i = 0; i < n; ++i)
            norm = std::max(norm, std::abs(d0[i]) + (i > 0 ? std::abs(e0[i - 1]) : 0.0) +
                                      (i + 1 < n ? std::abs(e0[i]) : 0.0));
        const double tol = tolerance(n + 1, 4.0 * norm);
        for (std::int64_t j = 0; j < n; ++j) {
            if (j > 0 && lambda[j] < lambda[j - 1]) return "eigenvalues not ascending";
            if (eigenvalues_below(d0, e0, n, lambda[j] - tol) > j ||
                eigenvalues_below(d0, e0, n, lambda[j] + tol) < j + 1)
                return "eigenvalue " + std::to_string(j) + " is not one of T's";
        }
        if (mode == 0) return "";

        // The eigenvectors: z orthonormal, and its columns, taken back by the
        // Q given (mode 1), T's eigenvectors.
        Dense<double> z(n), q(n);
        for (std::int64_t i = 0; i < n; ++i)
            for (std::int64_t j = 0; j < n; ++j) {
                z(i, j) = z1[i * ldz + j];
                q(i, j) = z0[i * ldz + j];
            }
        std::string bad =
            close("Z^T Z", adjoint_product(z, z), identity<double>(n), tolerance(n, 4.0));
        if (!bad.empty()) return bad;
        const Dense<double> w = mode == 1 ? adjoint_product(q, z) : z;
        for (std::int64_t i = 0; i < n; ++i)
            for (std::int64_t j = 0; j < n; ++j) {
                double tw = d0[i] * w(i, j);
                if (i > 0) tw += e0[i - 1] * w(i - 1, j);
                if (i + 1 < n) tw += e0[i] * w(i + 1, j);
                bad = compare(tw, lambda[j] * w(i, j), tol);
                if (!bad.empty()) return "T w - lambda w" + at("", i, j) + ": " + bad;
            }
        return "";
    }

    // Turned away: success 0, d, e and z untouched.
    std::string check_rejected(const Call &before, const Call &after) const override {
        const std::uint8_t success = *after.ops[3].as<std::uint8_t>();
        if (success != 0) return "a call turned away gave success " + std::to_string(success);
        for (std::size_t i = 0; i < 3; ++i)
            if (!after.ops[i].buf.same_contents(before.ops[i].buf))
                return "a call turned away wrote " + after.ops[i].name;
        return "";
    }

    // LAPACKE, short of memory, stops before computing: a rejection.
    std::string check_short_of_memory(const Call &before, const Call &after) const override {
        if (check_rejected(before, after).empty()) return "";
        return verify(before, after);
    }
};

REGISTER_ENTRY_POINT(Reduction<double>);
REGISTER_ENTRY_POINT(Reduction<cplx>);
REGISTER_ENTRY_POINT(FormQ<double>);
REGISTER_ENTRY_POINT(FormQ<cplx>);
REGISTER_ENTRY_POINT(TridiagonalEigen);

}  // namespace
}  // namespace rel
