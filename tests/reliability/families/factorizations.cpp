// The Cholesky and LU factorizations.
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "harness.h"
#include "morvik2mkl.h"
#include "reference.h"

namespace rel {
namespace {

bool any_nan(const Operand &a, bool (*used)(std::int64_t i, std::int64_t j, bool upper),
             bool upper) {
    for (std::int64_t i = 0; i < a.rows; ++i)
        for (std::int64_t j = 0; j < a.cols; ++j)
            if (used(i, j, upper) && std::isnan(a.as<double>()[i * a.ld + j])) return true;
    return false;
}

bool in_triangle(std::int64_t i, std::int64_t j, bool upper) { return upper ? j >= i : j <= i; }
bool everywhere(std::int64_t, std::int64_t, bool) { return true; }

std::string at(const char *name, std::int64_t i, std::int64_t j) {
    return std::string(name) + "(" + std::to_string(i) + ", " + std::to_string(j) + ")";
}

// ---- Cholesky ------------------------------------------------------------

enum { C_LDA, C_N, C_UPPER };

// A = U^T U or L L^T, in the triangle `upper` selects; *success 1 or 0.
class Cholesky : public EntryPoint {
    // LAPACKE's row-major check turns away lda < n only: with n = 0 a row
    // stride of 0 is served. (A negative n is turned away by itself.)
    static std::int64_t min_lda(const Knobs &k) { return at_least_zero(k[C_N]); }
    static bool upper(const Knobs &k) { return static_cast<std::uint8_t>(k[C_UPPER]) != 0; }

public:
    Cholesky()
        : EntryPoint("_morvik2mkl_spdmatrixcholeskymkl", "LAPACKE_dpotrf",
                     {stride_knob("lda", min_lda), size_knob("n"), flag_knob("upper")}) {}

    // The chosen triangle is strictly diagonally dominant with a positive
    // diagonal (positive definite), or, one call in four, has a diagonal
    // element that is not positive (not definite). The other triangle is
    // random, unlike the chosen one, so reading it would show.
    Call prepare(const Knobs &k, Rng &rng, Data data) const override {
        Call c;
        c.knobs = k;
        const std::int64_t n = k[C_N], lda = k[C_LDA];
        c.ops.push_back(matrix("a", Type::f64, Role::inout, n, n, lda));
        c.ops.push_back(scalar("success", Type::u8, Role::status));
        for (Operand &o : c.ops) fill(o, rng, data);
        if (n > 0 && lda >= min_lda(k)) {
            double *a = c.ops[0].as<double>();
            for (std::int64_t i = 0; i < n; ++i) a[i * lda + i] = static_cast<double>(n + 1);
            if (rng() % 4 == 0) {
                const double not_positive[] = {-1.0, -0.0, 0.0, -0.25};
                const auto p = static_cast<std::int64_t>(rng() % n);
                a[p * lda + p] = not_positive[rng() % 4];
            }
        }
        return c;
    }

    std::int64_t invoke(void *fn, Call &c) const override {
        const Knobs &k = c.knobs;
        return reinterpret_cast<decltype(&_morvik2mkl_spdmatrixcholeskymkl)>(fn)(
            c.ops[0].as<double>(), k[C_LDA], k[C_N], static_cast<morvik2mkl_bool>(k[C_UPPER]),
            c.ops[1].as<morvik2mkl_bool>());
    }

