// The product of a sparse matrix in zero-based compressed-row storage with a
// dense vector.
#include <algorithm>
#include <cmath>

#include "blas_checks.h"
#include "harness.h"
#include "morvik2mkl.h"
#include "reference.h"

namespace rel {
namespace {

using namespace blas;

// y := alpha*op(A)*x + beta*y for the m x k matrix A in compressed-row
// storage. The operands are val, indx, pntrb, x and y; alpha and beta are
// real scalars. It has no row strides and no increments: its arrays are
// sized from a row-start array made for the sizes.
class SparseProduct : public EntryPoint {
    enum { OP, M, K };
    enum { VAL, INDX, PNTRB, X, Y };

public:
    SparseProduct()
        : EntryPoint("_morvik2mkl_sparsegemvcrsmkl", "mkl_dcsrmv",
                     {code_knob("op", transposed_unless_zero, {0, 1, 2}), size_knob("m"),
                      size_knob("k")}) {}

    // It leaves the thread count as it finds it.
    int thread_count_calls() const override { return 0; }

    Call prepare(const Knobs &k, Rng &rng, Data data) const override {
        Call c;
        c.knobs = k;
        const std::int64_t m = at_least_zero(k[M]);
        // Row starts: up to four entries a row (none when A has no columns),
        // counted from a first row start that is not always 0.
        std::vector<std::int64_t> starts{rng() % 3 == 0 ? static_cast<std::int64_t>(rng() % 9) : 0};
        for (std::int64_t i = 0; i < m; ++i)
            starts.push_back(starts.back() + (k[K] > 0 ? static_cast<std::int64_t>(rng() % 5) : 0));
        const std::int64_t entries = starts.back() - starts.front();
        const bool t = transposed_unless_zero(k[OP]) != 0;
        c.ops.push_back(vector("val", Type::f64, Role::in, entries, 1));
        c.ops.push_back(vector("indx", Type::i64, Role::in, entries, 1));
        c.ops.push_back(vector("pntrb", Type::i64, Role::in, m + 1, 1));
        c.ops.push_back(vector("x", Type::f64, Role::in, t ? k[M] : k[K], 1));
        c.ops.push_back(vector("y", Type::f64, Role::inout, t ? k[K] : k[M], 1));
        for (int o : {VAL, X, Y}) fill(c.ops[o], rng, data);
        std::copy(starts.begin(), starts.end(), c.ops[PNTRB].as<std::int64_t>());
        // Columns in range, now and then the one before again, so that some
        // rows store a column twice.
        std::int64_t *indx = c.ops[INDX].as<std::int64_t>();
        for (std::int64_t p = 0; p < entries; ++p)
            indx[p] =
                p > 0 && rng() % 6 == 0 ? indx[p - 1] : static_cast<std::int64_t>(rng() % k[K]);
        c.reals = {pick_scalar(rng, data), pick_scalar(rng, data)};
        return c;
    }

    std::int64_t invoke(void *fn, Call &c) const override {
        const Knobs &k = c.knobs;
        return reinterpret_cast<decltype(&_morvik2mkl_sparsegemvcrsmkl)>(fn)(
            k[OP], k[M], k[K], c.reals[0], c.ops[VAL].as<double>(), c.ops[INDX].as<std::int64_t>(),
            c.ops[PNTRB].as<std::int64_t>(), c.ops[X].as<double>(), c.reals[1],
            c.ops[Y].as<double>());
    }

    std::string verify(const Call &before, const Call &after) const override {
        const Knobs &k = before.knobs;
        const bool t = transposed_unless_zero(k[OP]) != 0;
        const std::int64_t m = k[M], ny = t ? k[K] : k[M];
        const double alpha = before.reals[0], beta = before.reals[1];
        const double *val = before.ops[VAL].as<double>(), *x = before.ops[X].as<double>();
        const std::int64_t *indx = before.ops[INDX].as<std::int64_t>();
        const std::int64_t *starts = before.ops[PNTRB].as<std::int64_t>();
        // With beta zero y is not read. A row of A (op 0) gets alpha times
        // its sum, an empty row alpha times zero; with the transpose each
        // stored entry adds alpha*val*x to its column's element.
        std::vector<double> want(static_cast<std::size_t>(ny)), scale(want.size());
        const double *y0 = before.ops[Y].as<double>(), *y1 = after.ops[Y].as<double>();
        for (std::int64_t i = 0; i < ny; ++i) {
            want[i] = beta == 0 ? 0.0 : beta * y0[i];
            scale[i] = beta == 0 ? 0.0 : std::abs(beta * y0[i]);
        }
        for (std::int64_t i = 0; i < m; ++i) {
            double sum = 0, magnitude = 0;
            for (std::int64_t p = starts[i] - starts[0]; p < starts[i + 1] - starts[0]; ++p) {
                if (t) {
                    want[indx[p]] += alpha * val[p] * x[i];
                    scale[indx[p]] += std::abs(alpha * val[p] * x[i]);
                } else {
                    sum += val[p] * x[indx[p]];
                    magnitude += std::abs(val[p] * x[indx[p]]);
                }
            }
            if (!t) {
                want[i] += alpha * sum;
                scale[i] += std::abs(alpha) * magnitude;
            }
        }
        for (std::int64_t i = 0; i < ny; ++i) {
            const std::string bad = compare(y1[i], want[i], tolerance(k[M] + k[K] + 2, scale[i]));
            if (!bad.empty()) return "y(" + std::to_string(i) + "): " + bad;
        }
        return "";
    }
};

REGISTER_ENTRY_POINT(SparseProduct);

}  // namespace
}  // namespace rel
