// Frame indexes kept on disk between processes: a stored pass numbers the same frames when
// loaded, a file that no longer matches (changed media file, cut, damaged, other version, other
// file) is ignored and rebuilt, two processes storing at once leave one whole file, and a folder
// that cannot be written only means nothing is kept. Every test points the cache at a folder of
// its own in the build tree.
#include "engine/disk_index.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "engine/cache_folder_bound.h"
#include "engine/index_cache.h"
#include "engine/index_stores.h"
#include "engine/input_file.h"
#include "engine_test_support.h"
#include "reference.h"
#include "vkplatform/dshow.h"

using vkp::engine::FrameIndex;
using vkp::engine::IndexCache;
using vkp::engine::IndexSource;
namespace disk = vkp::engine::disk_index;
namespace fs = std::filesystem;

namespace {

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

void ExpectSameIndex(const FrameIndex& a, const FrameIndex& b) {
  ASSERT_EQ(a.frameCount(), b.frameCount());
  EXPECT_EQ(a.identity(), b.identity());
  EXPECT_EQ(a.avgTimePerFrame(), b.avgTimePerFrame());
  EXPECT_EQ(a.zeroTimestamp(), b.zeroTimestamp());
  EXPECT_EQ(a.palettes(), b.palettes());
  ASSERT_EQ(a.packets().size(), b.packets().size());
  for (size_t i = 0; i < a.packets().size(); ++i) {
    const auto &p = a.packets()[i], &q = b.packets()[i];
    EXPECT_TRUE(p.pts == q.pts && p.dts == q.dts && p.pos == q.pos && p.size == q.size &&
                p.duration == q.duration && p.key == q.key && p.slot == q.slot &&
                p.palette == q.palette && p.closedGop == q.closedGop)
        << "packet " << i;
  }
  for (size_t n = 0; n < a.frameCount(); ++n)
    ASSERT_EQ(a.KeyframeFor(n, -1), b.KeyframeFor(n, -1)) << "slot " << n;
}

// Changes the last packet record of an index file (48 bytes, just before the checksum in a
// program stream's index) and makes the checksum match again.
void ForgeLastRecord(const fs::path& file, const std::function<void(char*)>& change) {
  std::string bytes = ReadFile(file);
  change(bytes.data() + bytes.size() - 8 - 48);
  const uint64_t sum = disk::Checksum(bytes.data(), bytes.size() - 8);
  std::memcpy(bytes.data() + bytes.size() - 8, &sum, 8);
  WriteFile(file, bytes);
}

class DiskIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    IndexCache::Clear();
    savedAge_ = IndexCache::SetMinFileAge(0);
    const fs::path base = fs::path(vktest::TestMediaDir()) / "disk_index" /
                          ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(base);
    media_ = base / "media";
    cache_ = base / "cache";
    fs::create_directories(media_);
    disk::SetFolder(cache_.string());
    savedAhead_ = disk::SetAheadMinBytes(0);  // the test files' indexes are short
  }
  void TearDown() override {
    disk::SetAheadMinBytes(savedAhead_);
    disk::SetFolder("");
    IndexCache::SetMinFileAge(savedAge_);
    IndexCache::Clear();
  }

  std::string Copy(const std::string& source, const std::string& name) {
    const fs::path to = media_ / name;
    fs::copy_file(source, to, fs::copy_options::overwrite_existing);
    return to.string();
  }

  // The index of the first video stream through a fresh process-wide cache (as a new process
  // would find it), and where it came from.
  // The index of the first video stream through a fresh cache, once what it stores is written.
  static HRESULT Index(const std::string& path, FrameIndex* index) {
    IndexCache::Clear();
    vkp::engine::FormatContextPtr ctx;
    if (HRESULT hr = vkp::engine::OpenInput(path, &ctx); FAILED(hr)) return hr;
    const HRESULT hr = IndexCache::Get(path, ctx.get(), vktest::FirstVideoStream(path),
                                       vkp::engine::DetectContainer(path, ctx.get()), index);
    vkp::engine::index_stores::Finish();
    return hr;
  }

  // The stream facts the first video stream of `path` is numbered with.
  static vkp::engine::StreamTraits FirstVideoTraits(const std::string& path) {
    vkp::engine::FormatContextPtr ctx;
    EXPECT_EQ(vkp::engine::OpenInput(path, &ctx), S_OK);
    const int stream = vktest::FirstVideoStream(path);
    if (!ctx || stream < 0) return {};
    return vkp::engine::TraitsOf(ctx->streams[stream],
                                 vkp::engine::DetectContainer(path, ctx.get()));
  }

  // Whether the disk cache alone gives an index of the first video stream. A load begun ahead
  // of the stream's traits must give the same answer and the same index.
  static bool LoadStored(const std::string& path) {
    const int stream = vktest::FirstVideoStream(path);
    const auto traits = FirstVideoTraits(path);
    FrameIndex index, ahead;
    const bool loaded = disk::Load(path, stream, traits, &index);
    auto pending = disk::PendingLoad::Start(path, stream);
    EXPECT_EQ(pending && pending->Finish(traits, &ahead), loaded);
    if (loaded && ahead.frameCount() > 0) ExpectSameIndex(index, ahead);
    return loaded;
  }

  fs::path media_, cache_;
  int64_t savedAge_ = 0, savedAhead_ = 0;
};

