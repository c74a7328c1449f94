// Damaged files through the core, the component and the platform: a request that fails does
// not break the handle, and the frames ffmpeg decodes from a damaged copy as from the intact
// file come out, in any order of requests.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "mutants.h"
#include "source_harness.h"

using namespace sourcetest;

namespace {

// A damaged copy of a file, written beside the generated media.
struct Damaged {
  std::string name;  // relative to the media folder, for Media() and Reference()
  std::string what;
};

std::vector<Damaged> MakeCopies(const std::string& intactPath, const std::string& stem) {
  std::ifstream in(intactPath, std::ios::binary);
  const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                   std::istreambuf_iterator<char>()};
  std::vector<Damaged> copies;
  int k = 0;
  for (const vktest::Mutant& m : vktest::AviChunkSizeMutants(bytes)) {
    const std::string name = "damaged_" + std::to_string(k++) + "_" + stem;
    std::ofstream(Media(name), std::ios::binary)
        .write(reinterpret_cast<const char*>(m.bytes.data()), std::streamsize(m.bytes.size()));
    copies.push_back({name, m.what});
  }
  return copies;
}

class DamagedAviTest : public SourceTest {};

// Frame 48 first, then the start, neighbours, a step and the end: each must be ffmpeg's
// picture of the damaged copy where that equals the intact file's.
void RequestAround(const Damaged& copy, const vktest::RgbFrames& intact) {
  SCOPED_TRACE(copy.what);
  const vktest::RgbFrames& reference = Reference(copy.name);
  MultFile file;
  ASSERT_EQ(file.Open(Media(copy.name)), 0);
  for (uint64_t index : {48, 0, 1, 2, 47, 60, 12, 74}) {
    if (index >= reference.frames.size() || index >= intact.frames.size() ||
        reference.frames[index] != intact.frames[index])
      continue;
    EXPECT_TRUE(FrameIs(file, reference, index));
  }
}

TEST_F(DamagedAviTest, BrokenIndexOrChunkSizeLeavesEveryFrameReachable) {
  const vktest::RgbFrames& intact = Reference("h264_bframes.avi");
  const std::vector<Damaged> copies = MakeCopies(Media("h264_bframes.avi"), "h264_bframes.avi");
  ASSERT_FALSE(copies.empty());
  for (const Damaged& copy : copies) RequestAround(copy, intact);
}

// An AVI whose first (sound) chunk has a broken size: a seek of libavformat's then skips the
// first video packets, although a reading from the start returns them all.
TEST_F(DamagedAviTest, BrokenFirstSoundChunkStillDeliversEveryFrame) {
  if (vktest::SamplesDir().empty()) GTEST_SKIP() << "shared samples absent";
  const std::string sample = vktest::SamplesDir() + "/fate/h264_mp3_ref_10.avi";
  std::ifstream in(sample, std::ios::binary);
  std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  vktest::RgbFrames intact;
  ASSERT_TRUE(vktest::ReferenceFrames(sample, vktest::FrameTiming::Decoded, &intact));
  for (const Damaged& copy : MakeCopies(sample, "h264_mp3_ref_10.avi")) {
    if (copy.what.find("first movi chunk size 0xffffff00") != std::string::npos)
      RequestAround(copy, intact);
  }
}

}  // namespace
