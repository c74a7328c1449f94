// The harness's shared state and reporting.
#include "wintest.h"

#include <windows.h>

#include <cstdio>

#include "vkcore/vkcore.h"

namespace wintest {
namespace {

// Holds the media folder in one function-local string, which the setter trims and the path helper
// reads. A failure prints its line, then prints and clears the core's error records, so the next
// failure does not repeat them.
std::string& MediaDirStorage() {
  static std::string dir;
  return dir;
}

}  // namespace

const std::string& MediaDir() {
  return MediaDirStorage();
}

void SetMediaDir(const std::string& dir) {
  MediaDirStorage() = dir;
  // MediaPath adds its own separator, so trailing ones go. The empty check protects back() when
  // the input holds nothing but separators.
  while (!MediaDirStorage().empty() &&
         (MediaDirStorage().back() == '\\' || MediaDirStorage().back() == '/'))
    MediaDirStorage().pop_back();
}

std::string MediaPath(const std::string& name) {
  return MediaDir() + "\\" + name;
}

std::string ProgramDir() {
  char path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  // GetModuleFileNameA returns the full buffer size when it truncates; that case and a failure (0)
  // both give an empty string, hence ".".
  std::string dir(path, length < MAX_PATH ? length : 0);
  const size_t slash = dir.find_last_of("\\/");
  return slash == std::string::npos ? std::string(".") : dir.substr(0, slash);
}

bool Fail(const std::string& what) {
  std::fprintf(stderr, "FAIL: %s\n", what.c_str());
  DumpErrorRecords();
  std::fflush(stderr);
  return false;
}

void DumpErrorRecords() {
  const int64_t count = vkErrorCount();
  for (int64_t i = 0; i < count; ++i) {
    VkErrorRecord record{};
    if (vkErrorGet(i, &record) != 0) break;
    std::fprintf(stderr, "  error record: %s:%lld code %lld value %lld %s\n", record.file,
                 static_cast<long long>(record.line), static_cast<long long>(record.code),
                 static_cast<long long>(record.value), record.hasText ? record.text : "");
  }
  vkErrorClear();
}

}  // namespace wintest
