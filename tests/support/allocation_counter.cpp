#include "tests/support/allocation_counter.h"

#include <cstdlib>
#include <new>

namespace {
bool g_counting = false;
qelvo::testing::AllocationCounts g_counts;
}  // namespace

namespace qelvo::testing {
void start_counting_allocations() {
    g_counts = {};
    g_counting = true;
}
AllocationCounts stop_counting_allocations() {
    g_counting = false;
    return g_counts;
}
}  // namespace qelvo::testing

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QELVO_CLANG_TSAN 1
#endif
#endif

#ifdef QELVO_CLANG_TSAN
// Clang links its ThreadSanitizer runtime whole and statically, operator new included, so
// nothing can replace it there; the runtime's allocation hooks count the same calls instead.
#include <sanitizer/allocator_interface.h>

namespace {
void on_malloc(const volatile void*, size_t) {
    if (g_counting) ++g_counts.allocations;
}
void on_free(const volatile void* p) {
    if (g_counting && p != nullptr) ++g_counts.frees;
}
[[maybe_unused]] const int g_hooks = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
}  // namespace
#else
namespace {
void* counted_alloc(size_t size) noexcept {
    if (g_counting) ++g_counts.allocations;
    return std::malloc(size == 0 ? 1 : size);
}
void counted_free(void* p) noexcept {
    if (g_counting && p != nullptr) ++g_counts.frees;
    std::free(p);
}
}  // namespace

// GCC's optimiser reads malloc and free behind operator new and delete as a mismatch once
// it inlines them.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(size_t size) {
    if (void* p = counted_alloc(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return counted_alloc(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return counted_alloc(size); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, size_t) noexcept { counted_free(p); }
void operator delete[](void* p, size_t) noexcept { counted_free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { counted_free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { counted_free(p); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif
