#include "engine/cache_folder_bound.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>
#include <vector>

namespace vkp::engine {

namespace {

std::atomic<uint64_t> maxBytes{kMaxCacheFolderBytes};

// What this process knows of the folder's size: its files when last listed, plus what it
// stored since (a file stored again counts twice, which only brings the next listing sooner).
struct FolderEstimate {
  std::mutex mutex;
  std::string folder;  // empty: not listed yet
  uint64_t bytes = 0;
};

FolderEstimate& TheEstimate() {
  static auto* estimate = new FolderEstimate;  // never destroyed: stores run until unload
  return *estimate;
}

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

namespace {

// Lists the cache files of `folder`; their total in *total. False when it cannot be read.
bool ListCacheFiles(const std::string& folder, std::vector<CacheFile>* files, uint64_t* total) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return false;
  const int dirFd = dirfd(dir);
  while (const dirent* entry = readdir(dir)) {
    if (!IsCacheFileName(entry->d_name)) continue;
    struct stat st {};
    if (fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
      continue;
    CacheFile file{folder + "/" + entry->d_name, static_cast<uint64_t>(st.st_size), ModifiedNs(st)};
    *total += file.bytes;
    files->push_back(std::move(file));
  }
  closedir(dir);
  return true;
}

}  // namespace

void KeepCacheFolderWithin(const std::string& folder, const std::string& justStored,
                           uint64_t storedBytes) {
  const uint64_t bound = MaxCacheFolderBytes();
  FolderEstimate& estimate = TheEstimate();
  // A store that finds another at this meanwhile leaves it the folder (its bytes are counted
  // at the next listing). Never waiting also keeps a child forked during a listing, whose
  // copy of the lock stays taken, from hanging on it.
  std::unique_lock<std::mutex> lock(estimate.mutex, std::try_to_lock);
  if (!lock.owns_lock()) return;
  if (estimate.folder == folder) {
    estimate.bytes += storedBytes;
    if (estimate.bytes <= bound) return;
  }
  std::vector<CacheFile> files;
  uint64_t total = 0;
  estimate.folder.clear();
  if (!ListCacheFiles(folder, &files, &total)) return;
  estimate.folder = folder;
  estimate.bytes = total;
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
  estimate.bytes = total;
}

void NoteCacheFileUsed(const std::string& path) {
  utimensat(AT_FDCWD, path.c_str(), nullptr, 0);
}

}  // namespace vkp::engine
