#include "engine/avi_index_input.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "engine/avi_layout.h"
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
// hold, the place of the first video stream list and what its header says, and where the data
// list and the 'idx1' are.
struct IndexChunks {
  std::vector<uint64_t> tags;  // file positions of 'idx1' and 'indx' tags
  uint64_t indexBytes = 0;
  int firstVideo = -1;
  int streams = 0;
  bool openDml = false;     // an 'indx' in some stream list
  uint32_t videoCodec = 0;  // the first video stream's biCompression
  uint32_t videoSampleSize = 0, videoStart = 0;
  uint64_t movi = 0;                 // file position of the first data list's 'movi'
  uint64_t idx1 = 0, idx1Bytes = 0;  // the first 'idx1's body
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
        if (Is(s, "strh") && n >= 4 && Is(s + 8, "vids") && found->firstVideo < 0) {
          found->firstVideo = streams;
          if (n >= 48) {
            found->videoStart = Le32(s + 8 + 28);
            found->videoSampleSize = Le32(s + 8 + 44);
          } else {
            found->videoSampleSize = UINT32_MAX;  // unknown: not read ourselves
          }
        }
        if (Is(s, "strf") && n >= 20 && found->firstVideo == streams)
          found->videoCodec = Le32(s + 8 + 16);
        if (Is(s, "indx")) {
          found->openDml = true;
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
  found->streams = streams;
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
    } else if (Is(c, "LIST") && size >= 4 && pos + 12 <= riffEnd && Is(c + 8, "movi")) {
      if (found->movi == 0) found->movi = pos + 8;
    } else if (Is(c, "idx1")) {
      found->tags.push_back(pos);
      found->indexBytes += size;
      if (found->idx1 == 0) {
        found->idx1 = pos + 8;
        found->idx1Bytes = std::min<uint64_t>(size, riffEnd - pos - 8);
      }
    }
    pos += 8 + size + (size & 1);
  }
  return sawHeader;
}

// FourCCs of intra-only video that AVI files commonly hold (motion JPEG as cameras and capture
// cards write it, lossless captures): worth reading the index of ourselves on a first open. The
// codec the demuxer finds decides in the end.
bool IntraOnlyTag(uint32_t tag) {
  static constexpr const char* kTags[] = {"MJPG", "mjpg", "AVRn", "dmb1", "HFYU", "FFVH"};
  for (const char* t : kTags)
    if (tag == Le32(reinterpret_cast<const uint8_t*>(t))) return true;
  return false;
}

// An 'idx1' entry: chunk id, flags, offset, size.
constexpr size_t kEntry = 16;
constexpr uint32_t kKeyframeFlag = 0x10;  // AVIIF_KEYFRAME
// Largest chunk the demuxer lists (larger ones it leaves out of its index).
constexpr uint32_t kMaxListedChunk = 0x3FFFFFFF;
// Chunks at each end whose headers are read to check the index against the file, and chunks
// walked at the start of the data list and after the last one listed.
constexpr size_t kCheckedChunks = 8;
constexpr int kMaxChunksWalked = 4096;

// The stream number of a chunk id ('00dc' -> 0), or a number past any stream when it has none.
unsigned StreamOfTag(uint32_t tag) {
  return static_cast<unsigned>((tag & 0xff) - '0') * 10 + ((tag >> 8 & 0xff) - '0');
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
  source->streams_ = found.streams;
  source->movi_ = found.movi;
  source->idx1_ = found.idx1;
  source->idx1Bytes_ = found.idx1Bytes;
  source->ownIndexReadable_ = !found.openDml && found.movi > 0 && found.idx1 > found.movi &&
                              found.idx1Bytes >= 16 && found.videoSampleSize == 0 &&
                              found.videoStart == 0 && IntraOnlyTag(found.videoCodec);
  return source;
}

bool AviIndexSource::ReadsStream(const AVStream* stream) const {
  // Any index of the file that a demuxer with its index made lists each packet as the data of
  // one chunk, at its position and of its size (the tests check it on every codec).
  const AVCodecParameters* par = stream->codecpar;
  return par->codec_type == AVMEDIA_TYPE_VIDEO && par->format != AV_PIX_FMT_PAL8 &&
         !(par->bits_per_coded_sample > 0 && par->bits_per_coded_sample <= 8);
}

// The first chunk of a stream in the data list, where the demuxer takes the index's offsets to
// start: lists ('rec ') are entered, padding and index chunks skipped. 0 when none is found.
uint64_t AviIndexSource::FirstDataChunk() const {
  uint64_t pos = movi_ + 4;
  for (int n = 0; n < kMaxChunksWalked && pos + 8 <= fileSize_; ++n) {
    uint8_t c[8];
    if (!file_.Read(pos, c, sizeof c)) return 0;
    if (Is(c, "LIST")) {
      pos += 12;
      continue;
    }
    if (StreamOfTag(Le32(c)) < static_cast<unsigned>(streams_) && !(c[2] == 'i' && c[3] == 'x'))
      return pos;
    const uint64_t size = Le32(c + 4);
    pos += 8 + size + (size & 1);
  }
  return 0;
}

// Whether the chunk header at `pos` is one of stream `stream` of `size` bytes.
bool AviIndexSource::ChunkIs(uint64_t pos, int stream, uint32_t size) const {
  uint8_t c[8];
  return file_.Read(pos, c, sizeof c) && StreamOfTag(Le32(c)) == static_cast<unsigned>(stream) &&
         Le32(c + 4) == size;
}

bool AviIndexSource::ChunkFits(const IndexedPacket& p, int streamIndex) const {
  return p.pos >= 8 &&
         ChunkIs(static_cast<uint64_t>(p.pos - 8), streamIndex, static_cast<uint32_t>(p.size));
}

