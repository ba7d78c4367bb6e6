// Runs a scenario in a process of its own (a gtest death-test child started
// anew, so the library's one-time start-up has not happened yet). The
// scenario passes when it records no gtest failure.
#ifndef MORVIK2MKL_TESTS_FRESH_PROCESS_H
#define MORVIK2MKL_TESTS_FRESH_PROCESS_H

#include <gtest/gtest.h>

#include <cstdlib>

#define IN_FRESH_PROCESS(...)                                                          \
    do {                                                                               \
        GTEST_FLAG_SET(death_test_style, "threadsafe");                                \
        EXPECT_EXIT(                                                                   \
            {                                                                          \
                __VA_ARGS__;                                                           \
                std::fflush(stdout);                                                   \
                std::_Exit(::testing::Test::HasFailure() ? 1 : 0);                     \
            },                                                                         \
            ::testing::ExitedWithCode(0), "");                                         \
    } while (0)

#endif
