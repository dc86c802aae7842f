/*
 * Initialises c-ares at most once per process and remembers the status, then reads the lookup
 * order from a short-lived channel, with a default for each step that fails.
 */
#include "common/ares_library.hpp"

#include <ares.h>

#include <mutex>

namespace common {

int initAresLibrary() {
  static std::once_flag once;
  static int status = ARES_SUCCESS;
  std::call_once(once, [] { status = ares_library_init(ARES_LIB_INIT_ALL); });
  return status;
}

std::string systemLookupOrder() {
  // c-ares' own default, when nothing can be read.
  constexpr const char* kFallback = "fb";
  if (initAresLibrary() != ARES_SUCCESS) return kFallback;
  ares_channel probe = nullptr;
  ares_options none{};
  // A mask of 0 marks no field of `none` as set, so the channel takes its settings from the
  // system.
  if (ares_init_options(&probe, &none, 0) != ARES_SUCCESS) return kFallback;
  ares_options saved{};
  int mask = 0;
  std::string order = kFallback;
  if (ares_save_options(probe, &saved, &mask) == ARES_SUCCESS && saved.lookups != nullptr) {
    // The string is copied because ares_destroy_options frees `saved.lookups`.
    order = saved.lookups;
  }
  ares_destroy_options(&saved);
  ares_destroy(probe);
  return order;
}

}  // namespace common
