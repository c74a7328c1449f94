#include "engine/avi_layout.h"

#include <cstring>

#include "engine/read_only_file.h"

namespace vkp::engine {

namespace {

// Bound on the top-level and header chunks walked: a real file has a handful per RIFF chunk.
constexpr int kMaxChunks = 4096;

uint32_t Le32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// A chunk id as writers make them: four printable ASCII characters.
bool PlausibleId(const uint8_t* p) {
  for (int i = 0; i < 4; ++i)
    if (p[i] < 0x20 || p[i] > 0x7E) return false;
  return true;
}

}  // namespace

std::vector<std::pair<int64_t, int64_t>> AviDataRanges(const std::string& path) {
  ReadOnlyFile file(path);
  std::vector<std::pair<int64_t, int64_t>> ranges;
  const int64_t fileSize = static_cast<int64_t>(file.Size());
  int64_t riff = 0;
  int walked = 0;
  uint8_t head[12];
  // Each top-level RIFF chunk ('AVI ' first, then OpenDML's 'AVIX'), each holding chunks.
  while (riff + 12 <= fileSize && file.Read(riff, head, 12) && std::memcmp(head, "RIFF", 4) == 0) {
    if (std::memcmp(head + 8, riff == 0 ? "AVI " : "AVIX", 4) != 0) break;
    const int64_t riffEnd = std::min<int64_t>(riff + 8 + Le32(head + 4), fileSize);
    int64_t pos = riff + 12;
    while (pos + 8 <= riffEnd && ++walked < kMaxChunks) {
      uint8_t chunk[12];
      if (!file.Read(pos, chunk, 8)) break;
      if (!PlausibleId(chunk)) return {};  // the previous chunk's size was wrong
      const int64_t size = Le32(chunk + 4);
      const int64_t end = pos + 8 + size + (size & 1);
      if (std::memcmp(chunk, "LIST", 4) == 0 && file.Read(pos, chunk, 12) &&
          std::memcmp(chunk + 8, "movi", 4) == 0) {
        // A list of size 0 (a writer that never finished) or one cut short by the end of the
        // file holds data up to the end.
        if (size == 0 || end >= fileSize) {
          ranges.emplace_back(pos + 12, fileSize);
          return ranges;
        }
        // A stated end that is not followed by a chunk header, or that leaves the list no room
        // for a chunk after its type, is a damaged size: the data's extent is unknown.
        uint8_t next[4];
        if (size <= 4 || (end < riffEnd && (!file.Read(end, next, 4) || !PlausibleId(next))))
          return {};
        ranges.emplace_back(pos + 12, end);
        break;  // what follows in this RIFF chunk (the index) is not data
      }
      if (end > riffEnd) break;  // only the last chunk may be cut short
      pos = end;
    }
    if (riffEnd >= fileSize) break;
    riff = riffEnd + (riffEnd & 1);
  }
  return ranges;
}

}  // namespace vkp::engine
