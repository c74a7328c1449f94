// A one-line progress display on stderr for long commands, shown only when stderr is a
// terminal (so pipes and logs stay clean).
#pragma once

#include <cstdint>

namespace vkmult {

// Redraws "[####....] done/total unit" in place; ends the line when done reaches total.
void ShowProgress(uint64_t done, uint64_t total, const char* unit = "frames");

}  // namespace vkmult
