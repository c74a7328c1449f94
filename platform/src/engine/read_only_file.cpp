/*
 * Repeats pread until the bytes asked for are in or no more come; a failed open leaves fd_
 * negative, which reads as empty.
 */
#include "engine/read_only_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vkp::engine {

ReadOnlyFile::ReadOnlyFile(const std::string& path)
    : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}

ReadOnlyFile::~ReadOnlyFile() {
  if (fd_ >= 0) close(fd_);
}

size_t ReadOnlyFile::ReadSome(uint64_t pos, uint8_t* out, size_t n) const {
  size_t done = 0;
  while (done < n) {
    const ssize_t got = pread(fd_, out + done, n - done, static_cast<off_t>(pos + done));
    if (got < 0 && errno == EINTR) continue;
    // Zero is the end of the file; on an error too, the bytes already read still count.
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

uint64_t ReadOnlyFile::Size() const {
  struct stat st {};
  return fd_ >= 0 && fstat(fd_, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

}  // namespace vkp::engine
