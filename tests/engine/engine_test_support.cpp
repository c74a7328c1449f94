/*
 * Compares what the engine delivers with ffmpeg's own decode of the same file, and sets up the
 * caches those comparisons run against. A delivered frame is rewritten into ffmpeg's RGB24 layout,
 * hashed, and matched by position with the list of digests from an ffmpeg run. Sound has no
 * outside reference: two readings of one file are compared with each other. The cache settings are
 * process-wide, so the fixture points them at a test folder and puts them back in its teardown.
 */
#include "engine_test_support.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

extern "C" {
#include <libavutil/md5.h>
}

#include <gtest/gtest.h>

#include "engine/disk_index.h"
#include "engine/file_facts.h"
#include "engine/idle_engines.h"
#include "engine/index_cache.h"
#include "engine/sample_buffer.h"
#include "reference.h"
#include "vkplatform/dshow.h"

namespace vktest {

// Both the row order and the byte order are reversed. With a height of 48, output row 0 comes from
// stored row 47, and a stored B,G,R triple is written as R,G,B. Source rows advance by stride and
// output rows by width * 3, so padding never reaches the digest, where it would break the match.
std::vector<uint8_t> ToTopDownRgb(const vkp::engine::VideoFormat& format, const uint8_t* frame) {
  const size_t rowBytes = static_cast<size_t>(format.width) * 3;
  std::vector<uint8_t> rgb(rowBytes * format.height);
  for (int y = 0; y < format.height; ++y) {
    const uint8_t* src = frame + static_cast<size_t>(format.height - 1 - y) * format.stride;
    uint8_t* dst = rgb.data() + static_cast<size_t>(y) * rowBytes;
    for (size_t x = 0; x < rowBytes; x += 3) {
      dst[x] = src[x + 2];
      dst[x + 1] = src[x + 1];
      dst[x + 2] = src[x];
    }
  }
  return rgb;
}

// Vectors compare by length as well as content, so a frame of another size matches nothing.
int FindReferenceFrame(const std::vector<std::vector<uint8_t>>& reference,
                       const std::vector<uint8_t>& rgb) {
  auto it = std::find(reference.begin(), reference.end(), rgb);
  return it == reference.end() ? -1 : static_cast<int>(it - reference.begin());
}

bool ReferenceDigests(const std::string& path, std::vector<std::string>* digests) {
  digests->clear();
  std::string text;
  // Passthrough keeps ffmpeg from duplicating or dropping pictures to even out the frame rate, so
  // position n in the list stays the n-th decoded picture.
  if (RunCapture({"ffmpeg", "-v", "error", "-i", path, "-map", "0:v:0", "-fps_mode", "passthrough",
                  "-pix_fmt", "rgb24", "-f", "framemd5", "-"},
                 &text) != 0)
    return false;
  // Lines: stream, dts, pts, duration, size, md5; comments start with '#'.
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    size_t comma = line.rfind(',');
    // The digest follows the last comma: "0, 5, 5, 1, 9504, ab12" yields "ab12". A line without a
    // comma keeps npos here, because npos + 1 would wrap to 0 and take the whole line for a
    // digest.
    size_t start = comma == std::string::npos ? comma : line.find_first_not_of(' ', comma + 1);
    if (start == std::string::npos) return false;
    digests->push_back(line.substr(start));
  }
  return !digests->empty();
}

std::string FrameDigest(const vkp::engine::VideoFormat& format, const uint8_t* frame) {
  std::vector<uint8_t> rgb = ToTopDownRgb(format, frame);
  uint8_t sum[16];
  av_md5_sum(sum, rgb.data(), rgb.size());
  char hex[33];
  // Each call writes two digits and a terminator that the next call overwrites; the last starts at
  // offset 30 and ends the string at hex[32].
  for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", sum[i]);
  return hex;
}

int FirstVideoStream(const std::string& path) {
  vkp::engine::FileInfo info;
  if (FAILED(vkp::engine::ProbeFile(path, &info)) || info.firstVideo < 0) return -1;
  // firstVideo is a position in info.streams, whereas VideoEngine::Create is given the stream's
  // own index.
  return info.streams[info.firstVideo].index;
}

