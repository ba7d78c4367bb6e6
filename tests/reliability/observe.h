// One checked call in an executable linked with the seam, which sees MKL's
// error reports and the thread-count calls.
#ifndef MORVIK2MKL_TESTS_RELIABILITY_OBSERVE_H
#define MORVIK2MKL_TESTS_RELIABILITY_OBSERVE_H

#include "harness.h"
#include "seam.h"

namespace rel {

// Calls the entry point on `after`, a fresh copy of `before`, and returns
// what the seam saw of the call.
inline Observed observe_call(const EntryPoint &e, void *fn, const Call &before, Call &after) {
    after = before;
    seam::reset();
    Observed seen;
    seen.result = e.invoke(fn, after);
    seen.mkl_reports = static_cast<int>(seam::mkl_reports().size());
    if (seen.mkl_reports > 0) {
        seen.report_routine = seam::mkl_reports()[0].routine;
        seen.report_position = seam::mkl_reports()[0].position;
    }
    seen.thread_count_calls = static_cast<int>(seam::count("set_threads"));
    return seen;
}

// The same, then checks everything the call promises. Returns "" or what
// went wrong, with the knobs.
inline std::string call_and_check(const EntryPoint &e, void *fn, const Call &before,
                                  Call &after) {
    const std::string problem = check_call(e, before, after, observe_call(e, fn, before, after));
    return problem.empty() ? problem : describe(e, before.knobs) + ": " + problem;
}

inline std::string call_and_check(const EntryPoint &e, void *fn, const Call &before) {
    Call after;
    return call_and_check(e, fn, before, after);
}

}  // namespace rel

#endif