// Files only a pass can number (program streams with open GOPs, Matroska without cues, an AVI
// whose index is damaged): the stored list numbers the very same frames.
TEST_F(DiskIndexTest, StoredPassNumbersTheSameFrames) {
  for (const char* name :
       {"mpeg2_ps_open_gop.mpg", "mpeg1_system_mp2.mpg", "mpeg2_ps_576p_pictures_span_pes.mpg",
        "mpeg4_video_only.mkv", "mjpeg_pcm16_idx1_renamed.avi", "h264_bframes.avi"}) {
    SCOPED_TRACE(name);
    const std::string path = Copy(vktest::TestMedia(name), name);
    FrameIndex built, loaded;
    ASSERT_EQ(Index(path, &built), S_OK);
    EXPECT_EQ(built.source(), IndexSource::Pass);
    EXPECT_EQ(IndexCache::GetStats().diskStores, 1u);
    ASSERT_EQ(Index(path, &loaded), S_OK);
    EXPECT_EQ(loaded.source(), IndexSource::DiskCache);
    EXPECT_EQ(IndexCache::GetStats().diskLoads, 1u);
    ExpectSameIndex(built, loaded);
  }
}

// A palettised AVI keeps its palettes through the disk (corpus).
TEST_F(DiskIndexTest, PalettesSurviveTheDisk) {
  const std::string sample = vktest::SamplesDir() + "/fate/msvideo1_pal8_skating.avi";
  if (!fs::exists(sample)) GTEST_SKIP() << "corpus absent: " << sample;
  const std::string path = Copy(sample, "pal8.avi");
  FrameIndex built, loaded;
  ASSERT_EQ(Index(path, &built), S_OK);
  if (built.source() != IndexSource::Pass) GTEST_SKIP() << "indexed from the container";
  ASSERT_EQ(Index(path, &loaded), S_OK);
  EXPECT_EQ(loaded.source(), IndexSource::DiskCache);
  EXPECT_FALSE(loaded.palettes().empty());
  ExpectSameIndex(built, loaded);
}

