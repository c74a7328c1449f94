// The process-wide cache of frame indexes: a second open of a file makes no demux pass, a file
// that changed is indexed again, the bound on kept indexes holds, and threads opening the same
// file at once share one build.
#include "engine/index_cache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <latch>
#include <thread>

#include "engine/idle_engines.h"
#include "engine_test_support.h"
#include "reference.h"
#include "vkplatform/dshow.h"

using vkp::engine::IndexCache;
using vkp::engine::VideoEngine;
namespace fs = std::filesystem;

namespace {

class IndexCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    IndexCache::Clear();
    // Every open here must ask the index cache, not take over a kept engine.
    vkp::engine::IdleEngines::SetEnabled(false);
    savedAge_ = IndexCache::SetMinFileAge(0);  // the copies made here are kept at once
    dir_ = fs::path(vktest::TestMediaDir()) / "index_cache" /
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    vkp::engine::IdleEngines::SetEnabled(true);
    IndexCache::SetMinFileAge(savedAge_);
    IndexCache::Clear();
  }

  // A copy of generated file `source` at `name` in this test's folder.
  std::string Copy(const std::string& source, const std::string& name) {
    const fs::path to = dir_ / name;
    fs::copy_file(vktest::TestMedia(source), to, fs::copy_options::overwrite_existing);
    return to.string();
  }

  static std::unique_ptr<VideoEngine> Open(const std::string& path) {
    std::unique_ptr<VideoEngine> engine;
    EXPECT_EQ(VideoEngine::Create(path, vktest::FirstVideoStream(path), 1, &engine), S_OK) << path;
    return engine;
  }

  static std::string FirstFrameDigest(VideoEngine& engine) {
    std::vector<uint8_t> buffer(engine.Format().sizeImage);
    int64_t time = 0;
    if (engine.Seek(0) != S_OK || engine.NextFrame(buffer.data(), &time) != S_OK) return {};
    return vktest::FrameDigest(engine.Format(), buffer.data());
  }

  fs::path dir_;
  int64_t savedAge_ = 0;
};

TEST_F(IndexCacheTest, SecondOpenMakesNoDemuxPass) {
  const std::string path = Copy("h264_bframes.avi", "h264_bframes.avi");
  std::vector<std::string> reference;
  ASSERT_TRUE(vktest::ReferenceDigests(path, &reference));
  auto first = Open(path);
  ASSERT_TRUE(first);
  EXPECT_EQ(IndexCache::GetStats().builds, 1u);
  auto second = Open(path);
  ASSERT_TRUE(second);
  const auto stats = IndexCache::GetStats();
  EXPECT_EQ(stats.builds, 1u);
  EXPECT_EQ(stats.hits, 1u);
  EXPECT_EQ(stats.files, 1u);
  EXPECT_GT(stats.bytes, 0u);
  // The engine on the shared index positions as exactly as the one that built it.
  EXPECT_EQ(second->Format().frameCount, first->Format().frameCount);
  std::vector<uint8_t> buffer(second->Format().sizeImage);
  for (size_t n : {size_t{40}, size_t{7}, reference.size() - 1}) {
    ASSERT_EQ(second->Seek(static_cast<int64_t>(n) * second->Format().avgTimePerFrame), S_OK);
    int64_t time = 0;
    ASSERT_EQ(second->NextFrame(buffer.data(), &time), S_OK);
    EXPECT_EQ(vktest::FrameDigest(second->Format(), buffer.data()), reference[n]) << n;
  }
  // The audio engine's clock of a file with video takes the kept index too.
  const std::string withAudio = Copy("mpeg1_system_mp2.mpg", "mpeg1_system_mp2.mpg");
  auto video = Open(withAudio);
  ASSERT_TRUE(video);
  const uint64_t builds = IndexCache::GetStats().builds;
  vkp::engine::FileInfo info;
  ASSERT_EQ(vkp::engine::ProbeFile(withAudio, &info), S_OK);
  ASSERT_GE(info.firstAudio, 0);
  std::unique_ptr<vkp::engine::AudioEngine> audio;
  ASSERT_EQ(
      vkp::engine::AudioEngine::Create(withAudio, info.streams[info.firstAudio].index, &audio),
      S_OK);
  EXPECT_EQ(IndexCache::GetStats().builds, builds);
}

