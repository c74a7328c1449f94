// The bound of the disk cache folder (disk_index.h): after a file is stored there, the cache's
// files that were used least recently are removed until the folder holds at most
// MaxCacheFolderBytes() of them again, with some room to spare. A file's last use is its
// modification time: a store writes it, and a load that uses it sets it to now. Only files
// named as the cache names its own are counted or removed; anything else in the folder, and
// temporary files of stores under way, are left alone.
//
// Threading: any thread; processes that prune one folder at once only remove the same files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vkp::engine {

// 2 GiB: the index of a two-hour film is about 9 MB, so this keeps some 230 of them, or
// thousands of short films'.
inline constexpr uint64_t kMaxCacheFolderBytes = uint64_t{2} << 30;

// The bound in force, and a replacement for it (tests); the setter returns the one before.
uint64_t MaxCacheFolderBytes();
uint64_t SetMaxCacheFolderBytes(uint64_t bytes);

// Whether `name` (a file name without its folder) is one the cache gives its files: 16 hex
// digits, '-', a stream number, '.', and a suffix of one to four letters or digits.
bool IsCacheFileName(std::string_view name);

// After `justStored` (a path in `folder`, of `storedBytes`) was written: removes the least
// recently used cache files of `folder` until they take at most 7/8 of the bound, when they
// take more than the bound, and keeps `justStored`. The folder is listed at the first store
// of a process and then only when the stores since add up past the bound: a folder of
// thousands of files is not listed at every store.
void KeepCacheFolderWithin(const std::string& folder, const std::string& justStored,
                           uint64_t storedBytes);

// Marks the cache file at `path` used now; a folder that cannot be written leaves it as it is.
void NoteCacheFileUsed(const std::string& path);

}  // namespace vkp::engine
