#include "progress.h"

#include <unistd.h>

#include <cstdio>

namespace vkmult {

void ShowProgress(uint64_t done, uint64_t total, const char* unit) {
  if (!isatty(STDERR_FILENO)) return;
  std::fprintf(stderr, "\r%llu/%llu %s", static_cast<unsigned long long>(done),
               static_cast<unsigned long long>(total), unit);
  if (done == total) std::fputc('\n', stderr);
}

}  // namespace vkmult