// An engine on a loaded index delivers ffmpeg's frames, sought at random.
TEST_F(DiskIndexTest, EngineOnLoadedIndexDeliversTheRightFrames) {
  const std::string path = Copy(vktest::TestMedia("mpeg2_ps_open_gop.mpg"), "a.mpg");
  std::vector<std::string> reference;
  ASSERT_TRUE(vktest::ReferenceDigests(path, &reference));
  FrameIndex built;
  ASSERT_EQ(Index(path, &built), S_OK);
  IndexCache::Clear();
  std::unique_ptr<vkp::engine::VideoEngine> engine;
  ASSERT_EQ(vkp::engine::VideoEngine::Create(path, vktest::FirstVideoStream(path), 1, &engine),
            S_OK);
  EXPECT_EQ(IndexCache::GetStats().diskLoads, 1u);
  ASSERT_EQ(engine->Format().frameCount, reference.size());
  std::vector<uint8_t> buffer(engine->Format().sizeImage);
  for (size_t n : {size_t{77}, size_t{0}, size_t{31}, reference.size() - 1}) {
    int64_t time = 0;
    ASSERT_EQ(engine->Seek(static_cast<int64_t>(n) * engine->Format().avgTimePerFrame), S_OK);
    ASSERT_EQ(engine->NextFrame(buffer.data(), &time), S_OK);
    EXPECT_EQ(vktest::FrameDigest(engine->Format(), buffer.data()), reference[n]) << n;
  }
}

