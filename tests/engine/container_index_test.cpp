// The container's own index in place of the demux pass: over every generated video file and
// the corpus, where the index is used it gives exactly the packets the pass reads (so the same
// frame count and the same packet for every frame), and where it is incomplete, damaged or
// silent about what only the data tells, the pass is made instead.
#include "engine/container_index.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "engine/frame_index.h"
#include "engine/input_file.h"
#include "engine_test_support.h"
#include "reference.h"
#include "vkplatform/dshow.h"

using vkp::engine::FormatContextPtr;
using vkp::engine::FrameIndex;
using vkp::engine::PacketList;
namespace fs = std::filesystem;

namespace {

struct Case {
  std::string file;  // generated, or "corpus/..." for the shared samples
  bool fromContainer;
};

std::string PathOf(const Case& c) {
  const std::string corpus = "corpus/";
  if (c.file.rfind(corpus, 0) == 0)
    return vktest::SamplesDir() + "/" + c.file.substr(corpus.size());
  return vktest::TestMedia(c.file);
}

// The index of `path` from the container (when `fromContainer`) is the pass's.
void ExpectSameAsPass(const std::string& path, bool fromContainer) {
  const int stream = vktest::FirstVideoStream(path);
  ASSERT_GE(stream, 0);
  FormatContextPtr passCtx, indexCtx;
  ASSERT_EQ(vkp::engine::OpenInput(path, &passCtx), S_OK);
  ASSERT_EQ(vkp::engine::OpenInput(path, &indexCtx), S_OK);
  const auto container = vkp::engine::DetectContainer(path, passCtx.get());
  PacketList pass, fromIndex;
  ASSERT_EQ(vkp::engine::ReadPackets(passCtx.get(), stream, container,
                                     vkp::engine::kMaxIndexedPackets, &pass),
            S_OK);
  bool read = false;
  const bool used =
      vkp::engine::ContainerPackets(path, indexCtx.get(), stream, container, &fromIndex, &read);
  EXPECT_EQ(used, fromContainer);
  if (!used) return;

  ASSERT_EQ(fromIndex.packets.size(), pass.packets.size());
  for (size_t i = 0; i < pass.packets.size(); ++i) {
    const auto &p = pass.packets[i], &q = fromIndex.packets[i];
    // Durations: see below.
    ASSERT_TRUE(p.pts == q.pts && p.dts == q.dts && p.pos == q.pos && p.size == q.size &&
                p.key == q.key && p.slot == q.slot && p.palette == q.palette &&
                p.closedGop == q.closedGop)
        << "packet " << i << ": pass pts " << p.pts << " dts " << p.dts << " pos " << p.pos
        << " size " << p.size << " dur " << p.duration << " key " << p.key << " slot " << p.slot
        << "; index pts " << q.pts << " dts " << q.dts << " pos " << q.pos << " size " << q.size
        << " dur " << q.duration << " key " << q.key << " slot " << q.slot;
  }
  EXPECT_EQ(fromIndex.palettes, pass.palettes);
  EXPECT_EQ(fromIndex.dataRanges, pass.dataRanges);

  const auto traits = vkp::engine::TraitsOf(passCtx->streams[stream], container);
  FrameIndex a, b;
  ASSERT_EQ(FrameIndex::Number(std::move(pass), traits, &a), S_OK);
  ASSERT_EQ(FrameIndex::Number(std::move(fromIndex), traits, &b), S_OK);
  ASSERT_EQ(a.frameCount(), b.frameCount());
  EXPECT_EQ(a.avgTimePerFrame(), b.avgTimePerFrame());
  EXPECT_EQ(a.identity(), b.identity());
  EXPECT_EQ(a.duration(), b.duration());
  // The one packet duration the numbering reads: the last picture shown.
  if (a.identity() == vkp::engine::FrameIdentity::ByPacket) {
    const size_t last = a.frameCount() - 1;
    EXPECT_EQ(a.packets()[a.PictureOfSlot(last)].duration,
              b.packets()[b.PictureOfSlot(last)].duration);
  }
  for (size_t n = 0; n < a.frameCount(); ++n) {
    if (a.identity() == vkp::engine::FrameIdentity::ByPacket) {
      ASSERT_EQ(a.PictureOfSlot(n), b.PictureOfSlot(n)) << "frame " << n;
    }
    ASSERT_EQ(a.KeyframeFor(n, -1), b.KeyframeFor(n, -1)) << "frame " << n;
  }
}

class ContainerIndexTest : public ::testing::TestWithParam<Case> {};

TEST_P(ContainerIndexTest, SamePacketsAsThePassOrNone) {
  const std::string path = PathOf(GetParam());
  if (!fs::exists(path)) GTEST_SKIP() << "absent: " << path;
  ExpectSameAsPass(path, GetParam().fromContainer);
}

// An MP4 cut without re-encoding starts its edit mid-GOP: the pictures before the cut are
// flagged for discarding in the sample tables. The index has the flags, and the engine on it
// delivers ffmpeg's frames.
TEST(ContainerIndexEditList, DiscardedPicturesStayHidden) {
  const fs::path dir = fs::path(vktest::TestMediaDir()) / "container_index";
  fs::create_directories(dir);
  const std::string path = (dir / "h264_edit_list.mp4").string();
  std::string out;
  ASSERT_EQ(vktest::RunCapture({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-ss", "0.5",
                                "-i", vktest::TestMedia("h264_aac.mp4"), "-c", "copy", "-an", path},
                               &out),
            0);
  ExpectSameAsPass(path, true);
  std::vector<std::string> reference;
  ASSERT_TRUE(vktest::ReferenceDigests(path, &reference));
  std::unique_ptr<vkp::engine::VideoEngine> engine;
  ASSERT_EQ(vkp::engine::VideoEngine::Create(path, vktest::FirstVideoStream(path), 1, &engine),
            S_OK);
  ASSERT_EQ(engine->Format().frameCount, reference.size());
  std::vector<uint8_t> buffer(engine->Format().sizeImage);
  for (size_t n : {size_t{0}, reference.size() / 2, reference.size() - 1}) {
    int64_t time = 0;
    ASSERT_EQ(engine->Seek(static_cast<int64_t>(n) * engine->Format().avgTimePerFrame), S_OK);
    ASSERT_EQ(engine->NextFrame(buffer.data(), &time), S_OK) << "frame " << n;
    EXPECT_EQ(vktest::FrameDigest(engine->Format(), buffer.data()), reference[n]) << n;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, ContainerIndexTest,
    ::testing::Values(
        // Complete indexes of codecs whose packets tell nothing more.
        Case{"mjpeg_pcm16.avi", true}, Case{"mjpeg_440_frames.avi", true},
        Case{"mjpeg_440_frames_scale_max.avi", true}, Case{"h264_aac.mp4", true},
        Case{"h264_aac_zeroed_sps.mp4", true}, Case{"corpus/fate/cinepak_pcitva15.avi", true},
        Case{"corpus/fate/msvideo1_rgb555_clock-cram16.avi", true},
        Case{"corpus/vcsamples/rgb24_uncompressed_MFC2.avi", true},
        Case{"corpus/streamio/h264_aac_awesome_movie.mov", true},
        Case{"corpus/streamio/h264_rotate-90_sideways_movie.mov", true},
        // An index whose chunk states a wrong size but whose entries are whole and agree.
        Case{"mjpeg_pcm16_idx1_bad_size.avi", true},
        // Damaged or incomplete AVI indexes.
        Case{"mjpeg_pcm16_idx1_renamed.avi", false},
        Case{"corpus/fate/cinepak_laracroft-partial.avi", false},
        // B-frame codecs in AVI (marked by the parser), palettes, MPEG GOP headers.
        Case{"h264_bframes.avi", false}, Case{"mpeg4_bframes_pcm8.avi", false},
        Case{"h264_bframes_idx1_bad_size.avi", false},
        Case{"corpus/fate/mpeg4asp_packed_bframes.avi", false},
        Case{"corpus/fate/msvideo1_pal8_skating.avi", false},
        Case{"corpus/vcsamples/msrle8_dillo.avi", false},
        // Containers without a complete index.
        Case{"mpeg2_ps_open_gop.mpg", false}, Case{"mpeg1_system_mp2.mpg", false},
        Case{"mpeg2_ps_576p_pictures_span_pes.mpg", false}, Case{"mpeg4_video_only.mkv", false},
        Case{"corpus/fate/mpeg2ps_mp2_roundup997.mpg", false},
        Case{"corpus/streamio/mpeg1ps_mp2_weird_aspect.small.mpg", false}),
    vktest::FileParamName());

}  // namespace
