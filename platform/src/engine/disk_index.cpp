#include "engine/disk_index.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <span>

#include "engine/file_version.h"

namespace vkp::engine::disk_index {

namespace {

// Bumped whenever the layout below, the checksum or the meaning of a stored field changes.
constexpr uint32_t kVersion = 2;
constexpr char kMagic[8] = {'V', 'K', 'F', 'I', 'D', 'X', '\r', '\n'};
constexpr uint32_t kByteOrderMark = 0x01020304;
constexpr int64_t kHashedBytes = int64_t{1} << 20;  // at each end of the media file
// Bounds checked on load, beside the checksum: what ReadPackets can produce.
constexpr uint64_t kMaxPalettes = 1024;
constexpr uint64_t kMaxRanges = 4096;
constexpr uint64_t kMaxPathBytes = 4096;

// 64-bit hash over bytes, four words at a time in independent lanes (not cryptographic: it
// tells files apart, it does not defend against a forger, who could as well write the media
// file). Only Add calls of one split give one value: every caller hashes a buffer in one call.
class Hasher {
 public:
  void Add(const void* data, size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    total_ += n;
    // The lanes in locals while the bytes are read: a byte pointer may alias the members, so
    // the compiler would store and reload them on every word.
    uint64_t l0 = lanes_[0], l1 = lanes_[1], l2 = lanes_[2], l3 = lanes_[3];
    for (; n >= 32; p += 32, n -= 32) {
      uint64_t w[4];
      std::memcpy(w, p, 32);
      l0 = Round(l0, w[0]);
      l1 = Round(l1, w[1]);
      l2 = Round(l2, w[2]);
      l3 = Round(l3, w[3]);
    }
    for (; n >= 8; p += 8, n -= 8) {
      uint64_t w;
      std::memcpy(&w, p, 8);
      l0 = Round(l0, w);
    }
    uint64_t tail = n;
    for (size_t i = 0; i < n; ++i) tail = (tail << 8) | p[i];
    l1 = Round(l1, tail);
    lanes_[0] = l0, lanes_[1] = l1, lanes_[2] = l2, lanes_[3] = l3;
  }
  uint64_t Value() const {
    uint64_t h = total_ * 0x9E3779B97F4A7C15ull;
    for (uint64_t lane : lanes_)
      h = (h ^ Round(0, lane)) * 0x85EBCA77C2B2AE63ull + 0x27D4EB2F165667C5ull;
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    return h ^ (h >> 32);
  }

