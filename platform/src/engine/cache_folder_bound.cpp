#include "engine/cache_folder_bound.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <vector>

namespace vkp::engine {

namespace {

std::atomic<uint64_t> maxBytes{kMaxCacheFolderBytes};

struct CacheFile {
  std::string path;
  uint64_t bytes = 0;
  int64_t usedNs = 0;
};

int64_t ModifiedNs(const struct stat& st) {
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

}  // namespace

uint64_t MaxCacheFolderBytes() {
  return maxBytes.load(std::memory_order_relaxed);
}

uint64_t SetMaxCacheFolderBytes(uint64_t bytes) {
  return maxBytes.exchange(bytes);
}

bool IsCacheFileName(std::string_view name) {
  constexpr size_t kHexDigits = 16;
  if (name.size() < kHexDigits + 4) return false;
  for (size_t i = 0; i < kHexDigits; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
  size_t i = kHexDigits;
  if (name[i++] != '-') return false;
  const size_t digits = i;
  while (i < name.size() && std::isdigit(static_cast<unsigned char>(name[i]))) ++i;
  if (i == digits || i >= name.size() || name[i++] != '.') return false;
  const size_t suffix = name.size() - i;
  if (suffix < 1 || suffix > 4) return false;
  return std::all_of(name.begin() + static_cast<ptrdiff_t>(i), name.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

void KeepCacheFolderWithin(const std::string& folder, const std::string& justStored) {
  const uint64_t bound = MaxCacheFolderBytes();
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  std::vector<CacheFile> files;
  uint64_t total = 0;
  const int dirFd = dirfd(dir);
  while (const dirent* entry = readdir(dir)) {
    if (!IsCacheFileName(entry->d_name)) continue;
    struct stat st {};
    if (fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
      continue;
    CacheFile file{folder + "/" + entry->d_name, static_cast<uint64_t>(st.st_size), ModifiedNs(st)};
    total += file.bytes;
    files.push_back(std::move(file));
  }
  closedir(dir);
  if (total <= bound) return;
  // Down to 7/8 of the bound, so that the next stores do not each remove a file.
  const uint64_t target = bound - bound / 8;
  std::sort(files.begin(), files.end(),
            [](const CacheFile& a, const CacheFile& b) { return a.usedNs < b.usedNs; });
  for (const CacheFile& file : files) {
    if (total <= target) break;
    if (file.path == justStored) continue;
    // Another process may have removed it first, or map it still: either is fine.
    unlink(file.path.c_str());
    total -= file.bytes;
  }
}

void NoteCacheFileUsed(const std::string& path) {
  utimensat(AT_FDCWD, path.c_str(), nullptr, 0);
}

}  // namespace vkp::engine
