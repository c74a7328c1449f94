// ProbeFile: container kinds, stream descriptions, and clean failures on missing, unreadable
// and junk files (never a hang or a crash).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "engine/index_cache.h"
#include "engine/media_engine.h"
#include "engine_test_support.h"
#include "reference.h"
#include "vkplatform/dshow.h"

using vkp::engine::ContainerKind;
using vkp::engine::FileInfo;
using vkp::engine::ProbeFile;
using vkp::engine::StreamKind;

namespace {

constexpr uint32_t FourCC(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
         uint32_t(uint8_t(s[3])) << 24;
}

struct ProbeCase {
  const char* file;
  ContainerKind container;
  bool video, audio;     // a decodable stream of that kind exists
  uint32_t videoFourcc;  // 0: not checked
};

const ProbeCase kProbeFiles[] = {
    {"mjpeg_pcm16.avi", ContainerKind::Avi, true, true, FourCC("MJPG")},
    {"h264_bframes.avi", ContainerKind::Avi, true, false, FourCC("H264")},
    {"mpeg1_system_mp2.mpg", ContainerKind::Mpeg1System, true, true, 0},
    {"mpeg2_ps_open_gop.mpg", ContainerKind::Elementary, true, true, 0},
    {"h264_aac.mp4", ContainerKind::Elementary, true, true, FourCC("avc1")},
    {"mpeg4_video_only.mkv", ContainerKind::Elementary, true, false, 0},
    {"audio_only_pcm16.wav", ContainerKind::Elementary, false, true, 0},
    {"unknown_codec.avi", ContainerKind::Avi, false, false, FourCC("ZZZZ")},
};

class ProbeFileTest : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(ProbeFileTest, DescribesContainerAndStreams) {
  const ProbeCase& c = GetParam();
  FileInfo info;
  ASSERT_EQ(ProbeFile(vktest::TestMedia(c.file), &info), S_OK);
  EXPECT_EQ(info.container, c.container);
  EXPECT_EQ(info.firstVideo >= 0, c.video);
  EXPECT_EQ(info.firstAudio >= 0, c.audio);
  bool sawVideo = false;
  for (const auto& s : info.streams) {
    EXPECT_FALSE(s.codecName.empty());
    if (s.kind != StreamKind::Video || sawVideo) continue;
    sawVideo = true;
    EXPECT_GT(s.width, 0);
    EXPECT_GT(s.height, 0);
    if (c.videoFourcc) {
      EXPECT_EQ(s.fourcc, c.videoFourcc) << s.codecName;
    }
  }
  if (c.video) {
    const auto& v = info.streams[info.firstVideo];
    EXPECT_EQ(v.kind, StreamKind::Video);
    EXPECT_TRUE(v.decodable);
  }
  if (c.audio) {
    const auto& a = info.streams[info.firstAudio];
    EXPECT_EQ(a.kind, StreamKind::Audio);
    EXPECT_GT(a.sampleRate, 0);
    EXPECT_GT(a.channels, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Generated, ProbeFileTest, ::testing::ValuesIn(kProbeFiles),
                         vktest::FileParamName());

TEST(ProbeFileErrors, MissingUnreadableAndUnknownFilesFailWithTheirHresult) {
  FileInfo info;
  EXPECT_EQ(ProbeFile(vktest::TestMedia("no_such_file.avi"), &info),
            HRESULT_FROM_WIN32_FILE_NOT_FOUND);
  EXPECT_EQ(ProbeFile(vktest::TestMedia("mjpeg_pcm16.avi/inside.avi"), &info),
            HRESULT_FROM_WIN32_PATH_NOT_FOUND);
  EXPECT_EQ(ProbeFile(vktest::TestMediaDir(), &info), E_ACCESSDENIED);  // a directory
  EXPECT_EQ(ProbeFile(vktest::TestMedia("not_media.avi"), &info), VFW_E_UNKNOWN_FILE_TYPE);
  EXPECT_EQ(ProbeFile(vktest::TestMedia("mjpeg_pcm16.avi"), nullptr), E_POINTER);
}

TEST(ProbeFileErrors, UnreadableFileIsAccessDenied) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads any file";
  auto path = std::filesystem::temp_directory_path() / "vk_engine_unreadable.avi";
  std::filesystem::copy_file(vktest::TestMedia("mjpeg_pcm16.avi"), path,
                             std::filesystem::copy_options::overwrite_existing);
  chmod(path.c_str(), 0);
  FileInfo info;
  EXPECT_EQ(ProbeFile(path.string(), &info), E_ACCESSDENIED);
  std::filesystem::remove(path);
}

// Junk, empty and cut-short files: each either probes or fails with a file-type HRESULT, and
// the engines do the same.
TEST(ProbeFileErrors, JunkAndTruncatedFilesFailCleanly) {
  auto dir =
      std::filesystem::temp_directory_path() / ("vk_engine_junk_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::vector<std::pair<std::string, std::string>> files;  // name, bytes
  std::mt19937 random(7);
  std::string noise(64 * 1024, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  files.emplace_back("noise.avi", noise);
  files.emplace_back("empty.mpg", "");
  files.emplace_back("riff_header_only.avi", std::string("RIFF\x10\0\0\0AVI LIST", 16));
  files.emplace_back("pack_header_only.mpg", std::string("\0\0\x01\xba\x21\0\x01\0\x01\x80", 10));
  for (const char* source : {"mjpeg_pcm16.avi", "h264_aac.mp4", "mpeg2_ps_open_gop.mpg"}) {
    std::ifstream in(vktest::TestMedia(source), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    files.emplace_back(std::string("head_") + source, bytes.substr(0, 3000));
    std::string flipped = bytes;
    for (size_t i = 4096; i < flipped.size(); i += 997) flipped[i] = static_cast<char>(random());
    files.emplace_back(std::string("damaged_") + source, flipped);
  }
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    auto path = (dir / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    FileInfo info;
    HRESULT hr = ProbeFile(path, &info);
    if (FAILED(hr)) {
      EXPECT_EQ(hr, VFW_E_UNKNOWN_FILE_TYPE);
      continue;
    }
    // Whatever opens must also decode to the end, or stop with a clear result.
    if (info.firstVideo >= 0) {
      std::unique_ptr<vkp::engine::VideoEngine> video;
      if (SUCCEEDED(vkp::engine::VideoEngine::Create(path, info.streams[info.firstVideo].index, 1,
                                                     &video))) {
        std::vector<uint8_t> buffer(video->Format().sizeImage);
        int64_t time = 0;
        size_t frames = 0;
        while (frames <= video->Format().frameCount &&
               video->NextFrame(buffer.data(), &time) == S_OK)
          ++frames;
        EXPECT_LE(frames, video->Format().frameCount);
        EXPECT_EQ(video->Seek(video->Format().duration / 2), S_OK);
        video->NextFrame(buffer.data(), &time);
      }
    }
    if (info.firstAudio >= 0) {
      std::unique_ptr<vkp::engine::AudioEngine> audio;
      if (SUCCEEDED(vkp::engine::AudioEngine::Create(path, info.streams[info.firstAudio].index,
                                                     &audio))) {
        vkp::engine::SampleBuffer pcm;
        int64_t time = 0;
        for (int i = 0; i < 100000 && audio->NextChunk(&pcm, &time) == S_OK; ++i) {
        }
        audio->Seek(audio->Format().duration / 2);
        audio->NextChunk(&pcm, &time);
      }
    }
  }
  std::filesystem::remove_all(dir);
}

// The corpus: every file probes or fails with a clear HRESULT; the audio-only ones have no
// video and their audio is decodable.
TEST(ProbeCorpus, EveryFileProbesOrFailsClearly) {
  if (vktest::SamplesDir().empty()) GTEST_SKIP() << "corpus absent (VK_SAMPLES_DIR)";
  size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(vktest::SamplesDir())) {
    if (!entry.is_regular_file() || entry.path().extension() == ".md" ||
        entry.path().extension() == ".txt")
      continue;
    ++files;
    SCOPED_TRACE(entry.path().string());
    FileInfo info;
    HRESULT hr = ProbeFile(entry.path().string(), &info);
    ASSERT_EQ(hr, S_OK);
    bool audioOnly = entry.path().filename().string().rfind("audioonly_", 0) == 0;
    EXPECT_EQ(info.firstVideo < 0, audioOnly);
    if (audioOnly) {
      EXPECT_GE(info.firstAudio, 0);
    }
    bool mpeg1 = entry.path().filename().string().rfind("mpeg1ps_", 0) == 0;
    bool avi = entry.path().extension() == ".avi";
    EXPECT_EQ(info.container, avi     ? ContainerKind::Avi
                              : mpeg1 ? ContainerKind::Mpeg1System
                                      : ContainerKind::Elementary);
  }
  EXPECT_GT(files, 0u);
}

}  // namespace

// The file a probe leaves open is taken over by the engine made next only when it is the same
// file, unchanged: one probed, then replaced by another file under the same name (or handed to
// an engine for another path), must give the other file's frames, never the probed one's.
TEST(ProbeFileHandOver, EngineTakesOverOnlyTheSameUnchangedFile) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(vktest::TestMediaDir()) / "probe_hand_over";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string first = vktest::TestMedia("mpeg2_ps_open_gop.mpg");  // 90 frames
  const std::string second = vktest::TestMedia("mjpeg_pcm16.avi");       // 50 frames
  const std::string path = (dir / "file").string();
  struct Case {
    const char* what;
    bool replace;               // the file under `path` is replaced after the probe
    bool otherPath;             // the engine is made for `second` itself
    const std::string* frames;  // whose frames the engine must deliver
  };
  const Case cases[] = {{"same file", false, false, &first},
                        {"replaced after the probe", true, false, &second},
                        {"another path", false, true, &second}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::copy_file(first, path, fs::copy_options::overwrite_existing);
    FileInfo info;
    vkp::engine::OpenedFilePtr opened;
    ASSERT_EQ(ProbeFile(path, &info, &opened), S_OK);
    ASSERT_TRUE(opened);
    if (c.replace) {
      // A new inode under the old name, as an editor saving the file makes it.
      fs::copy_file(second, path + ".new", fs::copy_options::overwrite_existing);
      fs::rename(path + ".new", path);
    }
    const std::string target = c.otherPath ? second : path;
    std::unique_ptr<vkp::engine::VideoEngine> engine;
    ASSERT_EQ(vkp::engine::VideoEngine::Create(target, vktest::FirstVideoStream(target), 1, &engine,
                                               std::move(opened)),
              S_OK);
    EXPECT_EQ(static_cast<int64_t>(engine->Format().frameCount),
              vktest::ProbeFrameCount(*c.frames));
    // The first picture is the expected file's first frame.
    std::vector<std::vector<uint8_t>> frames = vktest::ReadAll(*engine, 1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(vktest::FindReferenceFrame(vktest::CachedDecodedFrames(*c.frames).frames, frames[0]),
              0);
  }
  fs::remove_all(dir);
}

// A probe of a file described before, and unchanged since, answers from the kept description
// without opening it (no open file to hand on); a file changed since, or changed just before
// its probe, is opened and described afresh.
TEST(ProbeFileKept, UnchangedFilesAreNotOpenedAgain) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(vktest::TestMediaDir()) / "probe_kept";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string path = (dir / "file").string();
  const int64_t savedAge = vkp::engine::IndexCache::SetMinFileAge(0);
  vkp::engine::ForgetProbedFiles();
  auto probe = [&](FileInfo* info) {
    vkp::engine::OpenedFilePtr opened;
    EXPECT_EQ(ProbeFile(path, info, &opened), S_OK);
    return opened != nullptr;  // whether the file was opened
  };
  FileInfo info;
  fs::copy_file(vktest::TestMedia("h264_aac.mp4"), path);
  EXPECT_TRUE(probe(&info));
  EXPECT_FALSE(probe(&info)) << "unchanged: described from what was kept";
  EXPECT_EQ(info.firstAudio, 1);

  // Replaced by a file without sound: opened again, and described as it is now.
  fs::copy_file(vktest::TestMedia("h264_bframes.avi"), path + ".new");
  fs::rename(path + ".new", path);
  EXPECT_TRUE(probe(&info));
  EXPECT_EQ(info.container, ContainerKind::Avi);
  EXPECT_EQ(info.firstAudio, -1);

  // A kept file without video still says so on every probe.
  const std::string sound = (dir / "sound.wav").string();
  fs::copy_file(vktest::TestMedia("audio_only_pcm16.wav"), sound);
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(ProbeFile(sound, &info), S_OK);
    EXPECT_EQ(vkp::engine::LastOpenFailure(), "no decodable video") << "probe " << i;
  }

  // Changed just before its probe (within the minimum age): described, not kept.
  vkp::engine::IndexCache::SetMinFileAge(vkp::engine::IndexCache::kMinFileAge);
  fs::copy_file(vktest::TestMedia("h264_aac.mp4"), path + ".new");
  fs::rename(path + ".new", path);
  EXPECT_TRUE(probe(&info));
  EXPECT_TRUE(probe(&info));
  vkp::engine::IndexCache::SetMinFileAge(savedAge);
  vkp::engine::ForgetProbedFiles();
  fs::remove_all(dir);
}