 private:
  static uint64_t Round(uint64_t acc, uint64_t w) {
    acc += w * 0xC2B2AE3D27D4EB4Full;
    acc = (acc << 31) | (acc >> 33);
    return acc * 0x9E3779B185EBCA87ull;
  }
  uint64_t lanes_[4] = {0x60EA27EEADC0B5D6ull, 0xC2B2AE3D27D4EB4Full, 0x1ull,
                        0x61C8864E7A143579ull};
  uint64_t total_ = 0;
};

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// A read-only mapping of a whole file, unmapped with the object.
class MappedFile {
 public:
  MappedFile() = default;
  ~MappedFile() {
    if (data_) munmap(data_, size_);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  // MAP_POPULATE: the pages are all read at once instead of one fault each.
  bool Map(int fd, size_t size) {
    void* p = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (p == MAP_FAILED) return false;
    data_ = p;
    size_ = size;
    return true;
  }
  std::span<const uint8_t> bytes() const { return {static_cast<const uint8_t*>(data_), size_}; }

 private:
  void* data_ = nullptr;
  size_t size_ = 0;
};

bool ReadAt(int fd, int64_t pos, uint8_t* out, size_t n) {
  while (n > 0) {
    ssize_t got = pread(fd, out, n, pos);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out += got;
    pos += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

// What identifies the media file as it is now.
struct Identity {
  int64_t size = 0, mtimeNs = 0, ctimeNs = 0;
  uint64_t headHash = 0, tailHash = 0;
  bool operator==(const Identity&) const = default;
};

bool Identify(const std::string& path, Identity* id) {
  Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  FileVersion version;
  if (fd.get() < 0 || !FileVersionOf(fd.get(), &version)) return false;
  id->size = version.size;
  id->mtimeNs = version.mtimeNs;
  id->ctimeNs = version.ctimeNs;
  const int64_t n = std::min(kHashedBytes, id->size);
  std::vector<uint8_t> buffer(static_cast<size_t>(n));
  Hasher head, tail;
  if (!ReadAt(fd.get(), 0, buffer.data(), buffer.size())) return false;
  head.Add(buffer.data(), buffer.size());
  if (!ReadAt(fd.get(), id->size - n, buffer.data(), buffer.size())) return false;
  tail.Add(buffer.data(), buffer.size());
  id->headHash = head.Value();
  id->tailHash = tail.Value();
  return true;
}

std::string DefaultFolder() {
  const char* env = std::getenv("VK_INDEX_CACHE");
  if (env && *env) {
    if (std::strcmp(env, "0") == 0 || std::strcmp(env, "off") == 0) return {};
    return env;
  }
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  std::string base;
  if (xdg && xdg[0] == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') return {};
    base = std::string(home) + "/.cache";
  }
  return base + "/vkmultimedia/frame-index";
}

std::mutex folderMutex;
std::string& FolderSetting() {
  static std::string* folder = new std::string(DefaultFolder());  // never destroyed
  return *folder;
}

// Makes `folder` and its parents (owner-only for those made here). False when it is not a
// folder afterwards.
bool MakeFolder(const std::string& folder) {
  struct stat st {};
  if (stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
    const std::string part = folder.substr(0, slash);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) break;
  }
  return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

class Writer {
 public:
  template <class T>
  void Put(const T& v) {
    const auto* p = reinterpret_cast<const char*>(&v);
    bytes_.append(p, sizeof v);
  }
  void PutBytes(const std::string& s) {
    Put<uint64_t>(s.size());
    bytes_ += s;
  }
  std::string& bytes() { return bytes_; }

 private:
  std::string bytes_;
};

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
  template <class T>
  bool Get(T* v) {
    if (static_cast<size_t>(end_ - p_) < sizeof *v) return false;
    std::memcpy(v, p_, sizeof *v);
    p_ += sizeof *v;
    return true;
  }
  bool GetBytes(std::string* s, uint64_t max) {
    uint64_t n = 0;
    if (!Get(&n) || n > max || static_cast<uint64_t>(end_ - p_) < n) return false;
    s->assign(reinterpret_cast<const char*>(p_), static_cast<size_t>(n));
    p_ += n;
    return true;
  }
  size_t left() const { return static_cast<size_t>(end_ - p_); }
  const uint8_t* here() const { return p_; }
  void Skip(size_t n) { p_ += n; }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

// One packet record, fixed size.
struct Record {
  int64_t pts, dts, pos, duration;
  int32_t size, palette;
  uint8_t flags;  // 1 key, 2 closed GOP, 4 flagged for discarding
  uint8_t pad[7];
};
static_assert(sizeof(Record) == 48);

void WriteHeader(Writer& w, const std::string& path, int stream, const Identity& id) {
  w.bytes().append(kMagic, sizeof kMagic);
  w.Put(kByteOrderMark);
  w.Put(kVersion);
  w.Put<int32_t>(stream);
  w.PutBytes(path);
  w.Put(id.size);
  w.Put(id.mtimeNs);
  w.Put(id.ctimeNs);
  w.Put(id.headHash);
  w.Put(id.tailHash);
}

}  // namespace

std::string Folder() {
  std::lock_guard<std::mutex> lock(folderMutex);
  return FolderSetting();
}

void SetFolder(const std::string& folder) {
  std::lock_guard<std::mutex> lock(folderMutex);
  FolderSetting() = folder;
}

void SetDefaultFolder() {
  SetFolder(DefaultFolder());
}

namespace {

// The absolute form of `path` (so that the same file opened from two working folders shares one
// index file) and its index file. False when the disk cache is off.
bool Locate(const std::string& path, int stream, std::string* absolute, std::string* file) {
  const std::string folder = Folder();
  if (folder.empty() || path.empty() || stream < 0) return false;
  *absolute = path;
  if (path[0] != '/') {
    char* real = realpath(path.c_str(), nullptr);
    if (!real) return false;
    *absolute = real;
    std::free(real);
  }
  Hasher h;
  h.Add(absolute->data(), absolute->size());
  char name[48];
  std::snprintf(name, sizeof name, "/%016llx-%d.idx", static_cast<unsigned long long>(h.Value()),
                stream);
  *file = folder + name;
  return true;
}

}  // namespace

// Fletcher's construction over 64-bit words, in four lanes: each word adds to its lane's
// first sum and, through it, its position to the second, so a changed, lost or moved word
// shows; the length and a final mix complete it. It guards against damage, not a forger (as
// the identity hash), and it runs at memory speed: checking a two-hour film's index with the
// identity hash cost as much as the rest of its open.
namespace {

// Checksum over one buffer, summed as far as asked at a time, so that a load can check each
// stretch of an index file just before it parses it (while it is still in the processor's
// cache) instead of reading the whole file twice.
class ChecksumRun {
 public:
  ChecksumRun(const void* data, size_t size)
      : p_(static_cast<const uint8_t*>(data)), size_(size), b_{size, 0, 0, 0} {}
  // Sums every whole 32-byte word that starts before `end`.
  void To(size_t end) {
    end = std::min(end, size_);
    // Sums in locals, not the arrays: the compiler keeps them in registers, where the
    // arrays went through memory on every word and the sum ran at a third of the speed of
    // reading.
    uint64_t a0 = a_[0], a1 = a_[1], a2 = a_[2], a3 = a_[3];
    uint64_t b0 = b_[0], b1 = b_[1], b2 = b_[2], b3 = b_[3];
    size_t at = done_;
    for (; at < end && size_ - at >= 32; at += 32) {
      uint64_t w[4];
      std::memcpy(w, p_ + at, 32);
      a0 += w[0];
      a1 += w[1];
      a2 += w[2];
      a3 += w[3];
      b0 += a0;
      b1 += a1;
      b2 += a2;
      b3 += a3;
    }
    done_ = at;
    a_[0] = a0, a_[1] = a1, a_[2] = a2, a_[3] = a3;
    b_[0] = b0, b_[1] = b1, b_[2] = b2, b_[3] = b3;
  }
  uint64_t Value() {
    To(size_);
    // The last bytes, zero-padded (the length tells them apart).
    uint64_t tail[4] = {};
    std::memcpy(tail, p_ + done_, size_ - done_);
    uint64_t sums[8];
    for (int k = 0; k < 4; ++k) {
      a_[k] += tail[k];
      b_[k] += a_[k];
      sums[k] = a_[k];
      sums[4 + k] = b_[k];
    }
    Hasher mix;
    mix.Add(sums, sizeof sums);
    return mix.Value();
  }

 private:
  const uint8_t* p_;
  size_t size_, done_ = 0;
  uint64_t a_[4] = {0x9E3779B97F4A7C15ull, 0xC2B2AE3D27D4EB4Full, 0x165667B19E3779F9ull,
                    0x27D4EB2F165667C5ull};
  uint64_t b_[4];
};

}  // namespace

uint64_t Checksum(const void* data, size_t size) {
  return ChecksumRun(data, size).Value();
}

std::string IndexFilePath(const std::string& path, int stream) {
  std::string absolute, file;
  return Locate(path, stream, &absolute, &file) ? file : std::string();
}

std::string Serialize(const std::string& path, int stream, const PacketList& list) {
  Identity id;
  std::string absolute, file;
  if (!Locate(path, stream, &absolute, &file) || !Identify(path, &id)) return {};
  Writer w;
  WriteHeader(w, absolute, stream, id);
  w.Put<uint64_t>(list.packets.size());
  w.Put<uint64_t>(list.palettes.size());
  w.Put<uint64_t>(list.dataRanges.size());
  for (const IndexedPacket& p : list.packets) {
    Record r{};
    r.pts = p.pts;
    r.dts = p.dts;
    r.pos = p.pos;
    r.duration = p.duration;
    r.size = p.size;
    r.palette = p.palette;
    r.flags = (p.key ? 1 : 0) | (p.closedGop ? 2 : 0) | (p.slot == -2 ? 4 : 0);
    w.Put(r);
  }
  for (const Palette& palette : list.palettes)
    w.bytes().append(reinterpret_cast<const char*>(palette.data()), palette.size());
  for (const auto& range : list.dataRanges) {
    w.Put(range.first);
    w.Put(range.second);
  }
  w.Put(Checksum(w.bytes().data(), w.bytes().size()));
  return std::move(w.bytes());
}

bool Store(const std::string& path, int stream, const std::string& bytes) {
  const std::string target = IndexFilePath(path, stream);
  if (target.empty() || bytes.empty() || !MakeFolder(Folder())) return false;
  // A name no other writer uses, in the same folder so that the rename is atomic.
  static std::atomic<uint64_t> counter{0};
  const std::string temp =
      target + "." + std::to_string(getpid()) + "-" + std::to_string(counter.fetch_add(1)) + ".tmp";
  bool written = false;
  {
    Fd fd(open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.get() < 0) return false;
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
      ssize_t n = write(fd.get(), p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      p += n;
      left -= static_cast<size_t>(n);
    }
    written = left == 0;
  }
  if (!written || rename(temp.c_str(), target.c_str()) != 0) {
    unlink(temp.c_str());
    return false;
  }
  return true;
}

bool Load(const std::string& path, int stream, PacketList* list) {
  std::string absolute, file;
  if (!Locate(path, stream, &absolute, &file)) return false;
  // Mapped, not read: a long file's index is megabytes, and a copy of it into the process
  // cost as much as the rest of the open. The mapping lives until the packets are parsed.
  MappedFile mapped;
  {
    Fd fd(open(file.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const uint64_t most = sizeof(Record) * kMaxIndexedPackets + AVPALETTE_SIZE * kMaxPalettes +
                          16 * kMaxRanges + kMaxPathBytes + 1024;
    if (st.st_size < 8 || static_cast<uint64_t>(st.st_size) > most) return false;
    if (!mapped.Map(fd.get(), static_cast<size_t>(st.st_size))) return false;
  }
  const std::span<const uint8_t> bytes = mapped.bytes();
  // The checksum covers everything before it: a cut or damaged file fails. It is summed
  // stretch by stretch along the parse, and nothing parsed is kept unless it matches; until
  // then every count and field is bounded by the file's size.
  ChecksumRun sum(bytes.data(), bytes.size() - 8);

  Reader r(bytes.data(), bytes.size() - 8);
  char magic[sizeof kMagic];
  uint32_t order = 0, version = 0;
  int32_t storedStream = -1;
  std::string storedPath;
  Identity storedId, now;
  for (char& c : magic)
    if (!r.Get(&c)) return false;
  if (std::memcmp(magic, kMagic, sizeof kMagic) != 0 || !r.Get(&order) || order != kByteOrderMark ||
      !r.Get(&version) || version != kVersion || !r.Get(&storedStream) || storedStream != stream ||
      !r.GetBytes(&storedPath, kMaxPathBytes) || storedPath != absolute)
    return false;
  if (!r.Get(&storedId.size) || !r.Get(&storedId.mtimeNs) || !r.Get(&storedId.ctimeNs) ||
      !r.Get(&storedId.headHash) || !r.Get(&storedId.tailHash))
    return false;
  if (!Identify(path, &now) || !(now == storedId)) return false;
  uint64_t packets = 0, palettes = 0, ranges = 0;
  if (!r.Get(&packets) || !r.Get(&palettes) || !r.Get(&ranges) || packets > kMaxIndexedPackets ||
      palettes > kMaxPalettes || ranges > kMaxRanges ||
      r.left() != packets * sizeof(Record) + palettes * AVPALETTE_SIZE + ranges * 16)
    return false;
  PacketList out;
  // Field by field from the bytes (the records are the bulk of a load).
  out.packets.reserve(static_cast<size_t>(packets));
  const uint8_t* at = r.here();
  constexpr uint64_t kStretch = 1024;  // records summed at a time (48 kB)
  for (uint64_t i = 0; i < packets; ++i) {
    if (i % kStretch == 0) {
      sum.To(static_cast<size_t>(at - bytes.data()) + kStretch * sizeof(Record));
      // The packets of the stretch made at once, while they are in the cache, then filled:
      // cheaper than a call that checks the capacity for each.
      out.packets.resize(static_cast<size_t>(std::min(packets, i + kStretch)));
    }
    IndexedPacket& p = out.packets[static_cast<size_t>(i)];
    int32_t size = 0, palette = 0;
    std::memcpy(&p.pts, at + offsetof(Record, pts), 8);
    std::memcpy(&p.dts, at + offsetof(Record, dts), 8);
    std::memcpy(&p.pos, at + offsetof(Record, pos), 8);
    std::memcpy(&p.duration, at + offsetof(Record, duration), 8);
    std::memcpy(&size, at + offsetof(Record, size), 4);
    std::memcpy(&palette, at + offsetof(Record, palette), 4);
    const uint8_t flags = at[offsetof(Record, flags)];
    at += sizeof(Record);
    if (size <= 0 || palette < -1 || palette >= static_cast<int64_t>(palettes) || (flags & ~7u))
      return false;
    p.size = size;
    p.palette = palette;
    p.key = (flags & 1) != 0;
    p.closedGop = (flags & 2) != 0;
    if (flags & 4) p.slot = -2;
  }
  r.Skip(static_cast<size_t>(packets) * sizeof(Record));
  out.palettes.resize(static_cast<size_t>(palettes));
  for (Palette& palette : out.palettes) {
    std::memcpy(palette.data(), r.here(), palette.size());
    r.Skip(palette.size());
  }
  for (uint64_t i = 0; i < ranges; ++i) {
    std::pair<int64_t, int64_t> range;
    r.Get(&range.first);
    r.Get(&range.second);
    if (range.first < 0 || range.second < range.first) return false;
    out.dataRanges.push_back(range);
  }
  uint64_t stored = 0;
  std::memcpy(&stored, bytes.data() + bytes.size() - 8, 8);
  if (stored != sum.Value()) return false;
  *list = std::move(out);
  return true;
}

}  // namespace vkp::engine::disk_index
