// A replacement of the nothrow operator new for the test programs that link
// nothrow_refusal.cpp. The program exports it, so the plug-in's `new (std::nothrow)` binds to
// it too, and a test can make the component's allocation of one class fail.
#pragma once

#include <atomic>
#include <cstddef>

namespace sourcetest {

// Refuses the next nothrow allocation of exactly this many bytes (0: none); reset to 0 once
// used, so a test can tell that the allocation was made.
extern std::atomic<std::size_t> g_refuseNothrowSize;

}  // namespace sourcetest
