// The keep of idle video engines: an engine taken over behaves as a fresh one (first frame
// first, counters reset, every frame ffmpeg's), two files read alternately each get their
// own engine back, a file changed on disk never gets the old one, the bounds and the switch
// hold, and threads opening and freeing engines at once stay correct.
#include "engine/idle_engines.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <thread>

#include "engine/index_cache.h"
#include "engine_test_support.h"
#include "reference.h"

using vkp::engine::IdleEngines;
using vkp::engine::IndexCache;
using vkp::engine::VideoEngine;
namespace fs = std::filesystem;

namespace {

class IdleEnginesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    IdleEngines::Clear();
    IdleEngines::SetEnabled(true);
    savedAge_ = IndexCache::SetMinFileAge(0);  // the copies made here are kept at once
    dir_ = fs::path(vktest::TestMediaDir()) / "idle_engines" /
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    IdleEngines::Clear();
    IdleEngines::SetEnabled(true);
    IndexCache::SetMinFileAge(savedAge_);
  }

  std::string Copy(const std::string& source, const std::string& name) {
    const fs::path to = dir_ / name;
    fs::copy_file(vktest::TestMedia(source), to, fs::copy_options::overwrite_existing);
    return to.string();
  }

  static std::vector<std::string> Reference(const std::string& path) {
    std::vector<std::string> digests;
    EXPECT_TRUE(vktest::ReferenceDigests(path, &digests)) << path;
    return digests;
  }

  static std::unique_ptr<VideoEngine> Open(const std::string& path, int threads = 0) {
    std::unique_ptr<VideoEngine> engine;
    EXPECT_EQ(VideoEngine::Create(path, vktest::FirstVideoStream(path), threads, &engine), S_OK)
        << path;
    return engine;
  }

  // The digest of the next frame delivered, after a seek to slot n when n >= 0.
  static std::string Frame(VideoEngine& engine, int64_t n, int64_t* time = nullptr) {
    const auto& format = engine.Format();
    if (n >= 0) {
      EXPECT_EQ(engine.Seek(n * format.avgTimePerFrame), S_OK);
    }
    std::vector<uint8_t> buffer(format.sizeImage);
    int64_t at = -1;
    if (engine.NextFrame(buffer.data(), &at) != S_OK) return "no frame";
    if (time) *time = at;
    return vktest::FrameDigest(format, buffer.data());
  }

  fs::path dir_;
  int64_t savedAge_ = 0;
};

// Frame-threaded H.264 with B pictures, an MPEG-2 program stream with open GOPs, MP4.
class IdleEngineFileTest : public IdleEnginesTest,
                           public ::testing::WithParamInterface<const char*> {};

TEST_P(IdleEngineFileTest, TakenOverEngineBehavesAsAFreshOne) {
  const std::string path = Copy(GetParam(), GetParam());
  const auto reference = Reference(path);
  ASSERT_GT(reference.size(), 10u);
  const int64_t last = static_cast<int64_t>(reference.size()) - 1;
  {
    auto engine = Open(path);
    ASSERT_TRUE(engine);
    EXPECT_EQ(Frame(*engine, last - 2), reference[last - 2]);  // left mid-stream, decoder full
  }
  const auto parked = IdleEngines::GetStats();
  EXPECT_EQ(parked.idle, 1u);
  auto engine = Open(path);
  ASSERT_TRUE(engine);
  EXPECT_EQ(IdleEngines::GetStats().taken, parked.taken + 1);
  EXPECT_EQ(IdleEngines::GetStats().idle, 0u);
  EXPECT_EQ(engine->DecodedPictures(), 0u);
  EXPECT_EQ(engine->LastFailure(), "");
  EXPECT_EQ(engine->Format().frameCount, reference.size());
  // Without a seek it starts at the first frame, then reads on in order.
  int64_t time = -1;
  EXPECT_EQ(Frame(*engine, -1, &time), reference[0]);
  EXPECT_EQ(time, 0);
  EXPECT_EQ(Frame(*engine, -1), reference[1]);
  std::mt19937 random(7);
  std::uniform_int_distribution<int64_t> slot(0, last);
  for (int i = 0; i < 12; ++i) {
    const int64_t n = slot(random);
    EXPECT_EQ(Frame(*engine, n), reference[n]) << "frame " << n;
  }
}

