// A frame the decoder cannot make, in a running graph: the graph says so at once (EC_ERRORABORT
// with the failure, then EC_COMPLETE) instead of going quiet, and a seek afterwards delivers
// the frames around it.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "graph_support.h"
#include "reference.h"

namespace dshowtest {
namespace {

constexpr REFERENCE_TIME kFrameTime = 400000;
constexpr size_t kBroken = 10;

// mjpeg_pcm16.avi with the picture data of frame kBroken zeroed (its chunk keeps its size).
std::string MakeBrokenFrameCopy() {
  std::ifstream in(vktest::TestMedia("mjpeg_pcm16.avi"), std::ios::binary);
  std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const char movi[] = "movi", chunk[] = "00dc";
  auto at = std::search(bytes.begin(), bytes.end(), movi, movi + 4);
  for (size_t n = 0; n <= kBroken && at != bytes.end(); ++n)
    at = std::search(at + 4, bytes.end(), chunk, chunk + 4);
  if (at == bytes.end() || bytes.end() - at < 8) return {};
  const uint32_t size =
      uint8_t(at[4]) | uint8_t(at[5]) << 8 | uint8_t(at[6]) << 16 | uint32_t(uint8_t(at[7])) << 24;
  std::fill_n(at + 8, std::min<size_t>(size, size_t(bytes.end() - at - 8)), '\0');
  const std::string path = vktest::TestMedia("mjpeg_frame10_zeroed.avi");
  std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
  return path;
}

// Takes events, waiting on the event handle within kWaitMs, until EC_COMPLETE.
std::vector<LONG> EventsUntilComplete(IMediaEvent* events) {
  std::vector<LONG> codes;
  OAEVENT handle = 0;
  if (FAILED(events->GetEventHandle(&handle))) return codes;
  while (WaitForSingleObject(reinterpret_cast<HANDLE>(handle), kWaitMs) == WAIT_OBJECT_0) {
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    while (events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
      events->FreeEventParams(code, p1, p2);
      codes.push_back(code);
      if (code == EC_COMPLETE) return codes;
    }
  }
  return codes;
}

TEST(DamagedGraphTest, FrameThatCannotBeDecodedEndsTheRunWithAnErrorAndSparesItsNeighbours) {
  ComScope com;
  ASSERT_TRUE(SUCCEEDED(com.hr));
  const std::string path = MakeBrokenFrameCopy();
  ASSERT_FALSE(path.empty());
  vktest::RgbFrames intact;
  ASSERT_TRUE(vktest::ReferenceFrames(vktest::TestMedia("mjpeg_pcm16.avi"),
                                      vktest::FrameTiming::Decoded, &intact));
  CaptureGraph g;
  ASSERT_EQ(S_OK, g.Build(path, MEDIATYPE_Video, MEDIASUBTYPE_RGB24));

  ASSERT_EQ(S_OK, g.Seek(REFERENCE_TIME(kBroken) * kFrameTime));
  ASSERT_EQ(S_OK, g.Run());
  const std::vector<LONG> codes = EventsUntilComplete(g.events.get());
  EXPECT_EQ(codes, (std::vector<LONG>{EC_ERRORABORT, EC_COMPLETE}));
  EXPECT_EQ(0, g.callback->Seen()) << "no picture stands in for the broken one";

  for (size_t index : {kBroken + 1, kBroken - 1, size_t(0), kBroken + 2}) {
    SCOPED_TRACE(index);
    ASSERT_EQ(S_OK, g.Stop());
    ASSERT_EQ(S_OK, g.Seek(REFERENCE_TIME(index) * kFrameTime));
    ASSERT_EQ(S_OK, g.Run());
    ASSERT_EQ(CaptureGraph::Next::Sample, g.WaitNext());
    const auto rgb = ToTopDownRgb(g.callback->Data(), intact.width, intact.height);
    EXPECT_TRUE(rgb == intact.frames[index]);
  }
}

}  // namespace
}  // namespace dshowtest
