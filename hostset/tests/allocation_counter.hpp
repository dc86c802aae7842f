#pragma once
// Counts the bytes every allocation of a test program asks for (new[] and nothrow new come here
// too), so that a test can bound what a piece of work allocates: a figure no other work on the
// machine can disturb, unlike a time. Include it in one file of a test program only: it replaces
// the program's operator new.
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace testing_allocations {
inline std::atomic<size_t> allocatedBytes{0};
}  // namespace testing_allocations

// These replace the program's own, so new and delete do pair up with malloc and free here; GCC,
// which sees the standard operator new's pointer reach free once delete is inlined, thinks not.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
  testing_allocations::allocatedBytes += n;
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
#pragma GCC diagnostic pop