void ExpectReferenceFrames(vkp::engine::VideoEngine& engine,
                           const std::vector<std::string>& reference, size_t sequential,
                           const std::vector<size_t>& seeks) {
  const auto& format = engine.Format();
  ASSERT_EQ(format.frameCount, reference.size());
  std::vector<uint8_t> buffer(format.sizeImage);
  int64_t time = 0;
  // The sequential pass must come first, on an engine that has delivered nothing yet, since frame
  // n is expected from the n-th call.
  for (size_t n = 0; n < sequential && n < reference.size(); ++n) {
    ASSERT_EQ(engine.NextFrame(buffer.data(), &time), S_OK) << n;
    ASSERT_EQ(FrameDigest(format, buffer.data()), reference[n]) << n;
  }
  for (size_t n : seeks) {
    ASSERT_LT(n, reference.size());
    // The target assumes evenly spaced frames starting at 0: with avgTimePerFrame 400000, frame 24
    // is sought at 9600000.
    ASSERT_EQ(engine.Seek(static_cast<int64_t>(n) * format.avgTimePerFrame), S_OK);
    ASSERT_EQ(engine.NextFrame(buffer.data(), &time), S_OK) << n;
    EXPECT_EQ(FrameDigest(format, buffer.data()), reference[n]) << n;
  }
}

std::vector<std::vector<uint8_t>> ReadAll(vkp::engine::VideoEngine& engine, size_t limit) {
  std::vector<std::vector<uint8_t>> frames;
  std::vector<uint8_t> buffer(engine.Format().sizeImage);
  int64_t time = 0;
  // Any result other than S_OK ends the loop, so a failed read shows only as fewer frames.
  while (frames.size() < limit && engine.NextFrame(buffer.data(), &time) == S_OK)
    frames.push_back(ToTopDownRgb(engine.Format(), buffer.data()));
  return frames;
}

std::string MadeByFfmpeg(const std::string& folder, const std::string& name,
                         const std::vector<std::string>& ffmpegArgs) {
  const std::filesystem::path dir = std::filesystem::path(TestMediaDir()) / folder;
  std::filesystem::create_directories(dir);
  const std::string path = (dir / name).string();
  // With -y an existing output is overwritten, so each call makes the file anew instead of
  // stopping at the one from an earlier run.
  std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y"};
  argv.insert(argv.end(), ffmpegArgs.begin(), ffmpegArgs.end());
  argv.push_back(path);
  std::string output;
  return RunCapture(argv, &output) == 0 ? path : "";
}

// At 22050 Hz, mono, 16 bits, a second is 44100 bytes. Chunks need not end on that boundary; the
// excess of the last one is cut off and lost, so a caller wanting a known position seeks before
// the next call.
std::vector<uint8_t> NextSecondOfPcm(vkp::engine::AudioEngine& engine) {
  const size_t bytes = static_cast<size_t>(engine.Format().sampleRate) *
                       static_cast<size_t>(engine.Format().channels) *
                       static_cast<size_t>(engine.Format().bitsPerSample / 8);
  std::vector<uint8_t> pcm;
  vkp::engine::SampleBuffer chunk;
  int64_t time = 0;
  while (pcm.size() < bytes && engine.NextChunk(&chunk, &time) == S_OK)
    pcm.insert(pcm.end(), chunk.begin(), chunk.end());
  pcm.resize(std::min(pcm.size(), bytes));
  return pcm;
}

SoundReading ReadSound(const std::string& path) {
  SoundReading r;
  vkp::engine::FileInfo info;
  // EXPECT is used throughout because gtest's ASSERT macros return without a value and only
  // compile in void functions. A file without sound gives an empty reading, which ExpectSameSound
  // rejects.
  EXPECT_EQ(vkp::engine::ProbeFile(path, &info), S_OK);
  if (info.firstAudio < 0) return r;
  std::unique_ptr<vkp::engine::AudioEngine> engine;
  EXPECT_EQ(vkp::engine::AudioEngine::Create(path, info.streams[info.firstAudio].index, &engine),
            S_OK);
  if (!engine) return r;
  r.format = engine->Format();
  r.start = NextSecondOfPcm(*engine);
  EXPECT_EQ(engine->Seek(r.format.duration / 2), S_OK);
  r.middle = NextSecondOfPcm(*engine);
  EXPECT_EQ(engine->Seek(INT64_MIN), S_OK);
  r.rewound = NextSecondOfPcm(*engine);
  return r;
}

void ExpectSameSound(const SoundReading& a, const SoundReading& b) {
  EXPECT_EQ(a.format.duration, b.format.duration);
  EXPECT_EQ(a.format.endTime, b.format.endTime);
  EXPECT_EQ(a.format.sampleRate, b.format.sampleRate);
  EXPECT_EQ(a.format.channels, b.format.channels);
  EXPECT_EQ(a.format.bitsPerSample, b.format.bitsPerSample);
  // Checking only one side for emptiness is enough, as the equalities below carry it over to the
  // other.
  EXPECT_FALSE(a.start.empty());
  EXPECT_FALSE(a.middle.empty());
  EXPECT_EQ(a.start, b.start);
  EXPECT_EQ(a.middle, b.middle);
  EXPECT_EQ(a.rewound, b.rewound);
  EXPECT_EQ(a.rewound, a.start);
}