    std::string verify(const Call &before, const Call &after) const override {
        const Knobs &k = before.knobs;
        const std::int64_t n = k[C_N], lda = k[C_LDA];
        const bool up = upper(k);
        const Operand &a0 = before.ops[0], &a1 = after.ops[0];
        const double *x0 = a0.as<double>(), *x1 = a1.as<double>();
        const std::uint8_t success = *after.ops[1].as<std::uint8_t>();
        if (success > 1) return "success is " + std::to_string(success) + ", not 0 or 1";
        for (std::int64_t i = 0; i < n; ++i)
            for (std::int64_t j = 0; j < n; ++j)
                if (!in_triangle(i, j, up) &&
                    std::memcmp(&x0[i * lda + j], &x1[i * lda + j], sizeof(double)) != 0)
                    return at("a", i, j) + " lies outside the chosen triangle, yet was written";
        // LAPACKE's NaN check covers the chosen triangle and turns the call
        // away; infinities pass it, and then any outcome is fair.
        if (any_nan(a0, in_triangle, up)) {
            if (success != 0) return "a NaN in the chosen triangle, yet success";
            if (!a1.buf.same_contents(a0.buf)) return "a call turned away wrote a";
            return "";
        }
        // The matrix as held, and what its diagonal says of it.
        auto held = [&](std::int64_t i, std::int64_t j) {
            return in_triangle(i, j, up) ? x0[i * lda + j] : x0[j * lda + i];
        };
        bool finite_data = true, definite = true, not_definite = false;
        for (std::int64_t i = 0; i < n; ++i) {
            double off = 0;
            for (std::int64_t j = 0; j < n; ++j) {
                finite_data = finite_data && std::isfinite(held(i, j));
                if (j != i) off += std::abs(held(i, j));
            }
            definite = definite && held(i, i) > off;
            not_definite = not_definite || held(i, i) <= 0;
        }
        if (!finite_data) return "";
        if (not_definite)
            return success == 0 ? "" : "a diagonal element is not positive, yet success";
        if (success == 0) return definite ? "a diagonally dominant matrix was not factored" : "";
        // R^T R = A, with R = U, or L^T, upper triangular.
        auto r = [&](std::int64_t p, std::int64_t q) {
            return up ? x1[p * lda + q] : x1[q * lda + p];
        };
        for (std::int64_t i = 0; i < n; ++i) {
            for (std::int64_t j = i; j < n; ++j) {
                double sum = 0, magnitude = 0;
                for (std::int64_t p = 0; p <= i; ++p) {
                    sum += r(p, i) * r(p, j);
                    magnitude += std::abs(r(p, i) * r(p, j));
                }
                const std::string bad = compare(sum, held(i, j), tolerance(n + 1, magnitude));
                if (!bad.empty()) return "(R^T R)" + at("", i, j) + ": " + bad;
            }
        }
        return "";
    }

    // Turned away: a untouched, success 0.
    std::string check_rejected(const Call &before, const Call &after) const override {
        if (!after.ops[0].buf.same_contents(before.ops[0].buf)) return "a rejected call wrote a";
        const std::uint8_t success = *after.ops[1].as<std::uint8_t>();
        if (success != 0) return "a rejected call gave success " + std::to_string(success);
        return "";
    }

    // LAPACKE, short of memory for its copy, stops before computing: that is
    // a rejection; otherwise the factorization must be right.
    std::string check_short_of_memory(const Call &before, const Call &after) const override {
        if (check_rejected(before, after).empty()) return "";
        return verify(before, after);
    }
};

// ---- LU ------------------------------------------------------------------

enum { L_LDA, L_M, L_N };

// A = P L U with partial pivoting; the pivots come back 0-based plus an
// offset. Operands: a, pivot_offset (passed by value), ipiv.
class Lu : public EntryPoint {
    static std::int64_t min_lda(const Knobs &k) { return at_least_zero(k[L_N]); }
    static std::int64_t steps(const Knobs &k) { return std::min(k[L_M], k[L_N]); }
    // The host's form of LAPACK's 1-based pivot, and back (64-bit wrapping).
    static std::int64_t shifted(std::int64_t pivot, std::int64_t offset) {
        return static_cast<std::int64_t>(static_cast<std::uint64_t>(pivot) - 1u +
                                         static_cast<std::uint64_t>(offset));
    }
    static std::int64_t row_of(std::int64_t host_pivot, std::int64_t offset) {
        return static_cast<std::int64_t>(static_cast<std::uint64_t>(host_pivot) -
                                         static_cast<std::uint64_t>(offset));
    }

public:
    Lu()
        : EntryPoint("_morvik2mkl_rmatrixplumkl", "LAPACKE_dgetrf",
                     {stride_knob("lda", min_lda), size_knob("m"), size_knob("n")}) {}

    Call prepare(const Knobs &k, Rng &rng, Data data) const override {
        Call c;
        c.knobs = k;
        c.ops.push_back(matrix("a", Type::f64, Role::inout, k[L_M], k[L_N], k[L_LDA]));
        Operand offset = scalar("pivot_offset", Type::i64, Role::in);
        Operand ipiv =
            matrix("ipiv", Type::i64, Role::out, at_least_zero(steps(k)) + 3, 1, 1);
        ipiv.rows -= 3;  // three more elements, which no call may write
        c.ops.push_back(std::move(offset));
        c.ops.push_back(std::move(ipiv));
        for (Operand &o : c.ops) fill(o, rng, data);
        constexpr std::int64_t highest = std::numeric_limits<std::int64_t>::max();
        constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
        const std::int64_t offsets[] = {0, 1, -1, 10, -3, highest, lowest};
        *c.ops[1].as<std::int64_t>() = offsets[rng() % 7];
        return c;
    }