INSTANTIATE_TEST_SUITE_P(Generated, IdleEngineFileTest,
                         ::testing::Values("h264_bframes.avi", "mpeg2_ps_open_gop.mpg",
                                           "h264_aac.mp4"),
                         [](const auto& info) {
                           std::string name = info.param;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

TEST_F(IdleEnginesTest, TwoFilesAlternatelyThenAFileChangedOnDisk) {
  const std::string a = Copy("h264_bframes.avi", "a.avi");
  const std::string b = Copy("mpeg2_ps_open_gop.mpg", "b.mpg");
  const auto refA = Reference(a);
  const auto refB = Reference(b);
  const uint64_t takenBefore = IdleEngines::GetStats().taken;
  for (int round = 0; round < 3; ++round) {
    for (const auto* file : {&a, &b}) {
      const auto& ref = file == &a ? refA : refB;
      auto engine = Open(*file);
      ASSERT_TRUE(engine);
      const int64_t n = (static_cast<int64_t>(ref.size()) * (round + 1)) / 4;
      EXPECT_EQ(Frame(*engine, n), ref[n]) << *file << " frame " << n;
    }
  }
  EXPECT_EQ(IdleEngines::GetStats().taken, takenBefore + 4);  // every open after the first two

  // A rewritten with another video: the kept engine of the old file is never handed out.
  fs::copy_file(vktest::TestMedia("mpeg4_bframes_pcm8.avi"), a,
                fs::copy_options::overwrite_existing);
  const auto refNew = Reference(a);
  const uint64_t taken = IdleEngines::GetStats().taken;
  auto engine = Open(a);
  ASSERT_TRUE(engine);
  EXPECT_EQ(IdleEngines::GetStats().taken, taken);
  EXPECT_EQ(engine->Format().frameCount, refNew.size());
  EXPECT_EQ(Frame(*engine, 3), refNew[3]);
}

TEST_F(IdleEnginesTest, BoundsExpiryAndSwitch) {
  const std::string files[] = {Copy("h264_bframes.avi", "1.avi"),
                               Copy("mpeg2_ps_open_gop.mpg", "2.mpg"),
                               Copy("h264_aac.mp4", "3.mp4")};
  for (const auto& file : files) Open(file);
  EXPECT_EQ(IdleEngines::GetStats().idle, IdleEngines::kMaxIdle);
  // The oldest went first: the first file opens afresh, the last is taken over.
  uint64_t taken = IdleEngines::GetStats().taken;
  Open(files[0]);
  EXPECT_EQ(IdleEngines::GetStats().taken, taken);
  Open(files[2]);
  EXPECT_EQ(IdleEngines::GetStats().taken, ++taken);
  // Another decoder-thread count is another engine.
  Open(files[2], 1);
  EXPECT_EQ(IdleEngines::GetStats().taken, taken);

  // Expired engines are dropped at the next take.
  const int64_t saved = IdleEngines::SetMaxIdleTime(0);
  Open(files[2]);
  EXPECT_EQ(IdleEngines::GetStats().taken, taken);
  IdleEngines::SetMaxIdleTime(saved);

  // Off: what is kept is dropped and nothing more is kept.
  Open(files[1]);
  EXPECT_GT(IdleEngines::GetStats().idle, 0u);
  IdleEngines::SetEnabled(false);
  EXPECT_EQ(IdleEngines::GetStats().idle, 0u);
  const uint64_t parked = IdleEngines::GetStats().parked;
  Open(files[1]);
  EXPECT_EQ(IdleEngines::GetStats().parked, parked);
  EXPECT_EQ(IdleEngines::GetStats().idle, 0u);
}

TEST_F(IdleEnginesTest, ConcurrentOpensAndFreesKeepFrameIdentity) {
  const std::string files[] = {Copy("h264_bframes.avi", "c.avi"),
                               Copy("mpeg2_ps_open_gop.mpg", "c.mpg")};
  const std::vector<std::string> refs[] = {Reference(files[0]), Reference(files[1])};
  constexpr int kThreads = 4, kOpens = 6;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 random(static_cast<unsigned>(t));
      for (int i = 0; i < kOpens; ++i) {
        const int f = (t + i) % 2;
        std::unique_ptr<VideoEngine> engine;
        if (VideoEngine::Create(files[f], vktest::FirstVideoStream(files[f]), 2, &engine) != S_OK) {
          ++wrong;
          continue;
        }
        const int64_t n = std::uniform_int_distribution<int64_t>(
            0, static_cast<int64_t>(refs[f].size()) - 1)(random);
        if (Frame(*engine, n) != refs[f][n]) ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(IdleEngines::GetStats().taken, 0u);
  EXPECT_LE(IdleEngines::GetStats().idle, IdleEngines::kMaxIdle);
}

}  // namespace
