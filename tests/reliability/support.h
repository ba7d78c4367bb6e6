// Small helpers shared by the reliability tests.
#ifndef MORVIK2MKL_TESTS_RELIABILITY_SUPPORT_H
#define MORVIK2MKL_TESTS_RELIABILITY_SUPPORT_H

#include <dirent.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace rel {

// Work is scaled down where a sanitizer slows the test's own code.
#if defined(__SANITIZE_THREAD__)
constexpr int sanitizer_slowdown = 4;
#elif defined(__SANITIZE_ADDRESS__)
constexpr int sanitizer_slowdown = 2;
#else
constexpr int sanitizer_slowdown = 1;
#endif

// Threads of this process.
inline std::vector<std::string> thread_ids() {
    std::vector<std::string> ids;
    if (DIR *d = opendir("/proc/self/task")) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.') ids.emplace_back(e->d_name);
        closedir(d);
    }
    return ids;
}

// The number of this process's threads once it is `expected`, or what it
// is when `deadline` has passed: a thread just joined can linger in /proc a
// moment, longer on a loaded machine.
inline std::size_t threads_settled_at(
    std::size_t expected, std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        const std::size_t n = thread_ids().size();
        if (n == expected || std::chrono::steady_clock::now() >= until) return n;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// A reusable barrier for a fixed number of threads.
class Barrier {
public:
    explicit Barrier(int count) : count_(count) {}
    void wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        const std::uint64_t generation = generation_;
        if (++waiting_ == count_) {
            waiting_ = 0;
            ++generation_;
            released_.notify_all();
        } else {
            released_.wait(lock, [&] { return generation != generation_; });
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable released_;
    int count_;
    int waiting_ = 0;
    std::uint64_t generation_ = 0;
};

}  // namespace rel

#endif