// Whether a chunk of `stream` with data follows the one at `pos` in its data list: a packet the
// index does not list.
bool AviIndexSource::MoreChunksAfter(uint64_t pos, int stream,
                                     const std::vector<std::pair<int64_t, int64_t>>& ranges) const {
  uint8_t c[8];
  if (!file_.Read(pos, c, sizeof c)) return true;
  for (int n = 0; n < kMaxChunksWalked; ++n) {
    const uint64_t size = Le32(c + 4);
    pos += Is(c, "LIST") ? 12 : 8 + size + (size & 1);
    const auto at = static_cast<int64_t>(pos);
    if (!InDataRanges(ranges, at) || !InDataRanges(ranges, at + 7)) return false;  // list ends
    if (!file_.Read(pos, c, sizeof c)) return false;
    if (StreamOfTag(Le32(c)) == static_cast<unsigned>(stream) && Le32(c + 4) > 0) return true;
  }
  return true;  // too far to tell
}

bool AviIndexSource::StreamPackets(const AVStream* st, PacketList* list) const {
  // Intra-only video: its index tells every packet there is to know (ContainerPackets' rule).
  const AVCodecDescriptor* desc = avcodec_descriptor_get(st->codecpar->codec_id);
  if (!ownIndexReadable_ || st->index != firstVideo_ || !desc ||
      !(desc->props & AV_CODEC_PROP_INTRA_ONLY) || PacketsTellMore(st, true) || st->nb_frames <= 0)
    return false;
  PacketList out;
  out.dataRanges = AviDataRanges(path_);
  if (out.dataRanges.empty()) return false;
  const size_t entries = static_cast<size_t>(idx1Bytes_ / kEntry);
  // Read in pieces that stay in the cache, not as one buffer of the whole index.
  constexpr size_t kPieceEntries = 4096;
  auto piece = std::make_unique_for_overwrite<uint8_t[]>(kPieceEntries * kEntry);
  const uint64_t firstChunk = FirstDataChunk();
  const auto stream = static_cast<unsigned>(firstVideo_);
  // As the demuxer reads it: offsets from the data list unless the first entry points at the
  // first chunk itself; every entry of a stream (but palette changes) one tick of its time,
  // listed when it has data at a place of its own; no keyframe flagged at all makes the first
  // packet one.
  int64_t offset = 0, dts = 0;
  bool first = true, anyKey = false;
  int64_t lastListed = -1;
  // Whether [from, to] lies in one data list; the list of the packet before is tried first.
  size_t range = 0;
  auto inData = [&ranges = out.dataRanges, &range](int64_t from, int64_t to) {
    if (range >= ranges.size() || from < ranges[range].first || from >= ranges[range].second) {
      for (range = 0; range < ranges.size(); ++range)
        if (from >= ranges[range].first && from < ranges[range].second) break;
      if (range == ranges.size()) return false;
    }
    return to < ranges[range].second;
  };
  out.packets.reserve(static_cast<size_t>(std::min<int64_t>(
      st->nb_frames, static_cast<int64_t>(std::min(entries, kMaxIndexedPackets)))));
  for (size_t i = 0; i < entries; ++i) {
    const size_t inPiece = i % kPieceEntries;
    if (inPiece == 0 &&
        !file_.Read(idx1_ + i * kEntry, piece.get(), std::min(kPieceEntries, entries - i) * kEntry))
      return false;
    const uint8_t* e = piece.get() + inPiece * kEntry;
    const uint32_t tag = Le32(e), flags = Le32(e + 4), len = Le32(e + 12);
    int64_t pos = Le32(e + 8);
    if (StreamOfTag(tag) >= static_cast<unsigned>(streams_)) continue;
    if ((tag >> 16 & 0xff) == 'p' && (tag >> 24 & 0xff) == 'c') continue;
    if (first && firstChunk > 0) {
      if (movi_ + 4 != static_cast<uint64_t>(pos) || static_cast<uint64_t>(pos) + 500 > firstChunk)
        offset = static_cast<int64_t>(firstChunk) - pos;
      first = false;
    }
    pos += offset;
    anyKey |= (flags & kKeyframeFlag) != 0;
    const bool listed = lastListed != pos && len > 0 && len <= kMaxListedChunk;
    if (listed) lastListed = pos;
    if (StreamOfTag(tag) != stream) continue;
    if (listed) {
      if (out.packets.size() >= kMaxIndexedPackets) return false;
      IndexedPacket& p = out.packets.emplace_back();
      p.pos = pos + 8;
      p.size = static_cast<int>(len);
      p.dts = p.pts = dts;
      p.duration = 1;
      p.key = (flags & kKeyframeFlag) != 0;
      if (!inData(p.pos, p.pos + p.size - 1)) return false;
    }
    ++dts;
  }
  const size_t n = out.packets.size();
  if (n == 0 || out.packets.back().dts + 1 != st->nb_frames) return false;
  if (!anyKey) out.packets.front().key = true;
  // The file agrees: the chunks at each end are the listed ones, and none follows the last.
  for (size_t i = 0; i < n; ++i) {
    if (i == kCheckedChunks && n > 2 * kCheckedChunks) i = n - kCheckedChunks;
    if (!ChunkFits(out.packets[i], firstVideo_)) return false;
  }
  if (MoreChunksAfter(static_cast<uint64_t>(out.packets.back().pos - 8), firstVideo_,
                      out.dataRanges))
    return false;
  *list = std::move(out);
  return true;
}

}  // namespace vkp::engine
