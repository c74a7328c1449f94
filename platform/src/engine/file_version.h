// A media file as it is on disk: what tells a rewritten or replaced file from the one seen
// before, for everything kept about a file across opens (index cache, probe results, idle
// engines, the probe's open file).
#pragma once

#include <compare>
#include <cstdint>
#include <string>

namespace vkp::engine {

struct FileVersion {
  uint64_t device = 0, inode = 0;
  int64_t size = 0, mtimeNs = 0, ctimeNs = 0;
  auto operator<=>(const FileVersion&) const = default;
  // Whether the file was last changed at or before `instantNs` (wall clock): what is kept
  // about a file changed later than some minimum age before it was read could belong to a
  // rewrite within the same time stamp.
  bool ChangedBy(int64_t instantNs) const { return mtimeNs <= instantNs && ctimeNs <= instantNs; }
};

// The version of the regular file at `path`; false when it is missing, cannot be stat'ed or
// is not a regular file. Any thread.
bool FileVersionOf(const std::string& path, FileVersion* version);
// The same for an open descriptor.
bool FileVersionOf(int fd, FileVersion* version);

// Now on the wall clock that file times use, in nanoseconds.
int64_t WallClockNs();

}  // namespace vkp::engine
