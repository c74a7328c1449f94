// The sound track through the core and the component: PCM in pieces of any size equal to
// ffmpeg's decode, the end of the stream, seeks that land on the sample, files without sound,
// the stream queries, and video and audio of one instance used alternately.
#include <chrono>
#include <cstring>
#include <functional>

#include "audio_support.h"

namespace sourcetest {
namespace {

using Clock = std::chrono::steady_clock;

class AudioTest : public SourceTest {};

struct PcmFile {
  const char* name;
  uint64_t rate, bits, channels;
  int seekTolerance;  // after a seek: MP2 and AAC decoders are not bit-exact across a restart
  size_t unsettled;   // sample frames at the end not compared after a seek (AAC's last frame)
};

const PcmFile kPcmFiles[] = {
    {"mjpeg_pcm16.avi", 44100, 16, 2, 0, 0},
    {"mjpeg_pcm8_mono_8k_chunks_over_a_second.avi", 8000, 8, 1, 0, 0},
    {"mpeg4_bframes_pcm8.avi", 22050, 8, 1, 0, 0},
    {"audio_only_pcm16.wav", 44100, 16, 2, 0, 0},
    {"mpeg1_system_mp2.mpg", 44100, 16, 1, 1, 0},
    {"mpeg1_system_mp2_video_pes_without_pts.mpg", 44100, 16, 1, 1, 0},
    {"h264_aac.mp4", 44100, 16, 1, 2, 1024},
};

// Every piece size gives the same bytes as one large read: ffmpeg's decode. The sizes cover
// single bytes (nearly every read served from the spill buffer), a common block, exactly the
// spill buffer, and more than the one second it holds.
TEST_F(AudioTest, PcmInPiecesOfAnySizeIsFfmpegsDecode) {
  for (const PcmFile& f : kPcmFiles) {
    SCOPED_TRACE(f.name);
    const std::string path = Media(f.name);
    MultFile file;
    ASSERT_EQ(file.Open(path), 0);
    int32_t present = -1;
    ASSERT_EQ(iVk_mult_stream_present(file.handle(), 1, &present), 0);
    const int32_t soundOnly = std::strstr(f.name, "audio_only") != nullptr;
    EXPECT_EQ(present, soundOnly) << "only an open without video builds the audio graph";
    int32_t hasAudio = 0;
    ASSERT_EQ(iVk_mult_has_audio(file.handle(), &hasAudio), 0);
    ASSERT_EQ(hasAudio, 1);
    ASSERT_EQ(iVk_mult_stream_present(file.handle(), 1, &present), 0);
    EXPECT_EQ(present, 1);
    const PcmFormat format = AudioFormatOf(file);
    EXPECT_EQ(format.rate, f.rate);
    EXPECT_EQ(format.bits, f.bits);
    EXPECT_EQ(format.channels, f.channels);
    ASSERT_EQ(iVk_mult_audio_format_get(file.handle(), nullptr, nullptr, nullptr), 0);
    const uint64_t second = f.rate * f.bits * f.channels / 8;
    EXPECT_EQ(InternalsOf(file).spillCapacity, second);

    const std::vector<uint8_t>& reference = ReferencePcmOf(path, f.bits);
    ASSERT_FALSE(reference.empty());
    const std::vector<uint8_t> whole = ReadInPieces(file, reference.size() + 4096);
    ASSERT_EQ(whole.size(), reference.size());
    EXPECT_TRUE(whole == reference);
    for (uint64_t piece : {uint64_t{1}, uint64_t{4096}, second, second + 1234}) {
      SCOPED_TRACE("pieces of " + std::to_string(piece));
      ASSERT_EQ(iVk_mult_audio_seek(file.handle(), 0), 0);
      const std::vector<uint8_t> pcm = ReadInPieces(file, piece);
      ASSERT_EQ(pcm.size(), reference.size());
      EXPECT_TRUE(pcm == reference);
    }
    EXPECT_EQ(vkErrorCount(), 0);
  }
}

// Sound files of the shared corpus, read in blocks: the bytes ffmpeg decodes.
TEST_F(AudioTest, CorpusSoundIsFfmpegsDecode) {
  if (vktest::SamplesDir().empty()) GTEST_SKIP() << "no sample corpus (VK_SAMPLES_DIR)";
  const char* const kFiles[] = {
      "streamio/mpeg1ps_mp2_weird_aspect.small.mpg",
      "streamio/h264_aac_awesome_movie.mov",
      "streamio/audioonly_mp3_napoleon.mp3",
      "fluent/audioonly_pcm16_testaudio-one.wav",
      "fate/cinepak_pcitva15.avi",
      "fate/cinepak_laracroft-partial.avi",
      "fate/h264_mp3_ref_10.avi",
      "fate/mpeg2ps_vob_pcmdvd_coolitnow-partial.vob",
      "fate/mpeg2ps_vob_dvd_still_frame.vob",
      "fate/mpeg2ps_mp2_roundup997.mpg",
      "fate/audioonly_adpcm_dk3_sop.avi",
  };
  for (const char* name : kFiles) {
    SCOPED_TRACE(name);
    const std::string path = vktest::SamplesDir() + "/" + name;
    MultFile file;
    ASSERT_EQ(file.Open(path), 0);
    int32_t hasAudio = 0;
    ASSERT_EQ(iVk_mult_has_audio(file.handle(), &hasAudio), 0);
    ASSERT_EQ(hasAudio, 1);
    const PcmFormat format = AudioFormatOf(file);
    const std::vector<uint8_t>& reference = ReferencePcmOf(path, format.bits);
    const std::vector<uint8_t> pcm = ReadInPieces(file, 4096);
    ASSERT_EQ(pcm.size(), reference.size());
    EXPECT_TRUE(pcm == reference);
    // Sound-only files (the clock starts at their first sample): a seek into the middle
    // lands on the sample at that time, ADPCM in AVI included.
    if (std::strstr(name, "audioonly") == nullptr) continue;
    const size_t align = format.BlockAlign();
    const int64_t ms = static_cast<int64_t>(reference.size() / align * 1000 / format.rate / 2) + 7;
    ASSERT_EQ(iVk_mult_audio_seek(file.handle(), ms), 0);
    const size_t offset =
        static_cast<size_t>((ms * static_cast<int64_t>(format.rate) + 500) / 1000) * align;
    const std::vector<uint8_t> piece = ReadInPieces(file, 8192, 8192);
    ASSERT_EQ(piece.size(), 8192u);
    EXPECT_TRUE(std::equal(piece.begin(), piece.end(), reference.begin() + offset))
        << "after a seek to " << ms << " ms";
  }
}

// The read that meets the end returns what it gathered; the next one is refused until a seek
// starts the stream again. Two samples of 20000 bytes show where a read ends.
TEST_F(AudioTest, EndOfStreamAndExactFits) {
  const std::string path = Media("mjpeg_pcm8_mono_8k_chunks_over_a_second.avi");
  const std::vector<uint8_t>& reference = ReferencePcmOf(path, 8);
  ASSERT_EQ(reference.size(), 40000u);
  MultFile file;
  ASSERT_EQ(file.Open(path), 0);
  std::vector<uint8_t> buffer(50000);

  // Asking for exactly one sample: it fits, the read stays open, and the next sample (which
  // does not fit at all) goes wholly to the spill buffer and ends it.
  uint64_t count = 20000;
  ASSERT_EQ(iVk_mult_audio_read(file.handle(), buffer.data(), &count), 0);
  EXPECT_EQ(count, 20000u);
  EXPECT_EQ(InternalsOf(file).spillFilled, 20000u);
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 20000, reference.begin()));
  // Less than the spill buffer holds: served from it at once.
  count = 5000;
  ASSERT_EQ(iVk_mult_audio_read(file.handle(), buffer.data(), &count), 0);
  EXPECT_EQ(count, 5000u);
  EXPECT_EQ(InternalsOf(file).spillFilled, 15000u);
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 5000, reference.begin() + 20000));
  // A capacity of 0 delivers nothing and loses nothing.
  count = 0;
  ASSERT_EQ(iVk_mult_audio_read(file.handle(), buffer.data(), &count), 0);
  EXPECT_EQ(count, 0u);
  // The rest and the end: the read that sees the end returns what it gathered.
  count = buffer.size();
  ASSERT_EQ(iVk_mult_audio_read(file.handle(), buffer.data(), &count), 0);
  EXPECT_EQ(count, 15000u);
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 15000, reference.begin() + 25000));
  count = buffer.size();
  EXPECT_GT(iVk_mult_audio_read(file.handle(), buffer.data(), &count), 0);
  ExpectSourceRecord({832, -1, 0, nullptr});
  vkErrorClear();

  // From the start again: the whole stream in one read whose capacity it fills exactly, and
  // that read ends at the end of the stream, not with the sample that filled it.
  ASSERT_EQ(iVk_mult_audio_seek(file.handle(), 0), 0);
  count = 40000;
  ASSERT_EQ(iVk_mult_audio_read(file.handle(), buffer.data(), &count), 0);
  EXPECT_EQ(count, 40000u);
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 40000, reference.begin()));
  EXPECT_EQ(InternalsOf(file).spillFilled, 0u);
  EXPECT_EQ(InternalsOf(file).endOfStream, 1);
  EXPECT_GT(iVk_mult_audio_read(file.handle(), buffer.data(), &count), 0);
  ExpectSourceRecord({832, -1, 0, nullptr});
}

