/*
 * Draws a text bar on standard error, returning to the start of the line so that the next call
 * overwrites it.
 */
#include "progress.h"

#include <unistd.h>

#include <cstdio>
#include <string>

namespace vkmult {

namespace {
constexpr uint64_t kBarWidth = 30;  // characters between the brackets
}

void ShowProgress(uint64_t done, uint64_t total, const char* unit) {
  if (!isatty(STDERR_FILENO) || total == 0) return;
  // 10 of 40 gives 300 / 40 = 7 marks; capping at the full width keeps the subtraction below from
  // wrapping.
  const uint64_t filled = done >= total ? kBarWidth : done * kBarWidth / total;
  const std::string bar = std::string(filled, '#') + std::string(kBarWidth - filled, '.');
  std::fprintf(stderr, "\r[%s] %llu/%llu %s", bar.c_str(), static_cast<unsigned long long>(done),
               static_cast<unsigned long long>(total), unit);
  if (done >= total) std::fputc('\n', stderr);
  std::fflush(stderr);
}

}  // namespace vkmult