    std::int64_t invoke(void *fn, Call &c) const override {
        const Knobs &k = c.knobs;
        return reinterpret_cast<decltype(&_morvik2mkl_rmatrixplumkl)>(fn)(
            c.ops[0].as<double>(), k[L_LDA], k[L_M], k[L_N], *c.ops[1].as<std::int64_t>(),
            c.ops[2].as<morvik2mkl_int>());
    }

    std::string verify(const Call &before, const Call &after) const override {
        const Knobs &k = before.knobs;
        const std::int64_t m = k[L_M], n = k[L_N], lda = k[L_LDA], steps = std::min(m, n);
        const std::int64_t offset = *before.ops[1].as<std::int64_t>();
        // LAPACKE's NaN check covers the whole matrix and turns the call away.
        if (any_nan(before.ops[0], everywhere, false)) return check_rejected(before, after);
        const double *lu = after.ops[0].as<double>(), *a = before.ops[0].as<double>();
        const std::int64_t *ipiv = after.ops[2].as<std::int64_t>();
        std::vector<std::int64_t> row(static_cast<std::size_t>(m));
        for (std::int64_t i = 0; i < m; ++i) row[i] = i;
        for (std::int64_t i = 0; i < steps; ++i) {
            const std::int64_t p = row_of(ipiv[i], offset);
            if (p < i || p >= m)
                return "pivot " + std::to_string(i) + " is " + std::to_string(ipiv[i]) +
                       " with offset " + std::to_string(offset) + ": not a row from step on";
            std::swap(row[i], row[p]);
        }
        // With infinities in A any factors are fair; else row i of L U is
        // row row[i] of A.
        for (std::int64_t i = 0; i < m; ++i)
            for (std::int64_t j = 0; j < n; ++j)
                if (!std::isfinite(a[i * lda + j])) return "";
        // A pivot below the safe minimum: MKL 2020.4 (on its AVX-512 code
        // path) scales the column under it by the pivot's reciprocal, which
        // overflows, where LAPACK divides; the rows below come back NaN or
        // infinite. That is MKL's; the rows down to that pivot are checked.
        std::int64_t checked_rows = m;
        for (std::int64_t s = 0; s < steps; ++s) {
            const double pivot = std::abs(lu[s * lda + s]);
            if (pivot != 0 && pivot < std::numeric_limits<double>::min()) {
                checked_rows = s + 1;
                break;
            }
        }
        for (std::int64_t i = 0; i < checked_rows; ++i) {
            for (std::int64_t j = 0; j < n; ++j) {
                const double want = a[row[i] * lda + j];
                double sum = 0, magnitude = 0;
                for (std::int64_t p = 0; p <= std::min(i, j) && p < steps; ++p) {
                    const double l = p == i ? 1.0 : lu[i * lda + p], u = lu[p * lda + j];
                    sum += l * u;
                    magnitude += std::abs(l * u);
                }
                const std::string bad = compare(sum, want, tolerance(steps + 1, magnitude));
                if (!bad.empty()) return "(L U)" + at("", i, j) + ": " + bad;
            }
        }
        return "";
    }

    // Turned away (or a NaN found): a untouched, yet the first min(m, n)
    // elements of ipiv get the post-work on what they held.
    std::string check_rejected(const Call &before, const Call &after) const override {
        if (!after.ops[0].buf.same_contents(before.ops[0].buf)) return "a rejected call wrote a";
        const std::int64_t offset = *before.ops[1].as<std::int64_t>();
        const Operand &p0 = before.ops[2], &p1 = after.ops[2];
        for (std::size_t i = 0; i < p1.count(); ++i) {
            const std::int64_t was = p0.as<std::int64_t>()[i], is = p1.as<std::int64_t>()[i];
            const std::int64_t want =
                static_cast<std::int64_t>(i) < steps(before.knobs) ? shifted(was, offset) : was;
            if (is != want)
                return "ipiv[" + std::to_string(i) + "] is " + std::to_string(is) + ", want " +
                       std::to_string(want);
        }
        return "";
    }

    std::string check_short_of_memory(const Call &before, const Call &after) const override {
        if (check_rejected(before, after).empty()) return "";
        return verify(before, after);
    }
};

REGISTER_ENTRY_POINT(Cholesky);
REGISTER_ENTRY_POINT(Lu);

}  // namespace
}  // namespace rel
