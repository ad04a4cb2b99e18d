// Replaces the global operator new of a test program to count allocations,
// and to make one fail.
// Include in exactly one source file of the program.
#ifndef QUELLTAP_TESTS_SUPPORT_COUNTING_NEW_H_
#define QUELLTAP_TESTS_SUPPORT_COUNTING_NEW_H_

#include <atomic>
#include <cstdlib>
#include <new>

namespace quelltap::testing {

// Counts allocations of every thread while `all_threads` counting is on, and
// of the current thread while its own counting is on.
inline std::atomic<bool> g_count_all_threads{false};
inline std::atomic<unsigned> g_all_thread_allocations{0};
inline thread_local bool t_count_this_thread = false;
inline thread_local unsigned t_this_thread_allocations = 0;
// While non-zero, counts down the current thread's allocations: the one that
// brings it to 0 fails as on an exhausted heap (std::bad_alloc, or nullptr
// from the nothrow forms).
inline thread_local unsigned t_fail_countdown = 0;

inline void* CountedAllocate(std::size_t size) noexcept {
  if (g_count_all_threads.load(std::memory_order_relaxed)) g_all_thread_allocations.fetch_add(1);
  if (t_count_this_thread) ++t_this_thread_allocations;
  if (t_fail_countdown != 0 && --t_fail_countdown == 0) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}

}  // namespace quelltap::testing

// Every plain form, so that each allocation and its release meet in malloc
// and free (the aligned forms stay the runtime's own, in pairs). GCC cannot
// see that the replaced forms pair up and warns at -O2.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpragmas"
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  if (void* p = quelltap::testing::CountedAllocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  if (void* p = quelltap::testing::CountedAllocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return quelltap::testing::CountedAllocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return quelltap::testing::CountedAllocate(size);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#pragma GCC diagnostic pop

#endif  // QUELLTAP_TESTS_SUPPORT_COUNTING_NEW_H_