TEST_F(IndexCacheTest, ChangedFileIsIndexedAgain) {
  const std::string path = Copy("mjpeg_pcm16.avi", "changing.avi");
  auto engine = Open(path);
  ASSERT_TRUE(engine);
  EXPECT_EQ(engine->Format().frameCount, 50u);
  const std::string before = FirstFrameDigest(*engine);
  engine.reset();

  // Touched: a new modification time, same bytes.
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  const struct timespec times[2] = {st.st_atim, {st.st_mtim.tv_sec + 10, st.st_mtim.tv_nsec}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  engine = Open(path);
  ASSERT_TRUE(engine);
  EXPECT_EQ(IndexCache::GetStats().builds, 2u);
  engine.reset();

  // Replaced by another file under the same name (and given the old time back): the kept
  // index of 50 frames must not describe a file of 60.
  const std::string other = Copy("mpeg4_bframes_pcm8.avi", "other.avi");
  ASSERT_EQ(utimensat(AT_FDCWD, other.c_str(), times, 0), 0);
  fs::rename(other, path);
  engine = Open(path);
  ASSERT_TRUE(engine);
  EXPECT_EQ(IndexCache::GetStats().builds, 3u);
  EXPECT_EQ(engine->Format().frameCount, 60u);
  EXPECT_NE(FirstFrameDigest(*engine), before);
}

// A file rewritten in place within one time-stamp tick, with the same size, has the same key;
// only a file that has not changed for a while is kept, so the rewrite cannot be read with the
// index of what was there before.
TEST_F(IndexCacheTest, JustWrittenFileIsNotKept) {
  IndexCache::SetMinFileAge(IndexCache::kMinFileAge);
  const std::string path = Copy("mjpeg_pcm16.avi", "fresh.avi");
  ASSERT_TRUE(Open(path));
  ASSERT_TRUE(Open(path));
  EXPECT_EQ(IndexCache::GetStats().builds, 2u);
  EXPECT_EQ(IndexCache::GetStats().files, 0u);
  // Once settled (as far as the cache can tell: its age rule relaxed), it is kept.
  IndexCache::SetMinFileAge(0);
  ASSERT_TRUE(Open(path));
  ASSERT_TRUE(Open(path));
  EXPECT_EQ(IndexCache::GetStats().builds, 3u);
  EXPECT_EQ(IndexCache::GetStats().files, 1u);
}

TEST_F(IndexCacheTest, BoundOnKeptIndexesHolds) {
  std::vector<std::string> paths;
  for (size_t i = 0; i <= IndexCache::kMaxFiles; ++i)
    paths.push_back(Copy("mpeg4_video_only.mkv", "copy" + std::to_string(i) + ".mkv"));
  for (const std::string& path : paths) ASSERT_TRUE(Open(path));
  auto stats = IndexCache::GetStats();
  EXPECT_EQ(stats.builds, paths.size());
  EXPECT_EQ(stats.files, IndexCache::kMaxFiles);
  EXPECT_LE(stats.bytes, IndexCache::kMaxBytes);
  // The most recent is kept; the least recently used went first (and comes back on a build,
  // pushing out the next oldest).
  ASSERT_TRUE(Open(paths.back()));
  EXPECT_EQ(IndexCache::GetStats().builds, paths.size());
  ASSERT_TRUE(Open(paths.front()));
  EXPECT_EQ(IndexCache::GetStats().builds, paths.size() + 1);
  ASSERT_TRUE(Open(paths[2]));
  EXPECT_EQ(IndexCache::GetStats().builds, paths.size() + 1);
  ASSERT_TRUE(Open(paths[1]));
  EXPECT_EQ(IndexCache::GetStats().builds, paths.size() + 2);
  EXPECT_EQ(IndexCache::GetStats().files, IndexCache::kMaxFiles);

  IndexCache::Clear();
  stats = IndexCache::GetStats();
  EXPECT_EQ(stats.files, 0u);
  EXPECT_EQ(stats.bytes, 0u);
}

// Threads opening the same file at once share one build and read correct frames from it,
// while another opens different files (not so many that the shared one could be pushed out,
// which would make a second build legitimate). The ThreadSanitizer build runs this.
TEST_F(IndexCacheTest, ThreadsOpeningOneFileShareOneIndex) {
  const std::string shared = Copy("mpeg2_ps_open_gop.mpg", "shared.mpg");
  std::vector<std::string> reference;
  ASSERT_TRUE(vktest::ReferenceDigests(shared, &reference));
  std::vector<std::string> others;
  for (size_t i = 0; i + 1 < IndexCache::kMaxFiles; ++i)
    others.push_back(Copy("mpeg4_video_only.mkv", "other" + std::to_string(i) + ".mkv"));

  constexpr int kSharers = 4;
  std::latch start(kSharers + 1);
  std::vector<std::string> frames(kSharers);
  std::vector<uint64_t> counts(kSharers);
  std::vector<std::thread> threads;
  for (int t = 0; t < kSharers; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      std::unique_ptr<VideoEngine> engine;
      if (VideoEngine::Create(shared, vktest::FirstVideoStream(shared), 1, &engine) != S_OK) return;
      counts[t] = engine->Format().frameCount;
      std::vector<uint8_t> buffer(engine->Format().sizeImage);
      int64_t time = 0;
      const size_t n = 10 + 17 * static_cast<size_t>(t);
      if (engine->Seek(static_cast<int64_t>(n) * engine->Format().avgTimePerFrame) == S_OK &&
          engine->NextFrame(buffer.data(), &time) == S_OK)
        frames[t] = vktest::FrameDigest(engine->Format(), buffer.data());
    });
  }
  threads.emplace_back([&] {
    start.arrive_and_wait();
    for (const std::string& path : others) {
      std::unique_ptr<VideoEngine> engine;
      VideoEngine::Create(path, vktest::FirstVideoStream(path), 1, &engine);
    }
  });
  for (auto& thread : threads) thread.join();

  for (int t = 0; t < kSharers; ++t) {
    EXPECT_EQ(counts[t], reference.size()) << "thread " << t;
    EXPECT_EQ(frames[t], reference[10 + 17 * t]) << "thread " << t;
  }
  const auto stats = IndexCache::GetStats();
  EXPECT_EQ(stats.builds, 1 + others.size());  // one for the shared file, whoever made it
  EXPECT_EQ(stats.hits, kSharers - 1u);
}

// Threads opening more files than the bound at once, each a different order: every open
// works and the bound holds.
TEST_F(IndexCacheTest, BoundHoldsUnderConcurrentOpens) {
  std::vector<std::string> paths;
  for (size_t i = 0; i < IndexCache::kMaxFiles + 4; ++i)
    paths.push_back(Copy("mpeg4_video_only.mkv", "file" + std::to_string(i) + ".mkv"));
  constexpr int kThreads = 4;
  std::latch start(kThreads);
  std::vector<int> opened(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (size_t i = 0; i < paths.size(); ++i) {
        const std::string& path = paths[(i * (t + 1) + t) % paths.size()];
        std::unique_ptr<VideoEngine> engine;
        if (VideoEngine::Create(path, vktest::FirstVideoStream(path), 1, &engine) == S_OK &&
            engine->Format().frameCount == 40)
          ++opened[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(opened[t], static_cast<int>(paths.size()));
  const auto stats = IndexCache::GetStats();
  EXPECT_LE(stats.files, IndexCache::kMaxFiles);
  EXPECT_EQ(stats.builds + stats.hits, kThreads * paths.size());
}

}  // namespace
