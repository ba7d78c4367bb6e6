// The shipped library, loaded as the host loads it: dlopen, then entry points
// by name.
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "morvik2mkl.h"

namespace {

// Counts this process's threads as the entries of /proc/self/task, skipping the "." and ".."
// entries.
int threads_in_process() {
    int n = 0;
    DIR *d = opendir("/proc/self/task");
    while (dirent *e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
    return n;
}

// RTLD_NOW resolves every symbol at load, and RTLD_LOCAL keeps the library's symbols out of global
// lookup, so entry points are reached only through dlsym on this handle. On failure it records a
// non-fatal failure with dlerror's text and returns null.
void *open_library() {
    void *h = dlopen(MORVIK2MKL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(h, nullptr) << dlerror();
    return h;
}

template <class F>
F *entry(void *lib, const char *name) {
    void *p = dlsym(lib, name);
    EXPECT_NE(p, nullptr) << name;
    return reinterpret_cast<F *>(p);
}

// The operand a is 2 x 2 with row stride 3; the 99s are row padding that must not enter the
// product. Then [1 2; 3 4] times [5 6; 7 8] gives [19 22; 43 50].
double product(void *lib) {
    auto gemm = entry<decltype(_morvik2mkl_rmatrixgemmmkl)>(lib, "_morvik2mkl_rmatrixgemmmkl");
    const double a[] = {1, 2, 99, 3, 4, 99}, b[] = {5, 6, 7, 8};
    double c[] = {0, 0, 0, 0};
    EXPECT_EQ(gemm(2, 2, 2, 1.0, a, 3, 0, b, 2, 0, 0.0, c, 2), 1);
    // The weights 1, 10, 100 and 1000 fold the four elements into one number, 19 + 220 + 4300 +
    // 50000 = 54539, so a wrong or misplaced element changes it.
    return c[0] + 10 * c[1] + 100 * c[2] + 1000 * c[3];  // 19, 22, 43, 50
}

TEST(SharedLibrary, LoadStartWatchdogUnloadReload) {
    const int before = threads_in_process();
    void *lib = open_library();
    ASSERT_NE(lib, nullptr);
    EXPECT_EQ(threads_in_process(), before) << "the library must start nothing when loaded";
    EXPECT_EQ(product(lib), 19 + 220 + 4300 + 50000);
    // The second product must not add a thread: the watchdog is started once.
    EXPECT_EQ(threads_in_process(), before + 1) << "the first call starts one watchdog";
    product(lib);
    EXPECT_EQ(threads_in_process(), before + 1);
    EXPECT_EQ(dlclose(lib), 0);

    // The watchdog still runs the library's code: it must stay mapped.
    lib = open_library();
    ASSERT_NE(lib, nullptr);
    EXPECT_EQ(product(lib), 19 + 220 + 4300 + 50000);
    EXPECT_GE(entry<decltype(_morvik2mkl_memstat)>(lib, "_morvik2mkl_memstat")(), 0);
    // Reloading after dlclose starts no second watchdog, since the first one still runs.
    EXPECT_EQ(threads_in_process(), before + 1);
    EXPECT_EQ(dlclose(lib), 0);
}

// The wrappers return bit for bit what libm's GLIBC_2.2.5 functions return.
TEST(SharedLibrary, MathsWrappersPassLibmResultsThrough) {
    void *lib = open_library();
    void *libm = dlopen("libm.so.6", RTLD_NOW);
    ASSERT_NE(libm, nullptr);
    using unary = double(double);
    using binary = double(double, double);
    // dlvsym takes the GLIBC_2.2.5 version of each symbol rather than the default one.
    auto libm_exp = reinterpret_cast<unary *>(dlvsym(libm, "exp", "GLIBC_2.2.5"));
    auto libm_log = reinterpret_cast<unary *>(dlvsym(libm, "log", "GLIBC_2.2.5"));
    auto libm_pow = reinterpret_cast<binary *>(dlvsym(libm, "pow", "GLIBC_2.2.5"));
    ASSERT_TRUE(libm_exp && libm_log && libm_pow);
    auto wrap_exp = entry<unary>(lib, "__wrap_exp");
    auto wrap_log = entry<unary>(lib, "__wrap_log");
    auto wrap_pow = entry<binary>(lib, "__wrap_pow");

    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double tiny = std::numeric_limits<double>::denorm_min();
    // Comparing bits makes NaN match NaN and tells -0.0 from 0.0, which == does not.
    auto same = [](double x, double y) { return std::memcmp(&x, &y, sizeof x) == 0; };
    // Signed zeros, negatives, infinities, both NaN signs and the smallest denormal cover log's
    // pole, domain errors and edge results.
    for (double x : {0.0, -0.0, 1.0, 2.5, -1.0, -inf, inf, nan, -nan, tiny, 1e308}) {
        // errno is cleared before each call, so the wrapper must set errno exactly as libm does.
        errno = 0;
        const double want = libm_log(x);
        const int want_errno = errno;
        errno = 0;
        EXPECT_TRUE(same(wrap_log(x), want)) << "log " << x;
        EXPECT_EQ(errno, want_errno) << "log " << x;
    }
    // 709/710 straddle exp's overflow threshold and -745/-746 its underflow threshold.
    for (double x : {0.0, 1.0, -1.0, 709.0, 710.0, 1e4, -745.0, -746.0, -1e4, inf, -inf, nan}) {
        errno = 0;
        const double want = libm_exp(x);
        const int want_errno = errno;
        errno = 0;
        EXPECT_TRUE(same(wrap_exp(x), want)) << "exp " << x;
        EXPECT_EQ(errno, want_errno) << "exp " << x;
    }
    // These pairs include a negative base with a non-integer exponent, zero to a negative power,
    // 10 to the power of ±400, and NaN paired with 0 or 1.
    const double pairs[][2] = {{-8, 1.0 / 3}, {-2, 0.5}, {2, 0.5}, {0, -1}, {-0.0, -3},
                               {10, 400},     {10, -400}, {nan, 0}, {1, nan}, {-inf, 3}};
    for (auto [x, y] : pairs) {
        errno = 0;
        const double want = libm_pow(x, y);
        const int want_errno = errno;
        errno = 0;
        EXPECT_TRUE(same(wrap_pow(x, y), want)) << "pow " << x << ", " << y;
        EXPECT_EQ(errno, want_errno) << "pow " << x << ", " << y;
    }
    dlclose(libm);
    dlclose(lib);
}

}  // namespace