// Every way an index file can fail to match: each is ignored (the pass runs again and gives
// the right index) and replaced by a good one.
TEST_F(DiskIndexTest, MismatchedIndexFilesAreRebuilt) {
  struct Case {
    const char* what;
    // Spoils the index file of `path` (or the media file itself), given the one of `other`.
    std::function<void(const std::string& path, const fs::path& file, const fs::path& other)> spoil;
  };
  const std::string sourceFile = vktest::TestMedia("mpeg2_ps_open_gop.mpg");
  const Case cases[] = {
      {"media file grown",
       [](const std::string& path, const fs::path&, const fs::path&) {
         std::ofstream(path, std::ios::binary | std::ios::app) << std::string(188, '\0');
       }},
      {"media file rewritten in place, times restored",
       [](const std::string& path, const fs::path&, const fs::path&) {
         struct stat st {};
         ASSERT_EQ(stat(path.c_str(), &st), 0);
         std::string bytes = ReadFile(path);
         // Same size and modification time; the status-change time and the hash of the head
         // still tell.
         bytes[bytes.size() / 2 + 3] ^= 0x10;
         bytes[40] ^= 0x01;
         WriteFile(path, bytes);
         const struct timespec times[2] = {st.st_atim, st.st_mtim};
         ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
       }},
      {"index file cut short",
       [](const std::string&, const fs::path& file, const fs::path&) {
         fs::resize_file(file, fs::file_size(file) / 2);
       }},
      {"index file emptied",
       [](const std::string&, const fs::path& file, const fs::path&) { WriteFile(file, ""); }},
      {"index file damaged",
       [](const std::string&, const fs::path& file, const fs::path&) {
         std::string bytes = ReadFile(file);
         bytes[bytes.size() - 100] ^= 0x40;
         WriteFile(file, bytes);
       }},
      {"two packets' presentation times swapped",
       [](const std::string&, const fs::path& file, const fs::path&) {
         // The records (48 bytes each, pts first) end the file before its checksum here: no
         // palettes or data ranges follow them in a program stream's index. The last one and
         // the one two before it are 96 bytes apart, so that a checksum summing words in
         // 32-byte lanes without their positions would not see the swap.
         std::string bytes = ReadFile(file);
         char* last = bytes.data() + bytes.size() - 8 - 48;
         std::swap_ranges(last - 96, last - 88, last);
         WriteFile(file, bytes);
       }},
      {"index file of another version (checksum valid)",
       [](const std::string&, const fs::path& file, const fs::path&) {
         std::string bytes = ReadFile(file);
         bytes[12] ^= 0x02;  // the version follows the magic and the byte-order mark
         const uint64_t sum = disk::Checksum(bytes.data(), bytes.size() - 8);
         std::memcpy(bytes.data() + bytes.size() - 8, &sum, 8);
         WriteFile(file, bytes);
       }},
      // Bytes no index can hold, behind a checksum that matches (a writer of another build):
      // a flag that is no bool, a slot past the frames, a packet of no size.
      {"last record's keyframe flag 2 (checksum valid)",
       [](const std::string&, const fs::path& file, const fs::path&) {
         ForgeLastRecord(file, [](char* record) { record[44] = 2; });
       }},
      {"last record's slot past the frames (checksum valid)",
       [](const std::string&, const fs::path& file, const fs::path&) {
         ForgeLastRecord(file, [](char* record) {
           const int32_t slot = 1 << 30;
           std::memcpy(record + 36, &slot, 4);
         });
       }},
      {"last record of no size (checksum valid)",
       [](const std::string&, const fs::path& file, const fs::path&) {
         ForgeLastRecord(file, [](char* record) { std::memset(record + 32, 0, 4); });
       }},
      {"index file of another media file",
       [](const std::string&, const fs::path& file, const fs::path& other) {
         fs::copy_file(other, file, fs::copy_options::overwrite_existing);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(cache_);
    const std::string path = Copy(sourceFile, "a.mpg");
    const std::string otherPath = Copy(sourceFile, "b.mpg");  // same bytes, other path
    FrameIndex first, other;
    ASSERT_EQ(Index(path, &first), S_OK);
    ASSERT_EQ(Index(otherPath, &other), S_OK);
    const fs::path file = disk::IndexFilePath(path, vktest::FirstVideoStream(path));
    const fs::path otherFile = disk::IndexFilePath(otherPath, vktest::FirstVideoStream(otherPath));
    ASSERT_TRUE(fs::exists(file) && fs::exists(otherFile));
    c.spoil(path, file, otherFile);

    EXPECT_FALSE(LoadStored(path));
    FrameIndex again;
    ASSERT_EQ(Index(path, &again), S_OK);
    EXPECT_EQ(again.source(), IndexSource::Pass);
    EXPECT_EQ(IndexCache::GetStats().diskStores, 1u);  // replaced by a good one
    FrameIndex loaded;
    ASSERT_EQ(Index(path, &loaded), S_OK);
    EXPECT_EQ(loaded.source(), IndexSource::DiskCache);
    ExpectSameIndex(again, loaded);
    EXPECT_TRUE(LoadStored(path));
  }
}

// Load takes a load begun ahead of it only while the media file is the one it began on: a file
// that changed in between is checked as it is now, and refused.
TEST_F(DiskIndexTest, LoadTakesTheLoadBegunAheadOnlyForTheSameFile) {
  const std::string path = Copy(vktest::TestMedia("mpeg2_ps_open_gop.mpg"), "a.mpg");
  FrameIndex built;
  ASSERT_EQ(Index(path, &built), S_OK);
  ASSERT_EQ(built.source(), IndexSource::Pass);
  const int stream = vktest::FirstVideoStream(path);
  const auto traits = FirstVideoTraits(path);
  FrameIndex index;
  disk::LoadAhead(path, stream);
  ASSERT_TRUE(disk::Load(path, stream, traits, &index));
  ExpectSameIndex(built, index);

  disk::LoadAhead(path, stream);
  // Long enough for the checks to have passed on the file as it was (were they still running,
  // they would see the change themselves and the test would prove nothing).
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::ofstream(path, std::ios::binary | std::ios::app) << std::string(2048, '\0');
  EXPECT_FALSE(disk::Load(path, stream, traits, &index));
}

// A load begun before the stream's traits are known takes the index only for the traits and
// origin it was stored with, once; one dropped unfinished stops cleanly.
TEST_F(DiskIndexTest, LoadBegunAheadTakesOnlyTheTraitsItWasStoredWith) {
  const std::string path = Copy(vktest::TestMedia("mpeg2_ps_open_gop.mpg"), "a.mpg");
  FrameIndex built;
  ASSERT_EQ(Index(path, &built), S_OK);
  ASSERT_EQ(built.source(), IndexSource::Pass);
  const int stream = vktest::FirstVideoStream(path);
  const auto traits = FirstVideoTraits(path);
  auto otherRate = traits;
  otherRate.avgFrameRate = {1, 1};
  FrameIndex index;
  auto pending = disk::PendingLoad::Start(path, stream);
  ASSERT_TRUE(pending);
  EXPECT_FALSE(pending->Finish(otherRate, &index));
  EXPECT_FALSE(disk::PendingLoad::Start(path, stream)
                   ->Finish(traits, &index, disk::PacketOrigin::Mp4Tables));
  EXPECT_EQ(index.frameCount(), 0u);
  EXPECT_EQ(disk::PendingLoad::Start(path, stream + 1), nullptr);  // no index file for it
  disk::PendingLoad::Start(path, stream).reset();
  pending = disk::PendingLoad::Start(path, stream);
  EXPECT_TRUE(pending->Finish(traits, &index));
  ExpectSameIndex(built, index);
  EXPECT_FALSE(pending->Finish(traits, &index));
}

// An index of thousands of packets is checked stretch by stretch as it is parsed: it loads
// whole, and damage past the first stretches still rejects it.
TEST_F(DiskIndexTest, LongIndexLoadsWholeAndDamageLateInItShows) {
  const std::string path = (media_ / "long.mpg").string();
  std::string out;
  ASSERT_EQ(vktest::RunCapture({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi",
                                "-i", "testsrc2=size=64x48:rate=50:duration=60", "-c:v",
                                "mpeg2video", "-bf", "2", "-g", "12", "-an", "-f", "vob", path},
                               &out),
            0);
  FrameIndex built, loaded;
  ASSERT_EQ(Index(path, &built), S_OK);
  ASSERT_EQ(built.source(), IndexSource::Pass);
  ASSERT_GT(built.packets().size(), 2500u);
  ASSERT_EQ(Index(path, &loaded), S_OK);
  EXPECT_EQ(loaded.source(), IndexSource::DiskCache);
  ExpectSameIndex(built, loaded);

  const fs::path file = disk::IndexFilePath(path, vktest::FirstVideoStream(path));
  std::string bytes = ReadFile(file);
  bytes[bytes.size() - 8 - 48 * 10 + 17] ^= 0x04;  // the dts of a packet near the end
  WriteFile(file, bytes);
  EXPECT_FALSE(LoadStored(path));
}

// A process forked while an index is being stored has none of the storing threads: its wait
// for the stores (what its exit runs) returns at once, and the parent's store still ends with
// the index file.
TEST_F(DiskIndexTest, ChildForkedDuringAStoreExits) {
  const std::string path = Copy(vktest::TestMedia("mpeg2_ps_576p_pictures_span_pes.mpg"), "a.mpg");
  for (int round = 0; round < 5; ++round) {
    IndexCache::Clear();
    std::filesystem::remove(disk::IndexFilePath(path, vktest::FirstVideoStream(path)));
    vkp::engine::FormatContextPtr ctx;
    ASSERT_EQ(vkp::engine::OpenInput(path, &ctx), S_OK);
    FrameIndex index;
    ASSERT_EQ(IndexCache::Get(path, ctx.get(), vktest::FirstVideoStream(path),
                              vkp::engine::DetectContainer(path, ctx.get()), &index),
              S_OK);
    std::fflush(nullptr);
    const pid_t child = fork();  // most likely while the store is under way
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Not exit(): the leak check would count the parent's stores' memory, which no thread of
      // the child holds.
      vkp::engine::index_stores::Finish();
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    vkp::engine::index_stores::Finish();
    EXPECT_TRUE(std::filesystem::exists(disk::IndexFilePath(path, vktest::FirstVideoStream(path))));
  }
}

// Two processes indexing the same file at once: both get the index, and what stays on disk is
// one whole index file (no temporary left behind).
TEST_F(DiskIndexTest, TwoProcessesStoringAtOnceLeaveOneWholeFile) {
  const std::string path = Copy(vktest::TestMedia("mpeg2_ps_576p_pictures_span_pes.mpg"), "a.mpg");
  FrameIndex mine;
  disk::SetFolder("");
  ASSERT_EQ(Index(path, &mine), S_OK);
  disk::SetFolder(cache_.string());
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  pid_t children[2];
  for (pid_t& child : children) {
    child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(go[1]);
      char byte;
      if (read(go[0], &byte, 1) != 0) _exit(3);  // released together when the pipe closes
      // Each makes its pass and stores it, or finds the other's already stored.
      FrameIndex index;
      const bool ok =
          Index(path, &index) == S_OK && index.frameCount() == mine.frameCount() &&
          (index.source() == IndexSource::DiskCache || IndexCache::GetStats().diskStores == 1);
      _exit(ok ? 0 : 1);
    }
  }
  close(go[0]);
  close(go[1]);
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(cache_)) {
    ++files;
    EXPECT_EQ(entry.path().extension(), ".idx") << entry.path();
  }
  EXPECT_EQ(files, 1u);
  FrameIndex loaded;
  ASSERT_EQ(Index(path, &loaded), S_OK);
  EXPECT_EQ(loaded.source(), IndexSource::DiskCache);
  ExpectSameIndex(mine, loaded);
}

