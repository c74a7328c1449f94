// What an open learns by reading much of a file is kept: a later open, in this process or
// through the disk cache in a new one, gives the same result without reading it again.
//  - The sound's length and the video's first picture time: the same format and the same PCM,
//    from the start and after a seek; a file rewritten since, or a damaged facts file, is read
//    again.
//  - What the decoder makes of an MPEG-4 stream's placeholder packets: the same frames.
#include "engine/file_facts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/disk_index.h"
#include "engine/media_engine.h"
#include "engine/sound_facts.h"
#include "engine_test_support.h"
#include "reference.h"
#include "vkplatform/dshow.h"

namespace fs = std::filesystem;
using vkp::engine::AudioEngine;

namespace {

class FileFactsTest : public vktest::FreshProcessTest {
 protected:
  void SetUp() override { UseOwnCache("file_facts"); }

  static std::string Film(const std::string& name, const std::string& seconds) {
    return vktest::MadeByFfmpeg(
        "file_facts", name,
        {"-f", "lavfi", "-i", "testsrc2=size=66x48:rate=25:duration=" + seconds, "-f", "lavfi",
         "-i", "sine=frequency=440:sample_rate=22050:duration=" + seconds, "-c:v", "mpeg4", "-c:a",
         "mp2", "-shortest"});
  }

  static fs::path FactsFile(const std::string& path, int stream) {
    std::string file = vkp::engine::disk_index::IndexFilePath(path, stream);
    return file.substr(0, file.size() - 3) + "snd2";
  }
};

TEST_F(FileFactsTest, LaterOpensReadTheSameSound) {
  const std::string path = Film("film.avi", "6");
  ASSERT_FALSE(path.empty());
  const vktest::SoundReading counted = vktest::ReadSound(path);
  vkp::engine::FileInfo info;
  ASSERT_EQ(vkp::engine::ProbeFile(path, &info), S_OK);
  EXPECT_TRUE(fs::exists(FactsFile(path, info.streams[info.firstAudio].index)));
  vkp::engine::SoundFacts facts;
  EXPECT_TRUE(vkp::engine::KnownSoundFacts(path, info.streams[info.firstAudio].index, &facts));
  EXPECT_TRUE(facts.hasVideo);
  vktest::ExpectSameSound(counted, vktest::ReadSound(path));  // kept in this process
  NewProcess();
  vktest::ExpectSameSound(counted, vktest::ReadSound(path));  // from the disk cache
}

TEST_F(FileFactsTest, RewrittenFileOrDamagedFactsAreReadAgain) {
  const std::string path = (cache_.parent_path() / "rewritten.avi").string();
  fs::copy_file(Film("short.avi", "3"), path, fs::copy_options::overwrite_existing);
  const vktest::SoundReading shorter = vktest::ReadSound(path);
  fs::copy_file(Film("longer.avi", "5"), path, fs::copy_options::overwrite_existing);
  const vktest::SoundReading longer = vktest::ReadSound(path);
  EXPECT_GT(longer.format.duration, shorter.format.duration + 10'000'000);
  NewProcess();
  vktest::ExpectSameSound(longer, vktest::ReadSound(path));

  vkp::engine::FileInfo info;
  ASSERT_EQ(vkp::engine::ProbeFile(path, &info), S_OK);
  const int stream = info.streams[info.firstAudio].index;
  const fs::path file = FactsFile(path, stream);
  ASSERT_TRUE(fs::exists(file));
  {
    std::fstream f(file, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>(fs::file_size(file) - 20));
    f.put('\x7f');
  }
  NewProcess();
  vkp::engine::SoundFacts facts;
  EXPECT_FALSE(vkp::engine::KnownSoundFacts(path, stream, &facts));
  vktest::ExpectSameSound(longer, vktest::ReadSound(path));
  fs::remove(path);
}

// The corpus's packed-bitstream film shows a picture for each placeholder; the answer is kept,
// and it is the kept answer that a later open numbers by (told otherwise, it drops them).
TEST_F(FileFactsTest, PlaceholderAnswerIsKept) {
  const std::string sample = vktest::SamplesDir() + "/fate/mpeg4asp_packed_bframes.avi";
  if (vktest::SamplesDir().empty() || !fs::exists(sample)) GTEST_SKIP() << "corpus absent";
  const std::string path = (cache_.parent_path() / "packed.avi").string();
  fs::copy_file(sample, path, fs::copy_options::overwrite_existing);
  std::vector<std::string> reference;
  ASSERT_TRUE(vktest::ReferenceDigests(path, &reference));
  auto frameCount = [&path] {
    std::unique_ptr<vkp::engine::VideoEngine> engine;
    EXPECT_EQ(vkp::engine::VideoEngine::Create(path, vktest::FirstVideoStream(path), 1, &engine),
              S_OK);
    return engine ? engine->Format().frameCount : 0;
  };
  auto expectFfmpegsFrames = [&] {
    std::unique_ptr<vkp::engine::VideoEngine> engine;
    ASSERT_EQ(vkp::engine::VideoEngine::Create(path, vktest::FirstVideoStream(path), 1, &engine),
              S_OK);
    ASSERT_EQ(engine->Format().frameCount, reference.size());
    vktest::ExpectReferenceFrames(*engine, reference, reference.size(), {});
  };
  expectFfmpegsFrames();
  const int stream = vktest::FirstVideoStream(path);
  std::vector<int64_t> kept;
  ASSERT_TRUE(vkp::engine::KnownFacts(path, stream, "mp4p", 1, &kept));
  EXPECT_EQ(kept, std::vector<int64_t>{0});
  NewProcess();
  expectFfmpegsFrames();  // from the disk cache

  vkp::engine::FileVersion version;
  ASSERT_TRUE(vkp::engine::FileVersionOf(path, &version));
  vkp::engine::KeepFacts(path, stream, "mp4p", version, vkp::engine::WallClockNs(), {1});
  NewProcess();
  EXPECT_LT(frameCount(), reference.size());
  fs::remove(path);
}

}  // namespace
