#include "engine_test_support.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

extern "C" {
#include <libavutil/md5.h>
}

#include <gtest/gtest.h>

#include "reference.h"
#include "vkplatform/dshow.h"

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

bool ReferenceDigests(const std::string& path, std::vector<std::string>* digests) {
  digests->clear();
  std::string text;
  if (RunCapture({"ffmpeg", "-v", "error", "-i", path, "-map", "0:v:0", "-fps_mode", "passthrough",
                  "-pix_fmt", "rgb24", "-f", "framemd5", "-"},
                 &text) != 0)
    return false;
  // Lines: stream, dts, pts, duration, size, md5; comments start with '#'.
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    size_t comma = line.rfind(',');
    size_t start = comma == std::string::npos ? comma : line.find_first_not_of(' ', comma + 1);
    if (start == std::string::npos) return false;
    digests->push_back(line.substr(start));
  }
  return !digests->empty();
}

std::string FrameDigest(const vkp::engine::VideoFormat& format, const uint8_t* frame) {
  std::vector<uint8_t> rgb = ToTopDownRgb(format, frame);
  uint8_t sum[16];
  av_md5_sum(sum, rgb.data(), rgb.size());
  char hex[33];
  for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", sum[i]);
  return hex;
}

int FirstVideoStream(const std::string& path) {
  vkp::engine::FileInfo info;
  if (FAILED(vkp::engine::ProbeFile(path, &info)) || info.firstVideo < 0) return -1;
  return info.streams[info.firstVideo].index;
}

void ExpectReferenceFrames(vkp::engine::VideoEngine& engine,
                           const std::vector<std::string>& reference, size_t sequential,
                           const std::vector<size_t>& seeks) {
  const auto& format = engine.Format();
  ASSERT_EQ(format.frameCount, reference.size());
  std::vector<uint8_t> buffer(format.sizeImage);
  int64_t time = 0;
  for (size_t n = 0; n < sequential && n < reference.size(); ++n) {
    ASSERT_EQ(engine.NextFrame(buffer.data(), &time), S_OK) << n;
    ASSERT_EQ(FrameDigest(format, buffer.data()), reference[n]) << n;
  }
  for (size_t n : seeks) {
    ASSERT_LT(n, reference.size());
    ASSERT_EQ(engine.Seek(static_cast<int64_t>(n) * format.avgTimePerFrame), S_OK);
    ASSERT_EQ(engine.NextFrame(buffer.data(), &time), S_OK) << n;
    EXPECT_EQ(FrameDigest(format, buffer.data()), reference[n]) << n;
  }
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