void ExpectLaterSoundOpensWaitForTheFirstRead(const std::string& film, const std::string& copy,
                                              void (*newProcess)()) {
  namespace fs = std::filesystem;
  fs::copy_file(film, copy, fs::copy_options::overwrite_existing);
  vkp::engine::FileInfo info;
  ASSERT_EQ(vkp::engine::ProbeFile(copy, &info), S_OK);
  ASSERT_GE(info.firstVideo, 0);
  ASSERT_GE(info.firstAudio, 0);
  {  // the numbered video index stored, so that a later open reads the index itself
    std::unique_ptr<vkp::engine::VideoEngine> video;
    ASSERT_EQ(
        vkp::engine::VideoEngine::Create(copy, info.streams[info.firstVideo].index, 1, &video),
        S_OK);
  }
  const SoundReading counted = ReadSound(copy);  // counts the sound and keeps its facts
  newProcess();
  ExpectSameSound(counted, ReadSound(copy));

  // The stream is read first by the first read: a file changed since the open is refused
  // then, not read as the file the format describes.
  newProcess();
  const int stream = info.streams[info.firstAudio].index;
  std::unique_ptr<vkp::engine::AudioEngine> engine;
  ASSERT_EQ(vkp::engine::AudioEngine::Create(copy, stream, &engine), S_OK);
  EXPECT_EQ(engine->Format().duration, counted.format.duration);
  EXPECT_EQ(engine->Format().endTime, counted.format.endTime);
  // The temporary stream is closed at the end of this statement, so the 64 extra bytes are in the
  // file before NextChunk runs.
  std::ofstream(copy, std::ios::binary | std::ios::app) << std::string(64, '\0');
  vkp::engine::SampleBuffer chunk;
  int64_t time = 0;
  EXPECT_TRUE(FAILED(engine->NextChunk(&chunk, &time)));
  EXPECT_TRUE(FAILED(engine->Seek(0)));
  // The engine goes before the file, since some platforms refuse to delete a file that is still
  // open.
  engine.reset();
  fs::remove(copy);
}

// Cover art counts too, as libavformat gives attached pictures the video type.
int VideoStreamOf(const AVFormatContext* ctx) {
  for (unsigned i = 0; i < ctx->nb_streams; ++i)
    if (ctx->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) return static_cast<int>(i);
  return -1;
}

void ExpectFilmFrames(const std::string& path, const std::vector<std::string>& reference,
                      vkp::engine::OpenedFilePtr opened) {
  std::unique_ptr<vkp::engine::VideoEngine> engine;
  ASSERT_EQ(
      vkp::engine::VideoEngine::Create(path, FirstVideoStream(path), 1, &engine, std::move(opened)),
      S_OK);
  const size_t count = reference.size();
  ASSERT_EQ(engine->Format().frameCount, count);
  // For 3000 frames the seeks go to 2999, 1507, 24, 25, 1000 and 2998, mixing jumps both ways with
  // a step to the adjacent frame. The film needs at least 26 frames for index 25 to exist.
  ExpectReferenceFrames(*engine, reference, 10,
                        {count - 1, count / 2 + 7, 24, 25, count / 3, count - 2});
}

void FreshProcessTest::UseOwnCache(const std::string& folder) {
  cache_ = std::filesystem::path(TestMediaDir()) / folder / "index-cache";
  // Emptied first, so that nothing stored by an earlier test or run can answer an open.
  std::filesystem::remove_all(cache_);
  std::filesystem::create_directories(cache_);
  vkp::engine::disk_index::SetFolder(cache_.string());
  NewProcess();
  vkp::engine::IndexCache::SetMinFileAge(0);
}

void FreshProcessTest::TearDown() {
  vkp::engine::disk_index::SetDefaultFolder();
  vkp::engine::IndexCache::SetMinFileAge(vkp::engine::IndexCache::kMinFileAge);
  vkp::engine::IndexCache::Clear();
}

// Only what is held in memory is dropped. The disk folder and the minimum file age stay as set,
// which lets a later open find what an earlier one stored.
void FreshProcessTest::NewProcess() {
  vkp::engine::IndexCache::Clear();
  vkp::engine::ForgetFacts();
  vkp::engine::ForgetProbedFiles();
  vkp::engine::IdleEngines::Clear();
}

}  // namespace vktest
