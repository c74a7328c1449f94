#include "engine/disk_index.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/cache_folder_bound.h"
#include "engine/file_version.h"
#include "engine/frame_index.h"

namespace vkp::engine::disk_index {

namespace {

// Bumped whenever the layout below, the checksum or the meaning of a stored field changes.
constexpr uint32_t kVersion = 6;
constexpr char kMagic[8] = {'V', 'K', 'F', 'I', 'D', 'X', '\r', '\n'};
constexpr uint32_t kByteOrderMark = 0x01020304;
constexpr int64_t kHashedBytes = int64_t{1} << 20;  // at each end of the media file
// Bounds checked on load, beside the checksum: what ReadPackets can produce.
constexpr uint64_t kMaxPalettes = 1024;
constexpr uint64_t kMaxRanges = 4096;
constexpr uint64_t kMaxPathBytes = 4096;
// Index files from which a load is begun ahead (some 20 000 packets); tests may lower it.
std::atomic<int64_t> aheadMinBytes{kAheadMinBytes};
// Records from which a load begun ahead sums them on two threads (about 1 MB: the second
// thread costs less than summing half of them).
constexpr uint64_t kRecordsSummedAside = 16384;

// 64-bit hash over bytes, four words at a time in independent lanes (not cryptographic): it
// names index files after their media file's path and mixes the word sums below into one
// value. Only Add calls of one split give one value: every caller hashes a buffer in one call.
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

// Fletcher's construction over 64-bit words, in four lanes: each word adds to its lane's first
// sum and, through it, its position to the second, so that a changed, lost or moved word shows.
// It guards against damage, not a forger, and it runs at memory speed. The lanes are two
// vectors the processor adds natively, in locals so that they stay in registers: scalar lanes
// (and a 32-byte vector the baseline instruction set lacks) went through the stack with every
// word, and summing ran at a fifth of the speed of reading. Not inlined: inside a large caller
// the compiler ran short of registers and kept a sum on the stack.
using Half = uint64_t __attribute__((vector_size(16)));  // two lanes
struct Sums {
  Half a[2] = {{0x9E3779B97F4A7C15ull, 0xC2B2AE3D27D4EB4Full},
               {0x165667B19E3779F9ull, 0x27D4EB2F165667C5ull}};
  Half b[2] = {};
};

__attribute__((noinline)) void SumWords(const uint8_t* p, size_t words, Sums* sums) {
  Half a0 = sums->a[0], a1 = sums->a[1], b0 = sums->b[0], b1 = sums->b[1];
  for (const uint8_t* end = p + words * 32; p < end; p += 32) {
    Half w0, w1;
    std::memcpy(&w0, p, 16);
    std::memcpy(&w1, p + 16, 16);
    a0 += w0;
    a1 += w1;
    b0 += a0;
    b1 += a1;
  }
  sums->a[0] = a0, sums->a[1] = a1, sums->b[0] = b0, sums->b[1] = b1;
}

// The sums of `tail` (under 32 bytes, zero-padded: the length, in the first second sum, tells
// them apart) added, mixed into one value.
uint64_t SumsValue(Sums sums, const uint8_t* tail, size_t n) {
  Half last[2] = {};
  std::memcpy(last, tail, n);
  uint64_t all[8];
  for (int k = 0; k < 2; ++k) {
    sums.a[k] += last[k];
    sums.b[k] += sums.a[k];
    std::memcpy(all + 2 * k, &sums.a[k], 16);
    std::memcpy(all + 4 + 2 * k, &sums.b[k], 16);
  }
  Hasher mix;
  mix.Add(all, sizeof all);
  return mix.Value();
}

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
  // No MAP_POPULATE: the load reads every page once anyway, and faulting them in along the
  // way (the kernel maps pages around each fault) took less time than mapping them all first.
  bool Map(int fd, size_t size) {
    void* p = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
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
  // Read, not mapped: a media file someone cuts while it is mapped would kill the process.
  // In pieces through one small buffer that stays in the cache, summed as they come: a
  // buffer of the whole megabyte cost more in page faults and zeroing than the sum.
  constexpr size_t kPiece = size_t{64} << 10;  // a multiple of the 32-byte word
  auto buffer = std::make_unique_for_overwrite<uint8_t[]>(kPiece);
  auto sum = [&](int64_t from, uint64_t* value) {
    Sums sums;
    sums.b[0][0] = static_cast<uint64_t>(n);
    for (int64_t done = 0; done < n;) {
      const size_t piece = static_cast<size_t>(std::min<int64_t>(kPiece, n - done));
      if (!ReadAt(fd.get(), from + done, buffer.get(), piece)) return false;
      SumWords(buffer.get(), piece / 32, &sums);
      done += static_cast<int64_t>(piece);
      if (done == n) *value = SumsValue(sums, buffer.get() + piece / 32 * 32, piece % 32);
    }
    if (n == 0) *value = SumsValue(sums, buffer.get(), 0);
    return true;
  };
  return sum(0, &id->headHash) && sum(id->size - n, &id->tailHash);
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
  template <class T>
  void PutArray(std::span<const T> v) {
    bytes_.append(reinterpret_cast<const char*>(v.data()), v.size_bytes());
  }
  // Zeros up to the next multiple of `to` bytes, so that the arrays after it can be read in
  // place (and the packets summed and checked on whole checksum words).
  void Align(size_t to) { bytes_.append((to - bytes_.size() % to) % to, '\0'); }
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
  // Skips the padding Writer::Align wrote, counted from `base`.
  bool Align(const uint8_t* base, size_t to) {
    const size_t pad = (to - static_cast<size_t>(p_ - base) % to) % to;
    if (left() < pad) return false;
    p_ += pad;
    return true;
  }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

// The packets are stored as the numbered index holds them in memory, so that a load reads
// them in place from the mapped file: 48 bytes each, the fields at these offsets, the two last
// bytes zero. A build whose IndexedPacket differs does not compile rather than misread.
static_assert(std::is_trivially_copyable_v<IndexedPacket> && alignof(IndexedPacket) <= 8);
static_assert(sizeof(IndexedPacket) == 48 && sizeof(bool) == 1);
static_assert(offsetof(IndexedPacket, pts) == 0 && offsetof(IndexedPacket, dts) == 8 &&
              offsetof(IndexedPacket, pos) == 16 && offsetof(IndexedPacket, duration) == 24 &&
              offsetof(IndexedPacket, size) == 32 && offsetof(IndexedPacket, slot) == 36 &&
              offsetof(IndexedPacket, palette) == 40 && offsetof(IndexedPacket, key) == 44 &&
              offsetof(IndexedPacket, closedGop) == 45);
constexpr size_t kRecord = sizeof(IndexedPacket);

// Which of the slot and keyframe tables are counting ones (PacketNumbers), stored as their
// count alone.
constexpr uint8_t kCountingSlots = 1, kCountingKeyframes = 2;
uint8_t CountingFlags(const FrameIndex::Layout& l) {
  return static_cast<uint8_t>((l.slotPictures.counting() ? kCountingSlots : 0) |
                              (l.keyframes.counting() ? kCountingKeyframes : 0));
}
constexpr size_t kRecordAlignment = 32;  // the checksum's word: see ChecksumRun

void PutRecord(Writer& w, const IndexedPacket& p) {
  char r[kRecord] = {};  // the padding too: the checksum reads every byte
  std::memcpy(r + offsetof(IndexedPacket, pts), &p.pts, 8);
  std::memcpy(r + offsetof(IndexedPacket, dts), &p.dts, 8);
  std::memcpy(r + offsetof(IndexedPacket, pos), &p.pos, 8);
  std::memcpy(r + offsetof(IndexedPacket, duration), &p.duration, 8);
  std::memcpy(r + offsetof(IndexedPacket, size), &p.size, 4);
  std::memcpy(r + offsetof(IndexedPacket, slot), &p.slot, 4);
  std::memcpy(r + offsetof(IndexedPacket, palette), &p.palette, 4);
  r[offsetof(IndexedPacket, key)] = p.key ? 1 : 0;
  r[offsetof(IndexedPacket, closedGop)] = p.closedGop ? 1 : 0;
  w.bytes().append(r, kRecord);
}

// The last 16 bytes of a record (size, slot, palette, the two flags and two zero bytes) as
// four words, and the bounds each must keep, so that a record is checked with a few vector
// operations on bytes the checksum has just loaded: before any is read as an IndexedPacket
// (a bool must be 0 or 1 to be one), and without a second pass over a long index.
using Words = uint32_t __attribute__((vector_size(16)));
static_assert(offsetof(IndexedPacket, size) == kRecord - 16);

class RecordBounds {
 public:
  RecordBounds(uint32_t slots, uint32_t palettes)
      // size - 1 below 2^31 - 1, slot + 1 and palette + 1 up to their counts; the flag bytes 0
      // or 1 and the padding 0, by mask.
      : offset_{0xFFFFFFFFu, 1, 1, 0},
        most_{0x7FFFFFFEu, slots, palettes, 0xFFFFFFFFu},
        mask_{0, 0, 0, 0xFFFFFEFEu} {}
  // Non-zero lanes where `fields` break a bound.
  Words Broken(Words fields) const {
    return reinterpret_cast<Words>((fields + offset_) > most_) | (fields & mask_);
  }

 private:
  Words offset_, most_, mask_;
};

bool RecordSound(const uint8_t* record, const RecordBounds& bounds) {
  Words fields;
  std::memcpy(&fields, record + kRecord - 16, 16);
  const Words broken = bounds.Broken(fields);
  return (broken[0] | broken[1] | broken[2] | broken[3]) == 0;
}

// What the numbering was given besides the packets: an index numbered with other stream facts
// (another demuxer version's reading of the same file) is not this one.
using StoredTraits = std::array<int32_t, 9>;

StoredTraits TraitsKey(const StreamTraits& traits, PacketOrigin origin) {
  return {static_cast<int32_t>(origin),
          static_cast<int32_t>(traits.container),
          static_cast<int32_t>(traits.codec),
          traits.timeBase.num,
          traits.timeBase.den,
          traits.avgFrameRate.num,
          traits.avgFrameRate.den,
          traits.rFrameRate.num,
          traits.rFrameRate.den};
}

void PutTraits(Writer& w, const StreamTraits& traits, PacketOrigin origin) {
  for (int32_t f : TraitsKey(traits, origin)) w.Put(f);
}

// What every file of the cache starts with: its kind and version, and the media file and
// stream it is of, as the media file was.
void WriteHeader(Writer& w, const char (&magic)[8], uint32_t version, const std::string& path,
                 int stream, const Identity& id) {
  w.bytes().append(magic, sizeof magic);
  w.Put(kByteOrderMark);
  w.Put(version);
  w.Put<int32_t>(stream);
  w.PutBytes(path);
  w.Put(id.size);
  w.Put(id.mtimeNs);
  w.Put(id.ctimeNs);
  w.Put(id.headHash);
  w.Put(id.tailHash);
}

// Reads what WriteHeader wrote: false unless it is of `magic` and `version`, of `stream` and of
// the media file at `absolute`; *stored then holds the media file as it was.
bool ReadHeader(Reader& r, const char (&magic)[8], uint32_t version, const std::string& absolute,
                int stream, Identity* stored) {
  char m[8];
  uint32_t order = 0, v = 0;
  int32_t storedStream = -1;
  std::string storedPath;
  for (char& c : m)
    if (!r.Get(&c)) return false;
  return std::memcmp(m, magic, sizeof m) == 0 && r.Get(&order) && order == kByteOrderMark &&
         r.Get(&v) && v == version && r.Get(&storedStream) && storedStream == stream &&
         r.GetBytes(&storedPath, kMaxPathBytes) && storedPath == absolute && r.Get(&stored->size) &&
         r.Get(&stored->mtimeNs) && r.Get(&stored->ctimeNs) && r.Get(&stored->headHash) &&
         r.Get(&stored->tailHash);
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
bool Locate(const std::string& path, int stream, std::string* absolute, std::string* file,
            const char* suffix = "idx") {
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
  std::snprintf(name, sizeof name, "/%016llx-%d.%.4s", static_cast<unsigned long long>(h.Value()),
                stream, suffix);
  *file = folder + name;
  return true;
}

}  // namespace

namespace {

// Adds `pairs` pairs of records at `p` to `sums` as SumWords would (three words a pair),
// checking each record's fields on the way. False when a record breaks `bounds`. Not inlined,
// for the registers (see SumWords).
__attribute__((noinline)) bool SumRecords(const uint8_t* p, size_t pairs,
                                          const RecordBounds& bounds, Sums* sums) {
  Half a0 = sums->a[0], a1 = sums->a[1], b0 = sums->b[0], b1 = sums->b[1];
  Words broken = {};
  for (size_t pair = 0; pair < pairs; ++pair, p += 2 * kRecord) {
    // Six halves by name, not an array: an array went through the stack.
    Half w0, w1, w2, w3, w4, w5;
    std::memcpy(&w0, p, 16);
    std::memcpy(&w1, p + 16, 16);
    std::memcpy(&w2, p + 32, 16);
    std::memcpy(&w3, p + 48, 16);
    std::memcpy(&w4, p + 64, 16);
    std::memcpy(&w5, p + 80, 16);
    a0 += w0;
    a1 += w1;
    b0 += a0;
    b1 += a1;
    a0 += w2;
    a1 += w3;
    b0 += a0;
    b1 += a1;
    a0 += w4;
    a1 += w5;
    b0 += a0;
    b1 += a1;
    // The fields of the first record are its last 16 bytes (w2), the second's w5.
    broken |=
        bounds.Broken(reinterpret_cast<Words>(w2)) | bounds.Broken(reinterpret_cast<Words>(w5));
  }
  sums->a[0] = a0, sums->a[1] = a1, sums->b[0] = b0, sums->b[1] = b1;
  return (broken[0] | broken[1] | broken[2] | broken[3]) == 0;
}

// The checksum of one buffer (SumWords, the length and a final mix), summed as far as asked at
// a time, so that a load can check the records of an index file on the words it sums.
class ChecksumRun {
 public:
  ChecksumRun(const void* data, size_t size) : p_(static_cast<const uint8_t*>(data)), size_(size) {
    sums_.b[0][0] = size;
  }
  // Sums every whole 32-byte word that starts before `end`.
  void To(size_t end) {
    const size_t last = std::min(size_ / 32, (std::min(end, size_) + 31) / 32);
    if (last <= done_ / 32) return;
    SumWords(p_ + done_, last - done_ / 32, &sums_);
    done_ = last * 32;
  }
  // Sums the records from `at` (where the sum has reached, on a 32-byte word) two at a time,
  // three words each pair, checking each record's fields on the way; an odd last record is
  // left to the caller. False when a record breaks `bounds` (the sum is then of no use).
  bool ToCheckingRecords(size_t at, size_t count, const RecordBounds& bounds) {
    if (at != done_ || at % 32 != 0 || count * kRecord > size_ - at) return false;
    done_ = at + count / 2 * 2 * kRecord;
    return SumRecords(p_ + at, count / 2, bounds, &sums_);
  }
  // The same, the later half summed on a thread of its own (from zero sums, then added in:
  // a sum of words starting from (a, b) is a + a', b + b' + n a after n words). For the
  // megabytes of a long film's index, where the sum is what a load waits for.
  bool ToCheckingRecordsAside(size_t at, size_t count, const RecordBounds& bounds) {
    if (at != done_ || at % 32 != 0 || count * kRecord > size_ - at) return false;
    const size_t pairs = count / 2, head = pairs / 2;
    Sums tail;
    tail.a[0] = tail.a[1] = Half{};
    std::future<bool> tailSound;
    try {
      tailSound = std::async(std::launch::async, [&] {
        return SumRecords(p_ + at + head * 2 * kRecord, pairs - head, bounds, &tail);
      });
    } catch (const std::exception&) {  // no thread: all on this one
      return ToCheckingRecords(at, count, bounds);
    }
    const bool headSound = SumRecords(p_ + at, head, bounds, &sums_);
    const bool tailWasSound = tailSound.get();
    const uint64_t words = (pairs - head) * (2 * kRecord / 32);
    for (int k = 0; k < 2; ++k) {
      sums_.b[k] += tail.b[k] + sums_.a[k] * words;
      sums_.a[k] += tail.a[k];
    }
    done_ = at + pairs * 2 * kRecord;
    return headSound && tailWasSound;
  }
  uint64_t Value() {
    To(size_);
    return SumsValue(sums_, p_ + done_, size_ - done_);
  }

 private:
  const uint8_t* p_;
  size_t size_, done_ = 0;
  Sums sums_;
};

}  // namespace

uint64_t Checksum(const void* data, size_t size) {
  return ChecksumRun(data, size).Value();
}

std::string IndexFilePath(const std::string& path, int stream) {
  std::string absolute, file;
  return Locate(path, stream, &absolute, &file) ? file : std::string();
}

std::string Serialize(const std::string& path, int stream, const StreamTraits& traits,
                      const FrameIndex& index, PacketOrigin origin) {
  Identity id;
  std::string absolute, file;
  if (index.frameCount() == 0 || !Locate(path, stream, &absolute, &file) || !Identify(path, &id))
    return {};
  const FrameIndex::Layout l = index.Laid();
  Writer w;
  WriteHeader(w, kMagic, kVersion, absolute, stream, id);
  PutTraits(w, traits, origin);
  w.Put<int32_t>(static_cast<int32_t>(l.identity));
  w.Put(l.positionOrder);
  w.Put(l.dtsOrder);
  w.Put(l.ptsOrder);
  w.Put<uint8_t>(l.ptsAllKnown ? 1 : 0);
  w.Put<uint8_t>(CountingFlags(l));
  w.Put(l.slotCount);
  w.Put(l.avgTimePerFrame);
  w.Put(l.duration);
  w.Put(l.zeroTimestamp);
  w.Put<int32_t>(l.timeBase.num);
  w.Put<int32_t>(l.timeBase.den);
  for (size_t n : {l.packets.size(), l.slotPictures.size(), l.keyframes.size(), l.positioned.size(),
                   l.palettes.size(), l.dataRanges.size()})
    w.Put<uint64_t>(n);
  w.Align(8);
  w.PutArray(l.slotPictures.stored());
  w.PutArray(l.keyframes.stored());
  w.PutArray(l.positioned);
  w.Align(kRecordAlignment);
  // The packets last but for the palettes and data ranges (none in a program stream).
  for (const IndexedPacket& p : l.packets) PutRecord(w, p);
  w.PutArray(l.palettes);
  w.PutArray(l.dataRanges);
  w.Put(Checksum(w.bytes().data(), w.bytes().size()));
  return std::move(w.bytes());
}

namespace {

// Writes `bytes` as the file `target` of the cache folder: a temporary file renamed over it.
bool WriteWhole(const std::string& target, const std::string& bytes) {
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
  KeepCacheFolderWithin(Folder(), target, bytes.size());
  return true;
}

// Facts files: their own magic and version beside the index files'.
constexpr char kFactsMagic[8] = {'V', 'K', 'F', 'A', 'C', 'T', '\r', '\n'};
constexpr uint32_t kFactsVersion = 1;
constexpr uint32_t kMaxFacts = 64;

}  // namespace

bool Store(const std::string& path, int stream, const std::string& bytes) {
  return WriteWhole(IndexFilePath(path, stream), bytes);
}

bool StoreFacts(const std::string& path, int stream, const char* kind,
                const std::vector<int64_t>& facts) {
  Identity id;
  std::string absolute, file;
  if (std::strlen(kind) != 4 || facts.empty() || facts.size() > kMaxFacts ||
      !Locate(path, stream, &absolute, &file, kind) || !Identify(path, &id))
    return false;
  Writer w;
  WriteHeader(w, kFactsMagic, kFactsVersion, absolute, stream, id);
  w.Put<uint32_t>(static_cast<uint32_t>(facts.size()));
  for (int64_t f : facts) w.Put(f);
  w.Put(Checksum(w.bytes().data(), w.bytes().size()));
  return WriteWhole(file, w.bytes());
}

bool LoadFacts(const std::string& path, int stream, const char* kind, size_t count,
               std::vector<int64_t>* facts) {
  std::string absolute, file;
  if (std::strlen(kind) != 4 || count == 0 || count > kMaxFacts ||
      !Locate(path, stream, &absolute, &file, kind))
    return false;
  std::string bytes;
  {
    Fd fd(open(file.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 8 ||
        st.st_size > static_cast<off_t>(kMaxPathBytes + 1024))
      return false;
    bytes.resize(static_cast<size_t>(st.st_size));
    if (!ReadAt(fd.get(), 0, reinterpret_cast<uint8_t*>(bytes.data()), bytes.size())) return false;
  }
  uint64_t stored = 0;
  std::memcpy(&stored, bytes.data() + bytes.size() - 8, 8);
  if (stored != Checksum(bytes.data(), bytes.size() - 8)) return false;
  Reader r(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size() - 8);
  uint32_t n = 0;
  Identity storedId, now;
  if (!ReadHeader(r, kFactsMagic, kFactsVersion, absolute, stream, &storedId) || !r.Get(&n) ||
      n != count || r.left() != count * 8)
    return false;
  if (!Identify(path, &now) || !(now == storedId)) return false;
  facts->assign(count, 0);
  for (int64_t& f : *facts) r.Get(&f);
  NoteCacheFileUsed(file);
  return true;
}

namespace {

// The index in the index file of `stream` of `path`, when that file matches the media file as
// it is now and its tables fit together; `key` then holds the traits it was numbered with,
// `indexFile` its path. With `expected`, a file of other traits is refused before its costly
// checks. With `stop` (a load begun ahead), the media file is identified on a thread of its own
// meanwhile, and the checks end early (false) once it is set.
bool CheckIndexFile(const std::string& path, int stream, const StoredTraits* expected,
                    const std::atomic<bool>* stop, StoredTraits* key, FrameIndex* index,
                    std::string* indexFile) {
  std::string absolute, file;
  if (!Locate(path, stream, &absolute, &file)) return false;
  // The media file's two megabytes and the index file's checksum are the two long reads: side
  // by side, a load begun ahead is done before most opens ask for it.
  std::future<std::pair<bool, Identity>> identified;
  if (stop) {
    try {
      identified = std::async(std::launch::async, [path] {
        Identity id;
        const bool ok = Identify(path, &id);
        return std::pair{ok, id};
      });
    } catch (const std::exception&) {  // no thread: identified in turn below
    }
  }
  // Mapped, and the index then reads its tables in place: a long file's index is megabytes,
  // and a copy of it into the process cost as much as the rest of the open. The index keeps
  // the mapping. Index files are only ever replaced by a rename, never cut in place, so a
  // mapped one keeps its pages.
  auto mapped = std::make_shared<MappedFile>();
  {
    Fd fd(open(file.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const uint64_t most = (kRecord + 12) * kMaxIndexedPackets + AVPALETTE_SIZE * kMaxPalettes +
                          16 * kMaxRanges + kMaxPathBytes + 1024;
    if (st.st_size < 8 || static_cast<uint64_t>(st.st_size) > most) return false;
    if (!mapped->Map(fd.get(), static_cast<size_t>(st.st_size))) return false;
  }
  const std::span<const uint8_t> bytes = mapped->bytes();
  // The checksum covers everything before it: a cut or damaged file fails. It is summed
  // stretch by stretch along the checks of the records, and nothing is used unless it
  // matches; until then every count is bounded by the file's size and nothing is read
  // outside it.
  ChecksumRun sum(bytes.data(), bytes.size() - 8);

  Reader r(bytes.data(), bytes.size() - 8);
  Identity storedId, now;
  if (!ReadHeader(r, kMagic, kVersion, absolute, stream, &storedId)) return false;
  StoredTraits storedTraits;
  for (int32_t& f : storedTraits)
    if (!r.Get(&f)) return false;
  if (expected && storedTraits != *expected) return false;
  if (stop && stop->load(std::memory_order_relaxed)) return false;
  if (!identified.valid() && (!Identify(path, &now) || !(now == storedId))) return false;

  FrameIndex::Layout l;
  int32_t identity = 0, tbNum = 0, tbDen = 0;
  uint8_t ptsAllKnown = 0, counting = 0;
  uint64_t n[6] = {};  // packets, slot pictures, keyframes, positioned, palettes, ranges
  if (!r.Get(&identity) || !r.Get(&l.positionOrder) || !r.Get(&l.dtsOrder) || !r.Get(&l.ptsOrder) ||
      !r.Get(&ptsAllKnown) || !r.Get(&counting) || !r.Get(&l.slotCount) ||
      !r.Get(&l.avgTimePerFrame) || !r.Get(&l.duration) || !r.Get(&l.zeroTimestamp) ||
      !r.Get(&tbNum) || !r.Get(&tbDen))
    return false;
  for (uint64_t& count : n)
    if (!r.Get(&count)) return false;
  const uint64_t packets = n[0];
  if (packets > kMaxIndexedPackets || n[1] > kMaxIndexedPackets || n[2] > packets ||
      n[3] > packets || n[4] > kMaxPalettes || n[5] > kMaxRanges || ptsAllKnown > 1 ||
      (counting & ~(kCountingSlots | kCountingKeyframes)) != 0 ||
      (identity != static_cast<int32_t>(FrameIdentity::ByPacket) &&
       identity != static_cast<int32_t>(FrameIdentity::ByCount)) ||
      l.slotCount > kMaxIndexedPackets || !r.Align(bytes.data(), 8))
    return false;
  // A counting table is only its count: none of its numbers are in the file.
  const uint64_t slotsKept = (counting & kCountingSlots) ? 0 : n[1];
  const uint64_t keysKept = (counting & kCountingKeyframes) ? 0 : n[2];
  const uint64_t ints = (slotsKept + keysKept + n[3]) * 4;
  const uint64_t intsEnd = static_cast<uint64_t>(r.here() - bytes.data()) + ints;
  const uint64_t intPad = (kRecordAlignment - intsEnd % kRecordAlignment) % kRecordAlignment;
  if (r.left() != ints + intPad + packets * kRecord + n[4] * AVPALETTE_SIZE + n[5] * 16)
    return false;
  l.identity = static_cast<FrameIdentity>(identity);
  l.ptsAllKnown = ptsAllKnown != 0;
  l.timeBase = AVRational{tbNum, tbDen};
  // Aligned to 8 from the page-aligned mapping: every array below may be read in place.
  const auto* intsAt = reinterpret_cast<const int32_t*>(r.here());
  auto table = [](bool isCounting, const int32_t* at, uint64_t count) {
    return isCounting ? PacketNumbers::Counting(static_cast<size_t>(count))
                      : PacketNumbers(std::span<const int32_t>(at, static_cast<size_t>(count)));
  };
  l.slotPictures = table(counting & kCountingSlots, intsAt, n[1]);
  l.keyframes = table(counting & kCountingKeyframes, intsAt + slotsKept, n[2]);
  l.positioned = {intsAt + slotsKept + keysKept, static_cast<size_t>(n[3])};
  r.Skip(static_cast<size_t>(ints + intPad));

  const uint8_t* records = r.here();
  const size_t recordsAt = static_cast<size_t>(records - bytes.data());
  const RecordBounds bounds(static_cast<uint32_t>(l.slotCount), static_cast<uint32_t>(n[4]));
  if (stop && stop->load(std::memory_order_relaxed)) return false;
  sum.To(recordsAt);
  // Beside the rest of an open (a load begun ahead), a long film's records are summed in two
  // halves at once.
  const bool aside = stop && packets >= kRecordsSummedAside;
  if (!(aside ? sum.ToCheckingRecordsAside(recordsAt, static_cast<size_t>(packets), bounds)
              : sum.ToCheckingRecords(recordsAt, static_cast<size_t>(packets), bounds)) ||
      (packets % 2 != 0 && !RecordSound(records + (packets - 1) * kRecord, bounds)))
    return false;
  r.Skip(static_cast<size_t>(packets) * kRecord);
  l.packets = {reinterpret_cast<const IndexedPacket*>(records), static_cast<size_t>(packets)};
  l.palettes = {reinterpret_cast<const Palette*>(r.here()), static_cast<size_t>(n[4])};
  r.Skip(static_cast<size_t>(n[4]) * AVPALETTE_SIZE);
  l.dataRanges = {reinterpret_cast<const std::pair<int64_t, int64_t>*>(r.here()),
                  static_cast<size_t>(n[5])};
  for (const auto& range : l.dataRanges)
    if (range.first < 0 || range.second < range.first) return false;
  uint64_t stored = 0;
  std::memcpy(&stored, bytes.data() + bytes.size() - 8, 8);
  if (stored != sum.Value()) return false;
  if (identified.valid()) {
    const auto [ok, id] = identified.get();
    if (!ok || !(id == storedId)) return false;
  }
  if (!FrameIndex::FromLayout(l, std::move(mapped), index)) return false;
  *key = storedTraits;
  *indexFile = std::move(file);
  return true;
}

}  // namespace

namespace {

// Loads begun ahead, waiting for the Load that takes them.
struct LoadAheadEntry {
  std::string path;
  int stream = -1;
  FileVersion version;
  int64_t startedNs = 0;
  std::unique_ptr<PendingLoad> load;
};

class LoadsAhead {
 public:
  void Add(LoadAheadEntry entry) {
    std::unique_ptr<PendingLoad> dropped;  // stopped and waited for outside the lock
    std::lock_guard<std::mutex> lock(mutex_);
    if (entries_.size() >= kMaxLoadsAhead) {
      dropped = std::move(entries_.front().load);
      entries_.erase(entries_.begin());
    }
    entries_.push_back(std::move(entry));
  }
  // The entry for `path` and `stream`, removed; an empty one when there is none.
  LoadAheadEntry Take(const std::string& path, int stream) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it)
      if (it->stream == stream && it->path == path) {
        LoadAheadEntry entry = std::move(*it);
        entries_.erase(it);
        return entry;
      }
    return {};
  }
  bool Has(const std::string& path, int stream) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& e : entries_)
      if (e.stream == stream && e.path == path) return true;
    return false;
  }
  std::vector<LoadAheadEntry> TakeAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::move(entries_);
  }

 private:
  std::mutex mutex_;
  std::vector<LoadAheadEntry> entries_;
};

// Never destroyed: a check may still run on its thread while the process ends.
LoadsAhead& TheLoadsAhead() {
  static LoadsAhead* loads = new LoadsAhead;
  return *loads;
}

int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void LoadAhead(const std::string& path, int stream) {
  LoadAheadEntry entry;
  if (TheLoadsAhead().Has(path, stream) || !FileVersionOf(path, &entry.version)) return;
  entry.load = PendingLoad::Start(path, stream);
  if (!entry.load) return;
  entry.path = path;
  entry.stream = stream;
  entry.startedNs = SteadyNs();
  TheLoadsAhead().Add(std::move(entry));
}

void ForgetLoadsAhead() {
  TheLoadsAhead().TakeAll();
}

int64_t SetAheadMinBytes(int64_t bytes) {
  return aheadMinBytes.exchange(bytes);
}

bool Load(const std::string& path, int stream, const StreamTraits& traits, FrameIndex* index,
          PacketOrigin origin) {
  if (LoadAheadEntry ahead = TheLoadsAhead().Take(path, stream); ahead.load) {
    FileVersion now;
    if (SteadyNs() - ahead.startedNs <= kAheadLifetimeNs && FileVersionOf(path, &now) &&
        now == ahead.version)
      return ahead.load->Finish(traits, index, origin);
  }
  const StoredTraits expected = TraitsKey(traits, origin);
  StoredTraits key;
  std::string file;
  if (!CheckIndexFile(path, stream, &expected, nullptr, &key, index, &file)) return false;
  NoteCacheFileUsed(file);  // in use: the last a full cache folder gives up
  return true;
}

std::unique_ptr<PendingLoad> PendingLoad::Start(const std::string& path, int stream) {
  // Only where there is much to check: a short file's index loads in less time than a thread
  // takes to start.
  std::string absolute, file;
  struct stat st {};
  if (!Locate(path, stream, &absolute, &file) || stat(file.c_str(), &st) != 0 ||
      !S_ISREG(st.st_mode) || st.st_size < aheadMinBytes.load(std::memory_order_relaxed))
    return nullptr;
  std::unique_ptr<PendingLoad> pending(new (std::nothrow) PendingLoad);
  if (!pending) return nullptr;
  try {
    auto stop = std::make_shared<std::atomic<bool>>(false);
    pending->checked_ = std::async(std::launch::async, [path, stream, stop] {
      Checked checked;
      checked.ok = CheckIndexFile(path, stream, nullptr, stop.get(), &checked.traits,
                                  &checked.index, &checked.file);
      return checked;
    });
    pending->stop_ = std::move(stop);
  } catch (const std::exception&) {  // no thread or no memory: the caller loads as it goes
    return nullptr;
  }
  return pending;
}

PendingLoad::~PendingLoad() {
  if (!checked_.valid()) return;
  stop_->store(true, std::memory_order_relaxed);
  checked_.wait();
}

bool PendingLoad::Finish(const StreamTraits& traits, FrameIndex* index, PacketOrigin origin) {
  if (!checked_.valid()) return false;
  Checked checked = checked_.get();
  if (!checked.ok || checked.traits != TraitsKey(traits, origin)) return false;
  *index = std::move(checked.index);
  NoteCacheFileUsed(checked.file);  // taken, so in use (a check nobody takes marks nothing)
  return true;
}

}  // namespace vkp::engine::disk_index
