#include <stdexcept>

#include "commands.h"
#include "path_check.h"

namespace vkmult {

std::string UnreadableReason(const std::string& path) {
  return PlainPathProblem(path);
}

void RequireReadableFile(const std::string& path) {
  if (const std::string why = UnreadableReason(path); !why.empty()) {
    throw std::runtime_error("cannot open " + path + ": " + why);
  }
}

}  // namespace vkmult
