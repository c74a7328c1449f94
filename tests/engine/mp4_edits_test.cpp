// Reading MP4 edit lists the quick way (a shift by the edit's start) only where it cannot be
// told from the full way: for every file the check accepts, the demuxer gives the same streams
// and the same packets with either reading, and it refuses the files where they differ (sound
// with encoder priming, a cut that starts mid-GOP, fragments, negative composition offsets).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

extern "C" {
#include <libavformat/avformat.h>
}

#include "engine/input_file.h"
#include "engine/mp4_tables.h"
#include "engine_test_support.h"
#include "reference.h"

namespace fs = std::filesystem;

namespace {

// Every stream's parameters and every packet of `path` as the demuxer reads them, as text.
std::string Demux(const std::string& path, bool fullEdits) {
  AVFormatContext* ctx = nullptr;
  AVDictionary* options = nullptr;
  av_dict_set(&options, "advanced_editlist", fullEdits ? "1" : "0", 0);
  const int opened = avformat_open_input(&ctx, path.c_str(), nullptr, &options);
  av_dict_free(&options);
  if (opened < 0) return "cannot open";
  std::ostringstream out;
  if (avformat_find_stream_info(ctx, nullptr) < 0) out << "no stream info\n";
  out << "start " << ctx->start_time << " duration " << ctx->duration << "\n";
  for (unsigned i = 0; i < ctx->nb_streams; ++i) {
    const AVStream* s = ctx->streams[i];
    out << "stream " << i << " start " << s->start_time << " duration " << s->duration << " frames "
        << s->nb_frames << " index " << avformat_index_get_entries_count(s) << " rate "
        << s->avg_frame_rate.num << "/" << s->avg_frame_rate.den << "\n";
  }
  AVPacket* packet = av_packet_alloc();
  while (packet && av_read_frame(ctx, packet) >= 0) {
    out << packet->stream_index << " " << packet->pts << " " << packet->dts << " "
        << packet->duration << " " << packet->pos << " " << packet->size << " " << packet->flags
        << " " << packet->side_data_elems << "\n";
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  avformat_close_input(&ctx);
  return out.str();
}

struct Case {
  const char* name;
  std::vector<std::string> ffmpegArgs;  // made from the test media; empty: a file as it is
  bool quick;                           // the check's verdict
};

std::string Made(const Case& c) {
  if (c.ffmpegArgs.empty()) return vktest::TestMedia(c.name);
  const fs::path dir = fs::path(vktest::TestMediaDir()) / "mp4_edits";
  fs::create_directories(dir);
  const std::string path = (dir / c.name).string();
  std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y"};
  argv.insert(argv.end(), c.ffmpegArgs.begin(), c.ffmpegArgs.end());
  argv.push_back(path);
  std::string output;
  return vktest::RunCapture(argv, &output) == 0 ? path : "";
}

class Mp4EditsTest : public ::testing::TestWithParam<Case> {};

TEST_P(Mp4EditsTest, QuickOnlyWhereTheSame) {
  const std::string path = Made(GetParam());
  ASSERT_FALSE(path.empty());
  const bool quick = vkp::engine::Mp4EditsOnlyShift(path);
  EXPECT_EQ(quick, GetParam().quick);
  if (quick) {
    EXPECT_EQ(Demux(path, false), Demux(path, true));
  }
}

const std::string kBframes = vktest::TestMedia("h264_bpyramid_318x238.mp4");
const std::string kWithSound = vktest::TestMedia("h264_aac.mp4");

INSTANTIATE_TEST_SUITE_P(
    Files, Mp4EditsTest,
    ::testing::Values(
        // An edit that shifts B-frame timestamps so the first picture shows at zero.
        Case{"h264_bpyramid_318x238.mp4", {}, true}, Case{"hevc_bframes_426x240.mp4", {}, true},
        Case{"mpeg4_bframes_318x238.mp4", {}, true},
        Case{"h264_no_edit_list.mp4", {"-i", kBframes, "-c", "copy", "-use_editlist", "0"}, true},
        // The video alone of a file with sound, and its sound alone: AAC's priming is an edit
        // that hides the first samples.
        Case{"h264_of_h264_aac.mp4", {"-i", kWithSound, "-c", "copy", "-an"}, true},
        Case{"h264_aac.mp4", {}, false}, Case{"aac_no_pns.m4a", {}, false},
        // A cut without re-encoding: the pictures before it are decoded, never shown.
        Case{"h264_cut_mid_gop.mp4", {"-ss", "0.5", "-i", kBframes, "-c", "copy"}, false},
        // A cut at the end keeps whole pictures, and an edit covering them all.
        Case{"h264_cut_end.mp4", {"-i", kBframes, "-c", "copy", "-t", "1.3"}, true},
        Case{"h264_fragmented.mp4",
             {"-i", kBframes, "-c", "copy", "-movflags", "frag_keyframe+empty_moov"},
             false},
        Case{"h264_negative_cts.mp4",
             {"-i", kBframes, "-c", "copy", "-movflags", "negative_cts_offsets"},
             false},
        // Not MP4 at all.
        Case{"mjpeg_pcm16.avi", {}, false}, Case{"mpeg2_ps_open_gop.mpg", {}, false}),
    [](const ::testing::TestParamInfo<Case>& info) {
      std::string name = info.param.name;
      for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      return name;
    });

// Tracks the check cannot see keep the full reading: fragments after the header that the
// header does not announce, and a compressed header.
TEST(Mp4EditsHidden, UnseenTracksKeepTheFullReading) {
  auto patched = [](const Case& c, const std::string& from, const std::string& to) {
    const std::string path = Made(c);
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t at = bytes.find(from);
    if (path.empty() || at == std::string::npos) return std::string();
    bytes.replace(at, to.size(), to);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return path;
  };
  const std::string unannounced =
      patched(Case{"h264_unannounced_fragments.mp4",
                   {"-i", kBframes, "-c", "copy", "-movflags", "frag_keyframe+empty_moov"},
                   false},
              "mvex", "free");
  const std::string compressed = patched(
      Case{"h264_compressed_header.mp4", {"-i", kBframes, "-c", "copy"}, false}, "udta", "cmov");
  ASSERT_FALSE(unannounced.empty());
  ASSERT_FALSE(compressed.empty());
  EXPECT_FALSE(vkp::engine::Mp4EditsOnlyShift(unannounced));
  EXPECT_FALSE(vkp::engine::Mp4EditsOnlyShift(compressed));
}

// A film long enough for the open to take the plain reading: the engine on it delivers
// ffmpeg's frames, counted and found by seeking.
TEST(Mp4EditsLongFilm, PlainReadingDeliversFfmpegsFrames) {
  const Case film{
      "h264_8000_frames.mp4", {"-stream_loop", "159", "-i", kWithSound, "-c", "copy", "-an"}, true};
  const std::string path = Made(film);
  ASSERT_FALSE(path.empty());
  ASSERT_TRUE(vkp::engine::Mp4EditsOnlyShift(path, vkp::engine::kPlainEditsHeaderBytes));
  std::vector<std::string> reference;
  ASSERT_TRUE(vktest::ReferenceDigests(path, &reference));
  std::unique_ptr<vkp::engine::VideoEngine> engine;
  ASSERT_EQ(vkp::engine::VideoEngine::Create(path, vktest::FirstVideoStream(path), 1, &engine),
            S_OK);
  const size_t count = reference.size();
  vktest::ExpectReferenceFrames(*engine, reference, 30,
                                {count - 1, count / 2 + 7, 49, 50, count / 3});
}

// The shared corpus's films and their pictures alone (real writers' edits, variable frame
// rates): an accepted file demuxes the same either way.
TEST(Mp4EditsCorpus, AcceptedFilesDemuxTheSame) {
  if (vktest::SamplesDir().empty()) GTEST_SKIP() << "no corpus";
  const fs::path dir = fs::path(vktest::TestMediaDir()) / "mp4_edits";
  fs::create_directories(dir);
  int accepted = 0;
  for (const auto& entry : fs::recursive_directory_iterator(vktest::SamplesDir())) {
    const std::string ext = entry.path().extension().string();
    if (!entry.is_regular_file() || (ext != ".mov" && ext != ".mp4")) continue;
    const std::string pictures =
        (dir / ("pictures_of_" + entry.path().filename().string())).string();
    std::string output;
    ASSERT_EQ(vktest::RunCapture({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i",
                                  entry.path().string(), "-c", "copy", "-an", pictures},
                                 &output),
              0)
        << output;
    for (const std::string& path : {entry.path().string(), pictures}) {
      if (!vkp::engine::Mp4EditsOnlyShift(path)) continue;
      ++accepted;
      EXPECT_EQ(Demux(path, false), Demux(path, true)) << path;
    }
  }
  EXPECT_GT(accepted, 0);
}

}  // namespace