// Where nothing can or should be kept, the open still works and nothing is written: a folder
// that cannot be made, a read-only one, the cache turned off, a file that has just changed.
// The folder keeps its bound: past it, the stores remove the indexes used longest ago (a load
// counts as a use), never the one just stored, and nothing in the folder that the cache did
// not name.
TEST_F(DiskIndexTest, FullFolderGivesUpTheIndexesUsedLongestAgo) {
  const std::string source = vktest::TestMedia("mpeg2_ps_open_gop.mpg");
  std::vector<std::string> films;
  for (int i = 0; i < 4; ++i) films.push_back(Copy(source, "film" + std::to_string(i) + ".mpg"));
  const auto indexFile = [](const std::string& film) {
    return fs::path(disk::IndexFilePath(film, vktest::FirstVideoStream(film)));
  };
  FrameIndex index;
  ASSERT_EQ(Index(films[0], &index), S_OK);
  const uint64_t oneIndex = fs::file_size(indexFile(films[0]));
  std::ofstream(cache_ / "notes.txt") << std::string(4 * oneIndex, 'x');
  // Room for two and a half: the third store goes past it.
  const uint64_t saved = vkp::engine::SetMaxCacheFolderBytes(oneIndex * 5 / 2);
  const auto age = [&](const std::string& film, int secondsAgo) {
    const auto when = fs::file_time_type::clock::now() - std::chrono::seconds(secondsAgo);
    fs::last_write_time(indexFile(film), when);
  };
  age(films[0], 300);
  ASSERT_EQ(Index(films[1], &index), S_OK);
  age(films[1], 200);
  EXPECT_TRUE(LoadStored(films[0]));  // film 0's index used now, film 1's is the oldest
  ASSERT_EQ(Index(films[2], &index), S_OK);
  vkp::engine::SetMaxCacheFolderBytes(saved);
  EXPECT_TRUE(fs::exists(indexFile(films[0])));
  EXPECT_FALSE(fs::exists(indexFile(films[1])));
  EXPECT_TRUE(fs::exists(indexFile(films[2])));
  EXPECT_TRUE(fs::exists(cache_ / "notes.txt"));
}

