/*
 * Tests whether an input path, after symbolic links, is a readable regular file; the first failed
 * test supplies the reason that RequireReadableFile throws.
 */
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "commands.h"

namespace vkmult {

std::string UnreadableReason(const std::string& path) {
  // With an error_code, a failed lookup comes back as a status instead of an exception.
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (!std::filesystem::exists(status)) return "no such file";
  if (!std::filesystem::is_regular_file(status)) return "not a file";
  if (access(path.c_str(), R_OK) != 0) return "not readable";
  return "";
}

void RequireReadableFile(const std::string& path) {
  if (const std::string why = UnreadableReason(path); !why.empty()) {
    throw std::runtime_error(path + ": " + why);
  }
}

}  // namespace vkmult
