#include "engine/avi_index_input.h"

#include <cstring>
#include <new>

#include "engine/container_index.h"

namespace vkp::engine {

namespace {

// Bounds on what the header walk reads: the header list is a few KB in real files.
constexpr uint64_t kMaxHeaderListBytes = uint64_t{1} << 20;
constexpr int kMaxChunks = 4096;

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

bool Is(const uint8_t* p, const char* tag) {
  return std::memcmp(p, tag, 4) == 0;
}

// What the header walk finds: where the index chunks' tags lie, how many index bytes they
// hold, and the place of the first video stream list.
struct IndexChunks {
  std::vector<uint64_t> tags;  // file positions of 'idx1' and 'indx' tags
  uint64_t indexBytes = 0;
  int firstVideo = -1;
};

// The stream lists of the header list `hdrl` (its body, read whole, at file position `at`).
bool WalkHeaderList(const std::vector<uint8_t>& hdrl, uint64_t at, IndexChunks* found) {
  int streams = 0;
  for (size_t pos = 0; pos + 8 <= hdrl.size();) {
    const uint8_t* c = hdrl.data() + pos;
    const uint64_t size = Le32(c + 4);
    if (size > hdrl.size() - pos - 8) return false;
    if (Is(c, "LIST") && size >= 4 && Is(c + 8, "strl")) {
      for (size_t q = pos + 12; q + 8 <= pos + 8 + size;) {
        const uint8_t* s = hdrl.data() + q;
        const uint64_t n = Le32(s + 4);
        if (n > pos + 8 + size - q - 8) return false;
        if (Is(s, "strh") && n >= 4 && Is(s + 8, "vids") && found->firstVideo < 0)
          found->firstVideo = streams;
        if (Is(s, "indx")) {
          // The OpenDML super index: 24 bytes of header, then 16 per standard index chunk
          // (offset, size, duration).
          found->tags.push_back(at + q);
          if (n >= 24) {
            const uint64_t entries = std::min<uint64_t>(Le32(s + 8 + 4), (n - 24) / 16);
            for (uint64_t e = 0; e < entries; ++e)
              found->indexBytes += Le32(s + 8 + 24 + 16 * e + 8);
          }
        }
        q += 8 + n + (n & 1);
      }
      ++streams;
    }
    pos += 8 + size + (size & 1);
  }
  return true;
}

bool FindIndexChunks(const ReadOnlyFile& file, uint64_t fileSize, IndexChunks* found) {
  uint8_t head[12];
  if (!file.Read(0, head, sizeof head) || !Is(head, "RIFF") || !Is(head + 8, "AVI ")) return false;
  const uint64_t riffEnd = std::min<uint64_t>(fileSize, 8 + uint64_t{Le32(head + 4)});
  bool sawHeader = false;
  uint64_t pos = 12;
  for (int n = 0; n < kMaxChunks && pos + 8 <= riffEnd; ++n) {
    uint8_t c[12];
    if (!file.Read(pos, c, std::min<uint64_t>(12, riffEnd - pos))) return false;
    const uint64_t size = Le32(c + 4);
    if (Is(c, "LIST") && size >= 4 && pos + 12 <= riffEnd && Is(c + 8, "hdrl")) {
      if (size > kMaxHeaderListBytes || pos + 8 + size > riffEnd) return false;
      std::vector<uint8_t> hdrl(static_cast<size_t>(size - 4));
      if (!file.Read(pos + 12, hdrl.data(), hdrl.size()) || !WalkHeaderList(hdrl, pos + 12, found))
        return false;
      sawHeader = true;
    } else if (Is(c, "idx1")) {
      found->tags.push_back(pos);
      found->indexBytes += size;
    }
    pos += 8 + size + (size & 1);
  }
  return sawHeader;
}

}  // namespace

std::unique_ptr<AviIndexSource> AviIndexSource::ForFile(const std::string& utf8Path,
                                                        uint64_t minIndexBytes) {
  std::unique_ptr<AviIndexSource> source(new (std::nothrow) AviIndexSource(utf8Path));
  if (!source || !source->file_.IsOpen()) return nullptr;
  source->fileSize_ = source->file_.Size();
  IndexChunks found;
  if (!FindIndexChunks(source->file_, source->fileSize_, &found) || found.firstVideo < 0 ||
      found.indexBytes < minIndexBytes)
    return nullptr;
  for (uint64_t at : found.tags) {
    Patch& patch = source->patches_.emplace_back();
    patch.at = at;
    std::memcpy(patch.bytes, "JUNK", 4);
  }
  source->firstVideo_ = found.firstVideo;
  return source;
}

bool AviIndexSource::ReadsStream(const AVStream* stream) const {
  // Any index of the file that a demuxer with its index made lists each packet as the data of
  // one chunk, at its position and of its size (the tests check it on every codec).
  const AVCodecParameters* par = stream->codecpar;
  return par->codec_type == AVMEDIA_TYPE_VIDEO && par->format != AV_PIX_FMT_PAL8 &&
         !(par->bits_per_coded_sample > 0 && par->bits_per_coded_sample <= 8);
}

}  // namespace vkp::engine