// A seek lands on the sample at that time, from anywhere: before the first read (which then
// does not run the graph again), while the callback waits between reads, after the end.
TEST_F(AudioTest, SeeksDeliverThePcmFromThatInstant) {
  for (const PcmFile& f : kPcmFiles) {
    SCOPED_TRACE(f.name);
    const std::string path = Media(f.name);
    MultFile file;
    ASSERT_EQ(file.Open(path), 0);
    const PcmFormat format = AudioFormatOf(file);
    const size_t align = format.BlockAlign();
    const std::vector<uint8_t>& reference = ReferencePcmOf(path, format.bits);
    const int64_t lead = LeadSamples(path, format.rate);
    for (int64_t ms : {1234, 500, 1400, 0, 977, 250}) {
      SCOPED_TRACE("seek to " + std::to_string(ms) + " ms");
      const auto before = Clock::now();
      ASSERT_EQ(iVk_mult_audio_seek(file.handle(), ms), 0);
      EXPECT_LT(Clock::now() - before, std::chrono::seconds(4)) << "the seek waited out a bound";
      // The sample nearest to that time; 0 is the very first sample, also of sound that
      // starts before the first video frame.
      const int64_t rate = static_cast<int64_t>(format.rate);
      const int64_t first = ms == 0 ? 0 : (ms * rate + 500) / 1000 + lead;
      const size_t offset = static_cast<size_t>(first) * align;
      ASSERT_LT(offset, reference.size());
      // Part of the rest (the callback then holds the next sample), or all of it.
      const uint64_t limit = ms == 977 ? UINT64_MAX : 9000;
      const std::vector<uint8_t> pcm = ReadInPieces(file, 4096, limit);
      const size_t expected = std::min<size_t>(reference.size() - offset, pcm.size());
      if (limit == UINT64_MAX) {
        EXPECT_EQ(pcm.size(), reference.size() - offset);
      }
      size_t compare = std::min(expected, reference.size() - offset - f.unsettled * align);
      if (f.seekTolerance == 0 || ms == 0)
        EXPECT_TRUE(std::equal(pcm.begin(), pcm.begin() + compare, reference.begin() + offset));
      else
        EXPECT_LE(MaxSampleDifference(pcm.data(), reference.data() + offset, compare, format.bits),
                  f.seekTolerance);
    }
  }
}

