// Helpers shared by the engine's video tests: turning delivered frames into the reference's
// layout and reading every frame of an engine.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/ffmpeg_ptr.h"
#include "engine/media_engine.h"

namespace vktest {

// A test with a disk cache of its own (emptied, in the test media's `folder`/index-cache) and,
// after NewProcess, nothing of any file kept in this process, as a new process finds it. Files
// just made are kept like settled ones.
class FreshProcessTest : public ::testing::Test {
 protected:
  void UseOwnCache(const std::string& folder);  // from SetUp
  void TearDown() override;
  static void NewProcess();
  std::filesystem::path cache_;
};

// A long film made once for the suite `Suite` (film_, in the test media's `folder`): a short clip
// made by ffmpeg, looped `loops` times without re-encoding, with ffmpeg's frames of it
// (reference_, ReferenceDigests); each test has a disk cache of its own in that folder.
template <class Suite>
class LongFilmTest : public FreshProcessTest {
 protected:
  static void MakeFilm(const std::string& folder, const std::string& clipName,
                       const std::vector<std::string>& clipArgs, const std::string& filmName,
                       int loops);
  void SetUp() override {
    ASSERT_FALSE(film_.empty());
    UseOwnCache(folder_);
  }
  static inline std::string folder_, film_;
  static inline std::vector<std::string> reference_;
};

// A delivered frame (B,G,R, padded rows, bottom-up) as R,G,B, unpadded, top row first.
std::vector<uint8_t> ToTopDownRgb(const vkp::engine::VideoFormat& format, const uint8_t* frame);

// The index of the first reference frame equal to `rgb`, -1 if none.
int FindReferenceFrame(const std::vector<std::vector<uint8_t>>& reference,
                       const std::vector<uint8_t>& rgb);

// The first video stream of the demuxer `ctx`, -1 without one.
int VideoStreamOf(const AVFormatContext* ctx);

// The first video stream's StreamInfo index, -1 when the probe fails or finds none.
int FirstVideoStream(const std::string& path);

// ffmpeg's decode of the first video stream as one MD5 (hex) per picture of its RGB24 bytes:
// the oracle for files too large to hold decoded. False when ffmpeg fails.
bool ReferenceDigests(const std::string& path, std::vector<std::string>* digests);
// The MD5 (hex) of a delivered frame in the reference's layout (R,G,B, top row first).
std::string FrameDigest(const vkp::engine::VideoFormat& format, const uint8_t* frame);

// Checks the first `sequential` frames of `engine` and then each frame of `seeks` (found by
// seeking) against `reference` (ReferenceDigests), with gtest assertions.
void ExpectReferenceFrames(vkp::engine::VideoEngine& engine,
                           const std::vector<std::string>& reference, size_t sequential,
                           const std::vector<size_t>& seeks);
// `name` in the test media's folder `folder`, made by ffmpeg from `ffmpegArgs` (the options and
// inputs before the output); empty when ffmpeg fails.
std::string MadeByFfmpeg(const std::string& folder, const std::string& name,
                         const std::vector<std::string>& ffmpegArgs);
// The next second of PCM `engine` delivers (less at the end of the sound).
std::vector<uint8_t> NextSecondOfPcm(vkp::engine::AudioEngine& engine);

// The first sound stream of a file as an engine delivers it: the format, the first second, a
// second from the middle (by a seek) and the first second again (by a seek to the start).
struct SoundReading {
  vkp::engine::AudioFormat format;
  std::vector<uint8_t> start, middle, rewound;
};
SoundReading ReadSound(const std::string& path);
// Checks that two readings are the same, and not empty (gtest assertions).
void ExpectSameSound(const SoundReading& a, const SoundReading& b);

// A long film's sound opened again once an earlier open counted it and its numbered video
// index is stored (a new process, `newProcess`): the format without a read of the stream, the
// same PCM as the first reading, and a refusal when the file changes before the first read.
// `copy`: a path for a copy of `film` to change.
void ExpectLaterSoundOpensWaitForTheFirstRead(const std::string& film, const std::string& copy,
                                              void (*newProcess)());

// Opens the first video stream of `path` (taking `opened` over) and checks every frame count
// and frames 0-9, then some found by seeking (the last, the middle, 24, 25, ...), against
// `reference`: a long film's frames as an engine delivers them on any of its index paths.
void ExpectFilmFrames(const std::string& path, const std::vector<std::string>& reference,
                      vkp::engine::OpenedFilePtr opened = nullptr);

// Reads frames from the current position until the end (at most `limit`), as top-down RGB.
std::vector<std::vector<uint8_t>> ReadAll(vkp::engine::VideoEngine& engine, size_t limit);

template <class Suite>
void LongFilmTest<Suite>::MakeFilm(const std::string& folder, const std::string& clipName,
                                   const std::vector<std::string>& clipArgs,
                                   const std::string& filmName, int loops) {
  folder_ = folder;
  const std::string clip = MadeByFfmpeg(folder, clipName, clipArgs);
  film_ = MadeByFfmpeg(folder, filmName,
                       {"-stream_loop", std::to_string(loops - 1), "-i", clip, "-c", "copy"});
  ASSERT_TRUE(ReferenceDigests(film_, &reference_));
}

// Test-name suffix for a parameter with a `file` member: the file name with every character
// that is not a letter or digit replaced by '_'.
struct FileParamName {
  template <class Info>
  std::string operator()(const Info& info) const {
    std::string name = info.param.file;
    for (char& c : name)
      if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
  }
};

}  // namespace vktest
