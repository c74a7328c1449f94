/*
 * Replaces the nothrow operator new with one that returns null once for an armed size and
 * otherwise forwards to the throwing form.
 */
#include "nothrow_refusal.h"

#include <new>

namespace sourcetest {

std::atomic<std::size_t> g_refuseNothrowSize{0};

}  // namespace sourcetest

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  std::size_t armed = size;
  // Matching and disarming are one atomic step, so one armed size refuses one allocation; size 0
  // is left out because it would match the disarmed state.
  if (size != 0 && sourcetest::g_refuseNothrowSize.compare_exchange_strong(armed, 0))
    return nullptr;
  try {
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}