// A seek before the first read runs the graph; that read then does not run it again (a Run
// made to fail would be counted).
TEST_F(AudioTest, SeekBeforeTheFirstReadRunsTheGraphOnce) {
  const std::string path = Media("mjpeg_pcm16.avi");
  const std::vector<uint8_t>& reference = ReferencePcmOf(path, 16);
  MultFile file;
  ASSERT_EQ(file.Open(path), 0);
  ASSERT_EQ(iVk_mult_audio_seek(file.handle(), 250), 0);
  ASSERT_EQ(VkFaultArm("Run", nullptr, E_FAIL, 0, -1), S_OK);
  std::vector<uint8_t> buffer(4096);
  uint64_t count = buffer.size();
  ASSERT_EQ(iVk_mult_audio_read(file.handle(), buffer.data(), &count), 0);
  EXPECT_EQ(VkFaultHits("Run", nullptr), 0);
  ASSERT_EQ(count, buffer.size());
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), reference.begin() + 11025 * 4));
}

// Past the end: the seek returns at once and the next read meets the end with nothing.
TEST_F(AudioTest, SeekPastTheEndGivesAnEmptyReadAtOnce) {
  MultFile file;
  ASSERT_EQ(file.Open(Media("audio_only_pcm16.wav")), 0);
  const auto before = Clock::now();
  ASSERT_EQ(iVk_mult_audio_seek(file.handle(), 60000), 0);
  EXPECT_LT(Clock::now() - before, std::chrono::seconds(4)) << "the seek waited out a bound";
  uint8_t buffer[64];
  uint64_t count = sizeof buffer;
  ASSERT_EQ(iVk_mult_audio_read(file.handle(), buffer, &count), 0);
  EXPECT_EQ(count, 0u);
  EXPECT_GT(iVk_mult_audio_read(file.handle(), buffer, &count), 0);
  ExpectSourceRecord({832, -1, 0, nullptr});
}

