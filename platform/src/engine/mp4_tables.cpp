#include "engine/mp4_tables.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>

namespace vkp::engine {

namespace {

// Bound on the movie header read whole: the tables of a film of many hours.
constexpr uint64_t kMaxMoovBytes = uint64_t{256} << 20;
constexpr uint32_t kMaxSamples = 4'000'000;
constexpr int kMaxBoxes = 100000;

uint32_t Be32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}
uint64_t Be64(const uint8_t* p) {
  return (static_cast<uint64_t>(Be32(p)) << 32) | Be32(p + 4);
}

struct Box {
  char type[4];
  const uint8_t* body;
  uint64_t size;  // of the body
};

enum class Look { Found, Absent, Damaged };

// The box at `pos` of [data, data + size) into *box, and where the next one starts: Found,
// Absent when fewer than 8 bytes are left, Damaged when the box does not fit.
Look BoxAt(const uint8_t* data, uint64_t size, uint64_t pos, Box* box, uint64_t* next) {
  if (pos + 8 > size) return Look::Absent;
  uint64_t boxSize = Be32(data + pos), header = 8;
  if (boxSize == 1) {
    if (pos + 16 > size) return Look::Damaged;
    boxSize = Be64(data + pos + 8);
    header = 16;
  } else if (boxSize == 0) {
    boxSize = size - pos;
  }
  if (boxSize < header || boxSize > size - pos) return Look::Damaged;
  std::memcpy(box->type, data + pos + 4, 4);
  box->body = data + pos + header;
  box->size = boxSize - header;
  *next = pos + boxSize;
  return Look::Found;
}

// The boxes in [data, data + size), in order; false when one does not fit. QuickTime writers
// may end a list of boxes with a 32-bit zero, which BoxAt leaves as too short for a box.
bool Children(const uint8_t* data, uint64_t size, std::vector<Box>* boxes) {
  boxes->clear();
  uint64_t pos = 0;
  for (;;) {
    Box box;
    const Look look = BoxAt(data, size, pos, &box, &pos);
    if (look == Look::Absent) return true;
    if (look == Look::Damaged || boxes->size() >= static_cast<size_t>(kMaxBoxes)) return false;
    boxes->push_back(box);
  }
}

const Box* Find(const std::vector<Box>& boxes, const char* type) {
  for (const Box& box : boxes)
    if (std::memcmp(box.type, type, 4) == 0) return &box;
  return nullptr;
}

class File {
 public:
  explicit File(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~File() {
    if (fd_ >= 0) close(fd_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  bool Read(uint64_t pos, uint8_t* out, size_t n) const {
    while (n > 0) {
      ssize_t got = pread(fd_, out, n, static_cast<off_t>(pos));
      if (got <= 0) return false;
      out += got;
      pos += static_cast<uint64_t>(got);
      n -= static_cast<size_t>(got);
    }
    return true;
  }
  uint64_t Size() const {
    struct stat st {};
    return fd_ >= 0 && fstat(fd_, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  }

 private:
  int fd_;
};

// Walks the top-level boxes of `file` from byte `pos` to the first of `type`: Found with where
// its body lies, Absent at the end of the file, Damaged when a box does not fit.
enum class TopLook { Found, Absent, Damaged };
TopLook LocateTopBox(const File& file, uint64_t pos, const char* type, uint64_t* at,
                     uint64_t* bytes) {
  const uint64_t fileSize = file.Size();
  for (int n = 0; n < kMaxBoxes; ++n) {
    if (pos + 8 > fileSize) return TopLook::Absent;
    uint8_t head[16];
    if (!file.Read(pos, head, 8)) return TopLook::Damaged;
    uint64_t size = Be32(head), header = 8;
    if (size == 1) {
      if (!file.Read(pos, head, 16)) return TopLook::Damaged;
      size = Be64(head + 8);
      header = 16;
    } else if (size == 0) {
      size = fileSize - pos;
    }
    if (size < header || size > fileSize - pos) return TopLook::Damaged;
    if (std::memcmp(head + 4, type, 4) == 0) {
      *at = pos + header;
      *bytes = size - header;
      return TopLook::Found;
    }
    pos += size;
  }
  return TopLook::Damaged;
}

// Where the body of the top-level 'moov' box of `file` lies.
bool LocateMoov(const File& file, uint64_t* at, uint64_t* bytes) {
  return LocateTopBox(file, 0, "moov", at, bytes) == TopLook::Found && *bytes <= kMaxMoovBytes;
}

// The body of the top-level 'moov' box.
bool ReadMoov(const std::string& path, BigArray<uint8_t>* moov) {
  File file(path);
  uint64_t at = 0, bytes = 0;
  if (!LocateMoov(file, &at, &bytes)) return false;
  moov->resize(static_cast<size_t>(bytes));
  return file.Read(at, moov->data(), moov->size());
}

// The first child box of `type` in [data, data + size), walking the boxes without keeping
// them. Damaged when a box before it (or any, when there is none) does not fit.
Look FindChild(const uint8_t* data, uint64_t size, const char* type, Box* found) {
  uint64_t pos = 0;
  for (int n = 0; n < kMaxBoxes; ++n) {
    Box box;
    const Look look = BoxAt(data, size, pos, &box, &pos);
    if (look != Look::Found) return look;
    if (std::memcmp(box.type, type, 4) == 0) {
      *found = box;
      return Look::Found;
    }
  }
  return size - pos < 8 ? Look::Absent : Look::Damaged;
}

// Follows `path` (box types, outermost first) down from [data, data + size).
bool FindPath(const uint8_t* data, uint64_t size, std::initializer_list<const char*> path,
              Box* found) {
  Box box{{}, data, size};
  for (const char* type : path)
    if (FindChild(box.body, box.size, type, &box) != Look::Found) return false;
  *found = box;
  return true;
}

// Edits that map media (an empty edit, media time -1, only delays the track).
bool AtMostOneMediaEdit(const Box* edts) {
  if (!edts) return true;
  std::vector<Box> boxes;
  if (!Children(edts->body, edts->size, &boxes)) return false;
  const Box* elst = Find(boxes, "elst");
  if (!elst) return true;
  if (elst->size < 8) return false;
  const int version = elst->body[0];
  const uint64_t count = Be32(elst->body + 4), entry = version == 1 ? 20 : 12;
  if (count > (elst->size - 8) / entry) return false;
  int media = 0;
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t* e = elst->body + 8 + i * entry;
    const int64_t mediaTime =
        version == 1 ? static_cast<int64_t>(Be64(e + 8)) : static_cast<int32_t>(Be32(e + 4));
    if (mediaTime != -1) ++media;
  }
  return media <= 1;
}

// The timescale of an 'mvhd' or 'mdhd' box (0 when it is too short).
uint32_t Timescale(const Box* box) {
  if (!box || box->size < 24) return 0;
  const uint64_t at = box->body[0] == 1 ? 20 : 12;
  return at + 4 <= box->size ? Be32(box->body + at) : 0;
}

// Whether the track `trak` (a movie of timescale `movieScale`) has no edit, or one that maps
// its media from the first sample shown to past the end of the last at normal rate: the
// demuxer then drops or hides no sample, and its two ways of reading edits agree.
bool EditOnlyShifts(const Box& trak, uint32_t movieScale) {
  Box found[8];
  const Box* elst = &found[0];
  Box edts;
  const Look hasEdits = FindChild(trak.body, trak.size, "edts", &edts);
  if (hasEdits == Look::Damaged) return false;
  if (hasEdits == Look::Absent) return true;
  const Look hasList = FindChild(edts.body, edts.size, "elst", &found[0]);
  if (hasList != Look::Found) return hasList == Look::Absent;
  if (elst->size < 8) return false;
  const int version = elst->body[0];
  const uint64_t count = Be32(elst->body + 4), entry = version == 1 ? 20 : 12;
  if (count > (elst->size - 8) / entry) return false;
  if (count == 0) return true;
  if (count != 1) return false;
  const uint8_t* e = elst->body + 8;
  const uint64_t editDuration = version == 1 ? Be64(e) : Be32(e);
  const int64_t mediaTime =
      version == 1 ? static_cast<int64_t>(Be64(e + 8)) : static_cast<int32_t>(Be32(e + 4));
  if (mediaTime < 0 || Be32(e + (version == 1 ? 16 : 8)) != 0x00010000u) return false;

  Box& mdia = found[1];
  Box& stbl = found[2];
  const Box* stsz = &found[3];
  const Box* stts = &found[4];
  auto has = [](const Box& in, const char* type, Box* out) {
    return FindChild(in.body, in.size, type, out) == Look::Found;
  };
  const bool tables = has(trak, "mdia", &mdia) &&
                      FindPath(mdia.body, mdia.size, {"minf", "stbl"}, &stbl) &&
                      (has(stbl, "stsz", &found[3]) || has(stbl, "stz2", &found[3])) &&
                      has(stbl, "stts", &found[4]) && has(mdia, "mdhd", &found[5]);
  if (!tables || stsz->size < 12 || stts->size < 8) return false;
  const uint32_t mediaScale = Timescale(&found[5]);
  if (mediaScale == 0 || movieScale == 0) return false;
  const uint64_t samples = Be32(stsz->body + 8);
  if (samples == 0) return true;  // nothing to drop
  if (samples > kMaxSamples) return false;
  const uint64_t sttsEntries = Be32(stts->body + 4);
  if (sttsEntries > (stts->size - 8) / 8) return false;
  const Look hasOffsets = FindChild(stbl.body, stbl.size, "ctts", &found[6]);
  if (hasOffsets == Look::Damaged) return false;
  const Box* ctts = hasOffsets == Look::Found ? &found[6] : nullptr;
  uint64_t cttsEntries = 0;
  if (ctts) {
    if (ctts->size < 8) return false;
    cttsEntries = Be32(ctts->body + 4);
    if (cttsEntries > (ctts->size - 8) / 8) return false;
  }
  // The earliest presentation time and the latest end, walking both run tables together.
  int64_t first = INT64_MAX, last = INT64_MIN, dts = 0;
  uint64_t sample = 0, c = 0;
  uint32_t cttsLeft = 0;
  int64_t offset = 0;
  for (uint64_t i = 0; i < sttsEntries; ++i) {
    const uint32_t n = Be32(stts->body + 8 + i * 8), delta = Be32(stts->body + 12 + i * 8);
    if (n > samples - sample || delta > 0x7fffffffu) return false;
    for (uint32_t k = 0; k < n; ++k, ++sample, dts += delta) {
      if (ctts) {
        while (cttsLeft == 0) {
          if (c == cttsEntries) return false;
          cttsLeft = Be32(ctts->body + 8 + c * 8);
          // A negative offset makes the demuxer shift decode times as well.
          offset = static_cast<int32_t>(Be32(ctts->body + 12 + c * 8));
          if (offset < 0) return false;
          ++c;
        }
        --cttsLeft;
      }
      first = std::min(first, dts + offset);
      last = std::max(last, dts + offset + delta);
    }
  }
  if (sample != samples || cttsLeft != 0) return false;
  for (; c < cttsEntries; ++c)
    if (Be32(ctts->body + 8 + c * 8) != 0)
      return false;  // offsets of samples the track does not have
  // The edit's length in the media's timescale, rounded as the demuxer rounds it.
  const unsigned __int128 scaled =
      (static_cast<unsigned __int128>(editDuration) * mediaScale + movieScale / 2) / movieScale;
  return first == mediaTime && scaled >= static_cast<unsigned __int128>(last - mediaTime);
}

// Top-level box types an MP4/MOV file starts with.
bool StartsLikeMp4(const File& file) {
  uint8_t head[8];
  if (!file.Read(0, head, sizeof head)) return false;
  for (const char* type : {"ftyp", "moov", "mdat", "free", "skip", "wide", "pnot"})
    if (std::memcmp(head + 4, type, 4) == 0) return true;
  return false;
}

}  // namespace

bool Mp4EditsOnlyShift(const std::string& path, uint64_t minHeaderBytes) {
  File file(path);
  uint64_t at = 0, bytes = 0;
  if (!StartsLikeMp4(file) || !LocateMoov(file, &at, &bytes) || bytes < minHeaderBytes)
    return false;
  BigArray<uint8_t> header(static_cast<size_t>(bytes));
  const uint8_t* moov = header.data();
  if (!file.Read(at, header.data(), header.size())) return false;
  // Fragments (announced or not), a compressed header: tracks this walk does not see.
  uint64_t fragmentAt = 0, fragmentBytes = 0;
  if (LocateTopBox(file, at + bytes, "moof", &fragmentAt, &fragmentBytes) != TopLook::Absent)
    return false;
  Box box;
  if (FindChild(moov, bytes, "mvex", &box) != Look::Absent ||
      FindChild(moov, bytes, "cmov", &box) != Look::Absent ||
      FindChild(moov, bytes, "mvhd", &box) != Look::Found)
    return false;
  const uint32_t movieScale = Timescale(&box);
  // Every track, walking the boxes as FindChild does.
  uint64_t pos = 0;
  for (int n = 0; n < kMaxBoxes; ++n) {
    if (bytes - pos < 8) return n > 0;
    Box trak;
    const Look next = FindChild(moov + pos, bytes - pos, "trak", &trak);
    if (next != Look::Found) return next == Look::Absent && n > 0;
    if (!EditOnlyShifts(trak, movieScale)) return false;
    pos = static_cast<uint64_t>(trak.body + trak.size - moov);
  }
  return false;
}

bool Mp4CompositionOffsets(const std::string& path, int trackId, BigArray<int64_t>* offsets) {
  offsets->clear();
  BigArray<uint8_t> moov;
  if (!ReadMoov(path, &moov)) return false;
  std::vector<Box> top, trak, mdia, minf, stbl;
  if (!Children(moov.data(), moov.size(), &top)) return false;
  for (const Box& t : top) {
    if (std::memcmp(t.type, "trak", 4) != 0 || !Children(t.body, t.size, &trak)) continue;
    const Box* tkhd = Find(trak, "tkhd");
    if (!tkhd || tkhd->size < 24) continue;
    const uint32_t id = Be32(tkhd->body + (tkhd->body[0] == 1 ? 20 : 12));
    if (static_cast<int>(id) != trackId) continue;
    const Box* box = Find(trak, "mdia");
    if (!AtMostOneMediaEdit(Find(trak, "edts")) || !box || !Children(box->body, box->size, &mdia))
      return false;
    box = Find(mdia, "minf");
    if (!box || !Children(box->body, box->size, &minf)) return false;
    box = Find(minf, "stbl");
    if (!box || !Children(box->body, box->size, &stbl)) return false;
    const Box* stsd = Find(stbl, "stsd");
    if (!stsd || stsd->size < 8 || Be32(stsd->body + 4) != 1) return false;
    const Box* stsz = Find(stbl, "stsz");
    if (!stsz) stsz = Find(stbl, "stz2");
    if (!stsz || stsz->size < 12) return false;
    const uint32_t samples = Be32(stsz->body + 8);
    if (samples == 0 || samples > kMaxSamples) return false;
    offsets->assign(samples, 0);
    const Box* ctts = Find(stbl, "ctts");
    if (!ctts) return true;
    if (ctts->size < 8) return false;
    const uint64_t entries = Be32(ctts->body + 4);
    if (entries > (ctts->size - 8) / 8) return false;
    uint64_t sample = 0;
    for (uint64_t i = 0; i < entries; ++i) {
      const uint32_t count = Be32(ctts->body + 8 + i * 8);
      // Signed in either version, as writers use it.
      const int32_t offset = static_cast<int32_t>(Be32(ctts->body + 12 + i * 8));
      if (count > samples - sample) return false;
      for (uint32_t k = 0; k < count; ++k) (*offsets)[sample++] = offset;
    }
    return sample == samples;
  }
  return false;
}

}  // namespace vkp::engine
