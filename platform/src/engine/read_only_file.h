// A file read at given positions (pread: no shared offset, so any thread may read), shared by
// the readers of container headers (AVI chunk lists, MP4 boxes) and the engine's own packet
// reads.
//
// Ownership: owns its descriptor. Threading: reads from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vkp::engine {

class ReadOnlyFile {
 public:
  explicit ReadOnlyFile(const std::string& path);
  ~ReadOnlyFile();
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  // Exactly `n` bytes from `pos`; false when fewer are there or a read fails.
  bool Read(uint64_t pos, uint8_t* out, size_t n) const { return ReadSome(pos, out, n) == n; }
  // Up to `n` bytes (fewer at the end of the file or on an error): how many were read.
  size_t ReadSome(uint64_t pos, uint8_t* out, size_t n) const;
  // The size now; 0 when the file is not open.
  uint64_t Size() const;

 private:
  int fd_;
};

}  // namespace vkp::engine