TEST_F(AudioTest, FileWithoutSoundRefusesTheAudioOperations) {
  MultFile file;
  ASSERT_EQ(file.Open(Media("h264_bframes.avi")), 0);
  CVkMultInstance* instance = file.instance();
  int32_t flag = -1;
  EXPECT_EQ(iVk_mult_has_audio(file.handle(), &flag), 0);
  EXPECT_EQ(flag, 0);
  ExpectNoSourceRecord();
  uint64_t rate = 0, count = 16;
  uint8_t buffer[16];
  const struct {
    const char* name;
    std::function<int64_t()> call;
    int64_t line;
  } refusals[] = {
      {"format", [&] { return iVk_mult_audio_format_get(file.handle(), &rate, nullptr, nullptr); },
       778},
      {"read", [&] { return iVk_mult_audio_read(file.handle(), buffer, &count); }, 825},
      {"seek", [&] { return iVk_mult_audio_seek(file.handle(), 100); }, 930},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.name);
    EXPECT_GT(r.call(), 0);
    ExpectSourceRecord({r.line, -1, 0, nullptr});
    vkErrorClear();
  }
  // The sound check comes before the argument check.
  EXPECT_TRUE(ThrowsErrorCount([&] { instance->ReadAudio(nullptr, nullptr); }));
  ExpectSourceRecord({825, -1, 0, nullptr});
  vkErrorClear();
  EXPECT_EQ(instance->HasAudio(), 0);
  instance->IsStreamPresent(1, &flag);
  EXPECT_EQ(flag, 0);
  ExpectNoSourceRecord();
}

TEST_F(AudioTest, NullReadArgumentsOfAFileWithSoundAreRefused) {
  MultFile file;
  ASSERT_EQ(file.Open(Media("mjpeg_pcm16.avi")), 0);
  CVkMultInstance* instance = file.instance();
  uint64_t count = 4;
  uint8_t buffer[4];
  EXPECT_TRUE(ThrowsErrorCount([&] { instance->ReadAudio(nullptr, &count); }));
  ExpectSourceRecord({827, -401, 0, nullptr});
  vkErrorClear();
  EXPECT_TRUE(ThrowsErrorCount([&] { instance->ReadAudio(buffer, nullptr); }));
  ExpectSourceRecord({827, -401, 0, nullptr});
}

// Frames and PCM of one instance, interleaved and each repositioned: neither moves the other.
TEST_F(AudioTest, VideoAndAudioOfOneInstanceKeepTheirOwnPositions) {
  const std::string name = "mjpeg_pcm16.avi";
  const std::string path = Media(name);
  const vktest::RgbFrames& frames = Reference(name);
  const std::vector<uint8_t>& pcm = ReferencePcmOf(path, 16);
  MultFile file;
  ASSERT_EQ(file.Open(path), 0);
  size_t position = 0;  // bytes of PCM read so far
  auto readAndCheck = [&](uint64_t bytes) {
    std::vector<uint8_t> buffer(bytes);
    uint64_t count = bytes;
    ASSERT_EQ(iVk_mult_audio_read(file.handle(), buffer.data(), &count), 0);
    ASSERT_EQ(count, bytes);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), pcm.begin() + position))
        << "PCM at byte " << position;
    position += bytes;
  };
  ASSERT_TRUE(FrameIs(file, frames, 0));
  readAndCheck(10000);
  ASSERT_TRUE(FrameIs(file, frames, 1));
  ASSERT_TRUE(FrameIs(file, frames, 30));  // a video seek
  readAndCheck(4096);
  ASSERT_EQ(iVk_mult_audio_seek(file.handle(), 1000), 0);
  position = 44100 * 4;
  ASSERT_TRUE(FrameIs(file, frames, 31));
  readAndCheck(50000);
  ASSERT_TRUE(FrameIs(file, frames, 5));
  readAndCheck(3);
  ASSERT_TRUE(FrameIs(file, frames, 6));
}

}  // namespace
}  // namespace sourcetest
