// Damaged files through the core, the component and the platform: a request that fails does
// not break the handle, and the frames ffmpeg decodes from a damaged copy as from the intact
// file come out, in any order of requests.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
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

class UnusualNameTest : public SourceTest {};

// A Linux file name is bytes: one that is not UTF-8 (Latin-1 "café") opens like any other.
TEST_F(UnusualNameTest, NameThatIsNotUtf8Opens) {
  const std::string name = "caf\xE9_mjpeg_pcm16.avi";
  {
    std::ifstream in(Media("mjpeg_pcm16.avi"), std::ios::binary);
    std::ofstream(Media(name), std::ios::binary) << in.rdbuf();
  }
  const vktest::RgbFrames& reference = Reference("mjpeg_pcm16.avi");
  MultFile file;
  ASSERT_EQ(file.Open(Media(name)), 0);
  EXPECT_TRUE(FrameIs(file, reference, 0));
  EXPECT_TRUE(FrameIs(file, reference, 17));
}

// A FIFO is refused before anything opens it (an open for reading would wait for a writer).
TEST_F(UnusualNameTest, FifoIsRefusedWithoutBlocking) {
  const std::string fifo = Media("fifo_named_like_video.avi");
  unlink(fifo.c_str());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  auto open = std::async(std::launch::async, [&] {
    MultFile file;
    const int64_t status = file.Open(fifo);
    vkErrorClear();
    return status;
  });
  if (open.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "opening a FIFO blocked";
    const int writer = ::open(fifo.c_str(), O_WRONLY);  // lets the blocked open go on
    if (writer >= 0) close(writer);
  }
  EXPECT_NE(open.get(), 0);
  unlink(fifo.c_str());
}

}  // namespace
