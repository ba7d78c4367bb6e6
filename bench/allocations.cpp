// Allocations per call, bridge against direct. This program interposes the
// C library's allocation functions (and mmap): the shipped library and the
// MKL linked in here both reach them through this program's definitions,
// which count the calls made on the counting thread. Both copies of MKL run
// with their buffer reuse turned off, so that every buffer MKL takes is a
// fresh allocation on either side alike, whatever each pool held before (the
// shipped library's watchdog empties its pool, the direct side's keeps
// everything). An allocation of the bridge's own then shows as a difference
// between the two sides. It prints a Markdown table.
#include <dlfcn.h>
#include <errno.h>
#include <mkl_service.h>
#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "harness.h"

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *__libc_memalign(size_t, size_t);
}

namespace {

thread_local bool counting = false;
thread_local long allocations = 0;

inline void *counted(void *p) {
    if (counting) ++allocations;
    return p;
}

// Allocations made by `f` on this thread.
template <class F>
long count(F f) {
    allocations = 0;
    counting = true;
    f();
    counting = false;
    return allocations;
}

using mmap_fn = void *(void *, size_t, int, int, int, off_t);

// Calls counted after the first: many at tiny sizes, a few at large ones.
long warm_calls(std::int64_t n) { return n <= 16 ? 100 : 2; }

}  // namespace

extern "C" {
void *malloc(size_t size) { return counted(__libc_malloc(size)); }
void *calloc(size_t n, size_t size) { return counted(__libc_calloc(n, size)); }
void *realloc(void *p, size_t size) { return counted(__libc_realloc(p, size)); }
void *memalign(size_t alignment, size_t size) {
    return counted(__libc_memalign(alignment, size));
}
void *aligned_alloc(size_t alignment, size_t size) {
    return counted(__libc_memalign(alignment, size));
}
void *valloc(size_t size) { return counted(__libc_memalign(4096, size)); }
void *pvalloc(size_t size) { return counted(__libc_memalign(4096, (size + 4095) & ~size_t{4095})); }
int posix_memalign(void **out, size_t alignment, size_t size) {
    if (alignment % sizeof(void *) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
    void *p = counted(__libc_memalign(alignment, size));
    if (p == nullptr) return ENOMEM;
    *out = p;
    return 0;
}
void *mmap(void *addr, size_t length, int prot, int flags, int fd, off_t offset) {
    static mmap_fn *const next = reinterpret_cast<mmap_fn *>(dlsym(RTLD_NEXT, "mmap"));
    return counted(next(addr, length, prot, flags, fd, offset));
}
}

int main() {
    // Start-up happens once per process, on the first call of any entry point.
    const auto init = reinterpret_cast<void (*)()>(bench::bridge_address("_morvik2mkl_init"));
    const long start_up = count(init);
    const auto disable_fast_mm = reinterpret_cast<int64_t (*)()>(
        bench::bridge_address("_morvik2mkl_disable_fast_mm"));
    if (disable_fast_mm() != 1 || MKL_Disable_Fast_MM() != 1) {
        std::fprintf(stderr, "MKL's buffer reuse could not be turned off\n");
        return 1;
    }

    std::printf("| entry point | n | first call: bridge | first call: direct | "
                "per call after: bridge | per call after: direct | bridge's own |\n"
                "|---|---:|---:|---:|---:|---:|---:|\n");
    bool any_own = false;
    for (const bench::Entry &entry : bench::entries()) {
        const std::string name = bench::short_name(entry.name);
        for (std::int64_t n : {entry.tiny, entry.sizes.back()}) {
            const auto instance = bench::make_instance(entry, n);
            if (!instance) {
                std::printf("| %s | %lld | absent | | | | |\n", name.c_str(),
                            static_cast<long long>(n));
                break;
            }
            bench::Calls &calls = *instance->calls;
            long first[2], after[2];
            for (bench::Side side : {bench::Side::bridge, bench::Side::direct}) {
                const int s = static_cast<int>(side);
                instance->ops->restore();
                first[s] = count([&] { calls.call(side); });
                after[s] = count([&] { calls.run(side, warm_calls(n)); });
            }
            const long own = (first[0] - first[1]) + (after[0] - after[1]);
            any_own = any_own || own != 0;
            std::printf("| %s | %lld | %ld | %ld | %.2f | %.2f | %ld |\n", name.c_str(),
                        static_cast<long long>(n), first[0], first[1],
                        static_cast<double>(after[0]) / warm_calls(n),
                        static_cast<double>(after[1]) / warm_calls(n), own);
        }
    }
    std::printf("\nStart-up (first call of the process, the watchdog thread created): "
                "%ld allocation(s).\n%s\n",
                start_up,
                any_own ? "The bridge ADDS allocations of its own (see the last column)."
                        : "The bridge adds no allocation of its own on any path measured.");
    return 0;
}
