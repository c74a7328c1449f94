#include "engine_test_support.h"

#include <algorithm>

namespace vktest {

std::vector<uint8_t> ToTopDownRgb(const vkp::engine::VideoFormat& format, const uint8_t* frame) {
  const size_t rowBytes = static_cast<size_t>(format.width) * 3;
  std::vector<uint8_t> rgb(rowBytes * format.height);
  for (int y = 0; y < format.height; ++y) {
    const uint8_t* src = frame + static_cast<size_t>(format.height - 1 - y) * format.stride;
    uint8_t* dst = rgb.data() + static_cast<size_t>(y) * rowBytes;
    for (size_t x = 0; x < rowBytes; x += 3) {
      dst[x] = src[x + 2];
      dst[x + 1] = src[x + 1];
      dst[x + 2] = src[x];
    }
  }
  return rgb;
}

int FindReferenceFrame(const std::vector<std::vector<uint8_t>>& reference,
                       const std::vector<uint8_t>& rgb) {
  auto it = std::find(reference.begin(), reference.end(), rgb);
  return it == reference.end() ? -1 : static_cast<int>(it - reference.begin());
}

int FirstVideoStream(const std::string& path) {
  vkp::engine::FileInfo info;
  if (FAILED(vkp::engine::ProbeFile(path, &info)) || info.firstVideo < 0) return -1;
  return info.streams[info.firstVideo].index;
}

std::vector<std::vector<uint8_t>> ReadAll(vkp::engine::VideoEngine& engine, size_t limit) {
  std::vector<std::vector<uint8_t>> frames;
  std::vector<uint8_t> buffer(engine.Format().sizeImage);
  int64_t time = 0;
  while (frames.size() < limit && engine.NextFrame(buffer.data(), &time) == S_OK)
    frames.push_back(ToTopDownRgb(engine.Format(), buffer.data()));
  return frames;
}

}  // namespace vktest
