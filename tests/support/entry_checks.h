// Checks that every kernel entry point's tests make alike: the call frame
// around the kernel call, seen through the seam, and a call that MKL rejects.
// The test file wraps the kernel routine and records it under its own name,
// with the layout argument as the recorded value.
#ifndef MORVIK2MKL_TESTS_ENTRY_CHECKS_H
#define MORVIK2MKL_TESTS_ENTRY_CHECKS_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <mkl_cblas.h>

#include "linalg.h"
#include "morvik2mkl.h"
#include "seam.h"

namespace entry_checks {

// Values the tests try on every entry point: an operation code that is 1 in
// its low 32 bits only, the Boolean bytes (zero false, the rest true) and
// vector increments.
constexpr std::int64_t big_one = (std::int64_t{1} << 32) + 1;
inline constexpr std::uint8_t bool_bytes[] = {0, 1, 2, 255};
inline constexpr std::int64_t increments[] = {1, 2, -1};

static_assert(sizeof(morvik2mkl_complex) == sizeof(testla::cplx));

inline morvik2mkl_complex *as_host(testla::cplx *p) {
    return reinterpret_cast<morvik2mkl_complex *>(p);
}
inline const morvik2mkl_complex *as_host(const testla::cplx *p) {
    return reinterpret_cast<const morvik2mkl_complex *>(p);
}

// `call` makes one entry call that returns 1 and, in order: sets the thread
// count to 1 (the thread's setting, pretended to be 5, coming back), calls
// `kernel` with row-major layout, and hands 5 back.
template <class Call>
void expect_frame(const std::string &kernel, Call &&call) {
    _morvik2mkl_init();
    seam::reset();
    seam::pretend_thread_setting(5);
    EXPECT_EQ(call(), 1) << kernel;
    ASSERT_EQ(seam::names(), (std::vector<std::string>{"set_threads", kernel, "set_threads"}))
        << kernel;
    const auto &calls = seam::calls();
    EXPECT_EQ(calls[0].arg, 1) << kernel;
    EXPECT_EQ(calls[0].result, 5) << kernel;
    EXPECT_EQ(calls[1].arg, CblasRowMajor) << kernel;
    EXPECT_EQ(calls[2].arg, 5) << kernel;
    EXPECT_EQ(seam::pretended_thread_setting(), 5) << kernel;
    seam::reset();
}

// `call` makes one entry call that MKL rejects: the entry point still
// returns 1 and restores the thread count, `operand` is left bit for bit as
// it was, and MKL reports once, naming `routine` and the argument's
// `position` in the CBLAS call (the layout being position 1).
template <class T, class Call>
void expect_rejected(const std::string &what, const std::string &routine, int position,
                     const std::vector<T> &operand, Call &&call) {
    seam::reset();
    const std::vector<T> before = operand;
    EXPECT_EQ(call(), 1) << what;
    EXPECT_TRUE(testla::bitwise_equal(operand, before)) << what;
    ASSERT_EQ(seam::mkl_reports().size(), 1u) << what;
    EXPECT_EQ(seam::mkl_reports()[0].routine, routine) << what;
    EXPECT_EQ(seam::mkl_reports()[0].position, position) << what;
    EXPECT_EQ(seam::count("set_threads"), 2u) << what;
    seam::reset();
}

}  // namespace entry_checks

#endif