TEST(CacheFolderBound, OnlyTheCachesOwnNamesCount) {
  for (const char* name :
       {"0123456789abcdef-0.idx", "0123456789ABCDEF-12.snd2", "fedcba9876543210-3.mp4p"})
    EXPECT_TRUE(vkp::engine::IsCacheFileName(name)) << name;
  for (const char* name :
       {"0123456789abcdef-0.idx.123-4.tmp", "0123456789abcde-0.idx", "0123456789abcdefg-0.idx",
        "0123456789abcdef-.idx", "0123456789abcdef-0.", "0123456789abcdef-0.index",
        "0123456789abcdef_0.idx", "notes.txt", ".", ".."})
    EXPECT_FALSE(vkp::engine::IsCacheFileName(name)) << name;
}

TEST_F(DiskIndexTest, OpenWorksWhereNothingIsKept) {
  const std::string path = Copy(vktest::TestMedia("mpeg2_ps_open_gop.mpg"), "a.mpg");
  const fs::path blocker = media_ / "not-a-folder";
  WriteFile(blocker, "x");
  const fs::path readOnly = media_ / "read-only";
  fs::create_directories(readOnly);
  fs::permissions(readOnly, fs::perms::owner_read | fs::perms::owner_exec);
  const bool rootWrites = geteuid() == 0;  // root writes into read-only folders anyway
  struct Case {
    const char* what;
    std::string folder;
    int64_t minAge;
    bool mayStore;
  } cases[] = {
      {"folder under a file", (blocker / "cache").string(), 0, false},
      {"read-only folder", readOnly.string(), 0, rootWrites},
      {"cache off", "", 0, false},
      {"file changed just now", cache_.string(), IndexCache::kMinFileAge, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    disk::SetFolder(c.folder);
    IndexCache::SetMinFileAge(c.minAge);
    IndexCache::Clear();
    std::unique_ptr<vkp::engine::VideoEngine> engine;
    ASSERT_EQ(vkp::engine::VideoEngine::Create(path, vktest::FirstVideoStream(path), 1, &engine),
              S_OK);
    EXPECT_EQ(engine->Format().frameCount, 90u);
    if (c.mayStore) continue;
    EXPECT_EQ(IndexCache::GetStats().diskStores, 0u);
    if (!c.folder.empty()) {
      EXPECT_FALSE(fs::exists(disk::IndexFilePath(path, vktest::FirstVideoStream(path))));
    }
  }
  fs::permissions(readOnly, fs::perms::owner_all);
}

// Where the index files go by default: the setting, else the XDG cache folder, else the home
// folder's; "0" and "off" keep none, and a relative XDG_CACHE_HOME is ignored as the XDG rules
// say.
TEST(DiskIndexFolder, DefaultFollowsTheEnvironment) {
  struct Case {
    const char *setting, *xdg, *home, *expected;
  } cases[] = {
      {nullptr, "/x/cache", "/h", "/x/cache/vkmultimedia/frame-index"},
      {nullptr, nullptr, "/h", "/h/.cache/vkmultimedia/frame-index"},
      {nullptr, "relative", "/h", "/h/.cache/vkmultimedia/frame-index"},
      {nullptr, nullptr, nullptr, ""},
      {"/elsewhere", "/x/cache", "/h", "/elsewhere"},
      {"0", "/x/cache", "/h", ""},
      {"off", "/x/cache", "/h", ""},
  };
  auto put = [](const char* name, const char* value) {
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  };
  const std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
  for (const Case& c : cases) {
    put("VK_INDEX_CACHE", c.setting);
    put("XDG_CACHE_HOME", c.xdg);
    put("HOME", c.home);
    disk::SetDefaultFolder();
    EXPECT_EQ(disk::Folder(), c.expected)
        << (c.setting ? c.setting : "-") << " " << (c.xdg ? c.xdg : "-");
  }
  put("HOME", savedHome.empty() ? nullptr : savedHome.c_str());
  unsetenv("XDG_CACHE_HOME");
  setenv("VK_INDEX_CACHE", "0", 1);
  disk::SetFolder("");
}

}  // namespace
