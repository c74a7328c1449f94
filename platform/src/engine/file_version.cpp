/*
 * Both FileVersionOf overloads stat their file and hand the result to FromStat, which turns it
 * into comparable numbers.
 */
#include "engine/file_version.h"

#include <sys/stat.h>

#include <ctime>

namespace vkp::engine {
namespace {

bool FromStat(const struct stat& st, FileVersion* version) {
  // Refused before any field is written, so a failed call leaves the caller's version as it was.
  if (!S_ISREG(st.st_mode)) return false;
  version->device = st.st_dev;
  version->inode = st.st_ino;
  version->size = st.st_size;
  // Widened before multiplying, so the product is made in 64 bits: 2 s and 5 ns give 2000000005.
  version->mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  version->ctimeNs = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  return true;
}

}  // namespace

bool FileVersionOf(const std::string& path, FileVersion* version) {
  struct stat st {};
  // stat follows symbolic links, so a link yields its target's version.
  return stat(path.c_str(), &st) == 0 && FromStat(st, version);
}

bool FileVersionOf(int fd, FileVersion* version) {
  struct stat st {};
  return fstat(fd, &st) == 0 && FromStat(st, version);
}

int64_t WallClockNs() {
  struct timespec now {};
  // This clock can be set back, so a later call may return less.
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

}  // namespace vkp::engine
