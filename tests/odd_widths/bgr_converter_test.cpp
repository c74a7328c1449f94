// The BGR converter at every kind of width: it writes exactly the delivered frame (bottom-up
// rows, padding zeroed) and not one byte around it, whatever swscale's SIMD writers do past
// a row. The oracle is swscale converting into generously padded top-down rows, as the
// ffmpeg tool's own frames are.
#include "engine/bgr_converter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace vkp::engine {
namespace {

constexpr size_t kGuard = 256;  // canary bytes on each side of the frame buffer
constexpr uint8_t kCanary = 0xA5;

FramePtr RandomFrame(int width, int height, AVPixelFormat format, unsigned seed) {
  FramePtr frame(av_frame_alloc());
  frame->width = width;
  frame->height = height;
  frame->format = format;
  if (av_frame_get_buffer(frame.get(), 0) < 0) return nullptr;
  std::mt19937 random(seed);
  for (AVBufferRef* buffer : frame->buf)
    if (buffer)
      for (size_t i = 0; i < buffer->size; ++i) buffer->data[i] = static_cast<uint8_t>(random());
  return frame;
}

// Top-down B,G,R rows without padding, converted into rows with room to spare.
std::vector<uint8_t> ReferenceRows(const AVFrame* frame, int width, int height) {
  const int linesize = (width * 3 + 63) / 64 * 64 + 64;
  std::vector<uint8_t> padded(static_cast<size_t>(linesize) * height + 64);
  SwsPtr sws(sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format), width,
                            height, AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr, nullptr));
  uint8_t* dst[4] = {padded.data()};
  int dstLinesize[4] = {linesize};
  sws_scale(sws.get(), frame->data, frame->linesize, 0, frame->height, dst, dstLinesize);
  std::vector<uint8_t> rows(static_cast<size_t>(width) * 3 * height);
  for (int y = 0; y < height; ++y)
    std::memcpy(&rows[size_t(y) * width * 3], &padded[size_t(y) * linesize], size_t(width) * 3);
  return rows;
}

struct Case {
  int width;
  AVPixelFormat format;
  int threads;
};

class BgrConverterTest : public ::testing::TestWithParam<Case> {};

TEST_P(BgrConverterTest, WritesTheFrameAndNothingAroundIt) {
  const Case c = GetParam();
  const int height = 40;
  const uint32_t stride = (static_cast<uint32_t>(c.width) * 3 + 3) & ~3u;
  const size_t size = size_t(stride) * height;
  FramePtr frame = RandomFrame(c.width, height, c.format, unsigned(c.width));
  ASSERT_TRUE(frame);
  const std::vector<uint8_t> expected = ReferenceRows(frame.get(), c.width, height);
  BgrConverter converter(c.width, height, stride, c.threads);
  std::vector<uint8_t> memory(kGuard + size + kGuard, kCanary);
  uint8_t* buffer = memory.data() + kGuard;
  // Twice: the second conversion reuses the context and any scratch memory.
  for (int pass = 0; pass < 2; ++pass) {
    ASSERT_TRUE(converter.Convert(frame.get(), buffer));
    for (size_t i = 0; i < kGuard; ++i) {
      ASSERT_EQ(memory[i], kCanary) << "written " << (kGuard - i) << " bytes before the frame";
      ASSERT_EQ(memory[kGuard + size + i], kCanary) << "written " << i << " bytes past the frame";
    }
    const size_t used = size_t(c.width) * 3;
    for (int y = 0; y < height; ++y) {
      const uint8_t* row = buffer + size_t(stride) * (height - 1 - y);
      ASSERT_EQ(std::memcmp(row, &expected[size_t(y) * used], used), 0) << "picture row " << y;
      for (size_t x = used; x < stride; ++x) ASSERT_EQ(row[x], 0) << "padding of row " << y;
    }
  }
}

std::vector<Case> Cases() {
  // Whole SIMD blocks (160, 320, 640, 1280), widths the writers overshoot (318, 330, 426, 638)
  // and widths whose last pixels they leave alone (100, 322, 854, 1366).
  const int widths[] = {100, 160, 318, 320, 322, 330, 426, 638, 640, 854, 1280, 1366};
  const AVPixelFormat formats[] = {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_NV12,
                                   AV_PIX_FMT_RGB24};
  std::vector<Case> cases;
  for (int width : widths)
    for (AVPixelFormat format : formats)
      for (int threads : {1, 4}) cases.push_back({width, format, threads});
  return cases;
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  std::string name = std::to_string(info.param.width) + "_" +
                     av_get_pix_fmt_name(info.param.format) + "_" +
                     std::to_string(info.param.threads) + "threads";
  return name;
}

INSTANTIATE_TEST_SUITE_P(Widths, BgrConverterTest, ::testing::ValuesIn(Cases()), CaseName);

// A frame of another size is scaled into the delivered one, through the same guarded path.
TEST(BgrConverterScaling, ScalesIntoAnOddWidthWithoutOverrun) {
  FramePtr frame = RandomFrame(640, 360, AV_PIX_FMT_YUV420P, 7);
  ASSERT_TRUE(frame);
  const int width = 426, height = 240;
  const uint32_t stride = (width * 3 + 3) & ~3u;
  const size_t size = size_t(stride) * height;
  std::vector<uint8_t> memory(kGuard + size + kGuard, kCanary);
  BgrConverter converter(width, height, stride);
  ASSERT_TRUE(converter.Convert(frame.get(), memory.data() + kGuard));
  const std::vector<uint8_t> expected = ReferenceRows(frame.get(), width, height);
  for (size_t i = 0; i < kGuard; ++i) {
    ASSERT_EQ(memory[i], kCanary);
    ASSERT_EQ(memory[kGuard + size + i], kCanary);
  }
  for (int y = 0; y < height; ++y)
    ASSERT_EQ(std::memcmp(memory.data() + kGuard + size_t(stride) * (height - 1 - y),
                          &expected[size_t(y) * width * 3], size_t(width) * 3),
              0)
        << "picture row " << y;
}

}  // namespace
}  // namespace vkp::engine
