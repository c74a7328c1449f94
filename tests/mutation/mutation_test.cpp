// Damaged files: a few hundred truncated, bit-flipped and zeroed copies of generated files and
// of the shared corpus (fixed seed), each opened and read in its own process under a time-out
// (first, middle and last frame, past the end, random frames, then every frame in order).
// Nothing may crash or hang; every refusal and every frame given up carries a reason; and
// every frame that ffmpeg decodes from the copy exactly as from the intact file must be
// delivered, byte for byte. A copy that breaks a rule is kept in the build tree to reproduce.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include "engine/media_engine.h"
#include "engine_test_support.h"
#include "mutants.h"
#include "reference.h"

using vkp::engine::VideoEngine;

namespace {

constexpr uint32_t kSeed = 20261230;
// VK_MUTANTS_PER_FILE overrides it, to search wider by hand.
constexpr int kMutantsPerFile = 21;
constexpr int kParallel = 4;
// Generous bounds: tiny files decode in milliseconds; these catch hangs and lost seconds (a
// wait running out its 5 s or 15 s), also under the sanitizers.
constexpr auto kMutantTimeout = std::chrono::seconds(90);
constexpr double kSlowRequestSeconds = 4.0;
constexpr size_t kMaxSequential = 300;

struct Source {
  std::string path;
  std::string name;  // for the copies' file names
};

std::string WorkDir() {
  return vktest::TestMediaDir() + "/mutation";
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Writes a hand-damaged fixture into the work dir, returning its path.
std::string WriteFixture(const std::string& name, const std::vector<uint8_t>& bytes) {
  std::filesystem::create_directories(WorkDir());
  const std::string path = WorkDir() + "/" + name;
  WriteFile(path, bytes);
  return path;
}

// The `n`th (from 0) video chunk of an AVI's movi list, bytes.end() when there are fewer.
std::vector<uint8_t>::iterator FindVideoChunk(std::vector<uint8_t>& bytes, int n) {
  const char movi[] = "movi", chunk[] = "00dc";
  auto at = std::search(bytes.begin(), bytes.end(), movi, movi + 4);
  for (int k = 0; k <= n && at != bytes.end(); ++k)
    at = std::search(at + 4, bytes.end(), chunk, chunk + 4);
  return at;
}

// Zeroes the payload of the chunk whose header starts at `at` (clipped to the file's end).
void ZeroChunkPayload(std::vector<uint8_t>& bytes, std::vector<uint8_t>::iterator at) {
  const size_t size = size_t(at[4]) | size_t(at[5]) << 8 | size_t(at[6]) << 16;
  std::fill_n(at + 8, std::min(size, size_t(bytes.end() - at - 8)), uint8_t(0));
}

// ffmpeg's pictures of the first video stream (MD5 per RGB24 frame), as many as it gives
// before it stops: a damaged file may make it fail after some frames.
std::vector<std::string> FfmpegDigests(const std::string& path) {
  std::string text;
  vktest::RunCapture({"timeout", "30", "ffmpeg", "-v", "quiet", "-i", path, "-map", "0:v:0",
                      "-fps_mode", "passthrough", "-pix_fmt", "rgb24", "-f", "framemd5", "-"},
                     &text);
  std::vector<std::string> digests;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    const size_t comma = line.rfind(',');
    if (comma == std::string::npos) continue;
    digests.push_back(line.substr(line.find_first_not_of(' ', comma + 1)));
  }
  return digests;
}

// Files made here rather than by the shared media script: small, and shaped like the damaged
// files that went wrong (an H.264 AVI with sound, a one-frame Matroska file).
void MakeOwnSources() {
  const std::string dir = WorkDir();
  auto make = [&](const std::string& name, std::vector<std::string> args) {
    const std::string out = dir + "/" + name;
    if (access(out.c_str(), R_OK) == 0) return;
    std::vector<std::string> argv{"ffmpeg", "-v", "error", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(out);
    vktest::RunCapture(argv, nullptr);
  };
  make("h264_pcm_25frames.avi",
       {"-f",       "lavfi",   "-i",      "testsrc2=size=96x64:rate=25:duration=1",
        "-f",       "lavfi",   "-i",      "sine=frequency=440:sample_rate=22050:duration=1",
        "-c:v",     "libx264", "-preset", "veryfast",
        "-bf",      "2",       "-g",      "12",
        "-pix_fmt", "yuv420p", "-c:a",    "pcm_s16le",
        "-shortest"});
  make("mjpeg_1frame.mkv", {"-f", "lavfi", "-i", "testsrc2=size=96x64:rate=25", "-frames:v", "1",
                            "-c:v", "mjpeg", "-q:v", "5"});
}

std::vector<Source> Sources() {
  std::vector<Source> sources;
  for (const char* name :
       {"mjpeg_pcm16.avi", "h264_bframes.avi", "mpeg4_bframes_pcm8.avi", "mpeg1_system_mp2.mpg",
        "mpeg2_ps_open_gop.mpg", "h264_aac.mp4", "mpeg4_video_only.mkv"})
    sources.push_back({vktest::TestMedia(name), name});
  for (const char* name : {"h264_pcm_25frames.avi", "mjpeg_1frame.mkv"})
    sources.push_back({WorkDir() + "/" + name, name});
  if (!vktest::SamplesDir().empty()) {
    // Small ones, without empty AVI chunks (ffmpeg's passthrough decode skips those).
    for (const char* file :
         {"vcsamples/msrle8_filecopy.avi", "vcsamples/rgb24_uncompressed_MFC2.avi",
          "fate/h264_mp3_ref_10.avi", "fate/mpeg4asp_packed_bframes.avi",
          "fate/msvideo1_rgb555_clock-cram16.avi", "fate/mpeg2ps_mp2_roundup997.mpg",
          "streamio/mpeg1ps_mp2_weird_aspect.small.mpg", "fluent/mpeg4asp_fmp4_testvideo-43.avi"}) {
      std::string name = file;
      name = name.substr(name.find('/') + 1);
      sources.push_back({vktest::SamplesDir() + "/" + file, name});
    }
  }
  return sources;
}

// The sound of a damaged copy has no oracle here; reading it all, after a seek to its middle
// and back to its start, must simply end, without a crash, within the time-out.
void ReadSound(const std::string& path, const vkp::engine::FileInfo& info,
               std::vector<std::string>* faults) {
  std::unique_ptr<vkp::engine::AudioEngine> audio;
  if (FAILED(vkp::engine::AudioEngine::Create(path, info.streams[size_t(info.firstAudio)].index,
                                              &audio))) {
    if (vkp::engine::LastOpenFailure().empty()) faults->push_back("sound refused without a reason");
    return;
  }
  vkp::engine::SampleBuffer pcm;
  int64_t time = 0;
  for (const int64_t at : {audio->Format().duration / 2, INT64_MIN}) {
    audio->Seek(at);
    for (int chunks = 0; chunks < 100000 && audio->NextChunk(&pcm, &time) == S_OK;) ++chunks;
  }
}

// Everything wrong with one copy, one line each; runs in the child process. Decoder threads
// alternate between copies: frame-threaded decoders report damaged packets later, and
// differently, than single-threaded ones.
std::vector<std::string> CheckCopy(const std::string& path, const std::vector<std::string>& intact,
                                   int decoderThreads) {
  std::vector<std::string> faults;
  const std::vector<std::string> mutant = FfmpegDigests(path);
  auto same = [&](size_t i) {
    return i < mutant.size() && i < intact.size() && mutant[i] == intact[i];
  };
  size_t intactFrames = 0;
  for (size_t i = 0; i < mutant.size(); ++i) intactFrames += same(i);

  vkp::engine::FileInfo info;
  std::unique_ptr<VideoEngine> engine;
  HRESULT hr = vkp::engine::ProbeFile(path, &info);
  std::string reason = vkp::engine::LastOpenFailure();
  if (SUCCEEDED(hr) && info.firstAudio >= 0) ReadSound(path, info, &faults);
  if (SUCCEEDED(hr) && info.firstVideo >= 0) {
    hr = VideoEngine::Create(path, info.streams[size_t(info.firstVideo)].index, decoderThreads,
                             &engine);
    reason = vkp::engine::LastOpenFailure();
  }
  if (!engine) {
    if (reason.empty()) faults.push_back("refused without a reason");
    if (intactFrames > 0)
      faults.push_back("refused (" + reason + ") although ffmpeg decodes " +
                       std::to_string(intactFrames) + " frames as from the intact file");
    return faults;
  }
  const auto& format = engine->Format();
  const size_t count = format.frameCount;
  std::vector<uint8_t> buffer(format.sizeImage + 64);

  // One request: seek to slot i, take one frame.
  auto request = [&](size_t i, bool seek) {
    const auto start = std::chrono::steady_clock::now();
    if (seek) engine->Seek(int64_t(i) * format.avgTimePerFrame);
    int64_t time = 0;
    const HRESULT got = engine->NextFrame(buffer.data(), &time);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::string at = "frame " + std::to_string(i) + "/" + std::to_string(count);
    if (seconds > kSlowRequestSeconds)
      faults.push_back(at + " took " + std::to_string(seconds) + " s");
    if (i >= count) {
      if (got == S_OK) faults.push_back(at + ": delivered past the end");
      return false;
    }
    if (got != S_OK) {
      const std::string reason = engine->LastFailure();
      if (reason.empty()) faults.push_back(at + ": not delivered, no reason");
      if (same(i))
        faults.push_back(at + ": not delivered though ffmpeg decodes it (" + reason + ")");
      return false;
    }
    if (same(i) && vktest::FrameDigest(format, buffer.data()) != intact[i])
      faults.push_back(at + ": differs from ffmpeg's picture");
    return true;
  };
  std::mt19937 rng(kSeed);
  std::vector<size_t> order{0, count / 2, count ? count - 1 : 0, count};
  for (int r = 0; r < 3 && count > 0; ++r)
    order.push_back(std::uniform_int_distribution<size_t>(0, count - 1)(rng));
  for (size_t i : order) request(i, true);
  // Then in order from the start, the way a player reads: a failure must not end the reading
  // of the frames after it.
  bool seek = true;
  for (size_t i = 0; i <= count && i < kMaxSequential; ++i) seek = !request(i, seek);
  for (size_t i = count; i < intact.size() && i < mutant.size(); ++i)
    if (same(i)) {
      faults.push_back("counts " + std::to_string(count) + " frames, but ffmpeg decodes frame " +
                       std::to_string(i) + " as from the intact file");
      break;
    }
  return faults;
}

struct Running {
  pid_t pid;
  std::string copy, what, resultFile;
  std::chrono::steady_clock::time_point started;
};

// Waits for one child; returns its fault lines (crash and hang included).
std::vector<std::string> Collect(const Running& run, int status, bool timedOut) {
  std::vector<std::string> faults;
  if (timedOut) {
    faults.push_back("hung (killed after " + std::to_string(kMutantTimeout.count()) + " s)");
  } else if (WIFSIGNALED(status)) {
    faults.push_back("crashed with signal " + std::to_string(WTERMSIG(status)));
  } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    faults.push_back("crashed, exit status " + std::to_string(WEXITSTATUS(status)));
  }
  std::ifstream in(run.resultFile);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) faults.push_back(line);
  return faults;
}

TEST(DamagedFiles, DeliverWhatFfmpegDecodesWithoutCrashOrHang) {
  std::filesystem::create_directories(WorkDir() + "/faults");
  MakeOwnSources();
  std::vector<Running> queue;  // pid unset until started
  std::map<std::string, std::vector<std::string>> intactDigests;
  std::mt19937 rng(kSeed);
  const char* wider = std::getenv("VK_MUTANTS_PER_FILE");
  const int perFile = wider && std::atoi(wider) > 0 ? std::atoi(wider) : kMutantsPerFile;
  int made = 0;
  for (const Source& source : Sources()) {
    const std::vector<uint8_t> bytes = ReadFile(source.path);
    ASSERT_FALSE(bytes.empty()) << source.path;
    std::vector<std::string> digests = FfmpegDigests(source.path);
    ASSERT_FALSE(digests.empty()) << source.path;
    intactDigests[source.name] = digests;
    std::vector<vktest::Mutant> mutants = vktest::MakeMutants(bytes, perFile, rng);
    for (auto& m : vktest::AviChunkSizeMutants(bytes)) mutants.push_back(std::move(m));
    for (size_t k = 0; k < mutants.size(); ++k) {
      const std::string copy = WorkDir() + "/" + std::to_string(k) + "_" + source.name;
      WriteFile(copy, mutants[k].bytes);
      queue.push_back({0, copy, source.name + ": " + mutants[k].what, copy + ".faults", {}});
      ++made;
    }
  }
  std::cout << made << " damaged copies of " << intactDigests.size() << " files\n";

  std::vector<std::string> report;
  std::vector<Running> running;
  size_t next = 0;
  while (next < queue.size() || !running.empty()) {
    while (next < queue.size() && running.size() < kParallel) {
      Running run = queue[next++];
      const std::string source = run.what.substr(0, run.what.find(':'));
      std::fflush(nullptr);
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        const std::vector<std::string> faults =
            CheckCopy(run.copy, intactDigests[source], next % 2 ? 0 : 1);
        std::ofstream out(run.resultFile);
        for (const auto& f : faults) out << f << '\n';
        out.close();
        _exit(0);
      }
      run.pid = pid;
      run.started = std::chrono::steady_clock::now();
      running.push_back(run);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    for (size_t r = 0; r < running.size();) {
      int status = 0;
      const bool late = std::chrono::steady_clock::now() - running[r].started > kMutantTimeout;
      pid_t done = waitpid(running[r].pid, &status, WNOHANG);
      if (done == 0 && !late) {
        ++r;
        continue;
      }
      if (done == 0) {
        kill(running[r].pid, SIGKILL);
        waitpid(running[r].pid, &status, 0);
      }
      const std::vector<std::string> faults = Collect(running[r], status, done == 0);
      if (faults.empty()) {
        unlink(running[r].copy.c_str());
      } else {
        const std::string kept =
            WorkDir() + "/faults/" + running[r].copy.substr(WorkDir().size() + 1);
        rename(running[r].copy.c_str(), kept.c_str());
        for (const auto& f : faults) report.push_back(kept + " (" + running[r].what + "): " + f);
      }
      unlink(running[r].resultFile.c_str());
      running.erase(running.begin() + long(r));
    }
  }
  std::string text;
  for (const auto& line : report) text += line + "\n";
  EXPECT_TRUE(report.empty()) << report.size() << " faults:\n" << text;
}

}  // namespace

namespace {

// Reads every frame from the start and checks it against ffmpeg's decode of the same file.
void ExpectEveryFrameAsFfmpeg(const std::string& path) {
  const std::vector<std::string> reference = FfmpegDigests(path);
  ASSERT_FALSE(reference.empty());
  vkp::engine::FileInfo info;
  ASSERT_EQ(vkp::engine::ProbeFile(path, &info), S_OK);
  ASSERT_GE(info.firstVideo, 0);
  std::unique_ptr<VideoEngine> engine;
  ASSERT_EQ(VideoEngine::Create(path, info.streams[size_t(info.firstVideo)].index, 1, &engine),
            S_OK);
  const auto& format = engine->Format();
  ASSERT_EQ(format.frameCount, reference.size());
  std::vector<uint8_t> buffer(format.sizeImage + 64);
  // Backwards, so that every request seeks.
  for (size_t i = reference.size(); i-- > 0;) {
    engine->Seek(int64_t(i) * format.avgTimePerFrame);
    int64_t time = 0;
    ASSERT_EQ(engine->NextFrame(buffer.data(), &time), S_OK) << i << ": " << engine->LastFailure();
    EXPECT_EQ(vktest::FrameDigest(format, buffer.data()), reference[i]) << i;
  }
}

// An MPEG program stream whose first pack header is zeroed: the keyframe packet then carries
// no byte position and shares its decode time with another, so a seek cannot find it again;
// read forward from the start, packets are known by their order.
TEST(DamagedFixtures, ProgramStreamKeyframeWithoutPositionIsFoundReadingForward) {
  if (vktest::SamplesDir().empty()) GTEST_SKIP() << "shared samples absent";
  std::vector<uint8_t> bytes = ReadFile(vktest::SamplesDir() + "/fate/mpeg2ps_mp2_roundup997.mpg");
  ASSERT_GT(bytes.size(), 289u);
  std::fill_n(bytes.begin() + 56, 233, uint8_t(0));
  const std::string path = WriteFixture("mpeg2ps_first_pack_zeroed.mpg", bytes);
  ExpectEveryFrameAsFfmpeg(path);
}

// AVI copies of delta codecs whose index is cut away or damaged: the chunks before the first
// keyframe flag are pictures all the same, and a delta chunk the damaged index flags as a
// keyframe is no place to start decoding. Every frame, each after a seek, as ffmpeg decodes
// the copy.
struct DamagedIndexCase {
  const char* name;
  const char* sample;
  size_t at;
  size_t zeroed;  // bytes zeroed at `at`; 0: the file is cut at `at`
};

class DamagedAviIndex : public ::testing::TestWithParam<DamagedIndexCase> {};

TEST_P(DamagedAviIndex, EveryFrameAsFfmpeg) {
  const DamagedIndexCase& c = GetParam();
  if (vktest::SamplesDir().empty()) GTEST_SKIP() << "shared samples absent";
  std::vector<uint8_t> bytes = ReadFile(vktest::SamplesDir() + "/" + c.sample);
  ASSERT_GE(bytes.size(), c.at + c.zeroed);
  if (c.zeroed == 0)
    bytes.resize(c.at);
  else
    std::fill_n(bytes.begin() + long(c.at), c.zeroed, uint8_t(0));
  const std::string path = WriteFixture(std::string(c.name) + ".avi", bytes);
  ExpectEveryFrameAsFfmpeg(path);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, DamagedAviIndex,
    ::testing::Values(
        // No index: the demuxer scans, and flags none of the first chunks.
        DamagedIndexCase{"msrle_index_cut_away", "vcsamples/msrle8_filecopy.avi", 9352, 0},
        // The last entry is lost, and the demuxer guesses its chunk a keyframe.
        DamagedIndexCase{"msrle_last_entry_zeroed", "vcsamples/msrle8_filecopy.avi", 9470, 14},
        DamagedIndexCase{"cram_index_tail_zeroed", "fate/msvideo1_rgb555_clock-cram16.avi", 74614,
                         502},
        DamagedIndexCase{"cram_index_cut", "fate/msvideo1_rgb555_clock-cram16.avi", 73809, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Counts ffmpeg's frames, and delivers every one that ffmpeg decodes from the copy as from the
// intact file (each after a seek, backwards); the others fail with a reason.
void ExpectIntactFramesAsFfmpeg(const std::string& path, const std::string& intactPath) {
  const std::vector<std::string> mutant = FfmpegDigests(path);
  const std::vector<std::string> intact = FfmpegDigests(intactPath);
  vkp::engine::FileInfo info;
  ASSERT_EQ(vkp::engine::ProbeFile(path, &info), S_OK);
  std::unique_ptr<VideoEngine> engine;
  ASSERT_EQ(VideoEngine::Create(path, info.streams[size_t(info.firstVideo)].index, 1, &engine),
            S_OK);
  const auto& format = engine->Format();
  ASSERT_EQ(format.frameCount, mutant.size());
  std::vector<uint8_t> buffer(format.sizeImage + 64);
  size_t same = 0;
  for (size_t i = mutant.size(); i-- > 0;) {
    engine->Seek(int64_t(i) * format.avgTimePerFrame);
    int64_t time = 0;
    const HRESULT hr = engine->NextFrame(buffer.data(), &time);
    if (i >= intact.size() || mutant[i] != intact[i]) {
      if (hr != S_OK) {
        EXPECT_FALSE(engine->LastFailure().empty()) << i;
      }
      continue;
    }
    ++same;
    ASSERT_EQ(hr, S_OK) << i << ": " << engine->LastFailure();
    EXPECT_EQ(vktest::FrameDigest(format, buffer.data()), mutant[i]) << i;
  }
  EXPECT_GT(same, mutant.size() / 2) << "the copy no longer shows the fault";
}

// The first chunk's size field is garbage: the demuxer skips the keyframe chunk, and the P- and
// B-frames before the next keyframe still make pictures (more than their chunks, with a
// reference missing): ffmpeg counts them, so every later frame is numbered after them.
TEST(DamagedFixtures, PicturesBeforeTheFirstKeyframeAreCountedAsFfmpegShowsThem) {
  const std::string intactPath = vktest::TestMedia("mpeg4_bframes_pcm8.avi");
  std::vector<uint8_t> bytes = ReadFile(intactPath);
  const char movi[] = "movi";
  const auto at = std::search(bytes.begin(), bytes.end(), movi, movi + 4);
  ASSERT_GT(bytes.end() - at, 12);
  for (int b = 0; b < 4; ++b) at[8 + b] = uint8_t(0xFFFFFF00u >> (8 * b));
  const std::string path = WriteFixture("mpeg4_first_chunk_size_garbage.avi", bytes);
  ExpectIntactFramesAsFfmpeg(path, intactPath);
}

// Zeroed sequence and GOP headers in the first pack: the first keyframe loses its flag, and its
// GOP still decodes; the pictures before the next flagged keyframe are counted.
TEST(DamagedFixtures, ProgramStreamFirstKeyframeWithoutItsFlag) {
  const std::string intactPath = vktest::TestMedia("mpeg2_ps_open_gop.mpg");
  std::vector<uint8_t> bytes = ReadFile(intactPath);
  ASSERT_GT(bytes.size(), 434u);
  std::fill_n(bytes.begin() + 86, 348, uint8_t(0));
  const std::string path = WriteFixture("mpeg2ps_first_headers_zeroed.mpg", bytes);
  ExpectIntactFramesAsFfmpeg(path, intactPath);
}

// A P-frame chunk zeroed mid-GOP: the decoder loses its picture, and the B-frames around it
// come out one short. Each later keyframe's picture still takes its own slot, so every slot
// shows the same (or fails the same) whether read in order, by forward seeks or backwards, and
// the GOPs after the loss are the intact file's.
TEST(DamagedFixtures, LostPictureDoesNotShiftTheGopsAfterIt) {
  const std::string intactPath = vktest::TestMedia("mpeg4_bframes_pcm8.avi");
  std::vector<uint8_t> bytes = ReadFile(intactPath);
  const auto at = FindVideoChunk(bytes, 5);
  ASSERT_GT(bytes.end() - at, 8);
  ZeroChunkPayload(bytes, at);
  const std::string path = WriteFixture("mpeg4_p_frame_zeroed.avi", bytes);

  const std::vector<std::string> intact = FfmpegDigests(intactPath);
  vkp::engine::FileInfo info;
  ASSERT_EQ(vkp::engine::ProbeFile(path, &info), S_OK);
  std::unique_ptr<VideoEngine> engine;
  ASSERT_EQ(VideoEngine::Create(path, info.streams[size_t(info.firstVideo)].index, 1, &engine),
            S_OK);
  const auto& format = engine->Format();
  ASSERT_EQ(format.frameCount, intact.size());
  std::vector<uint8_t> buffer(format.sizeImage + 64);
  auto take = [&](size_t i, bool seek) {
    if (seek) engine->Seek(int64_t(i) * format.avgTimePerFrame);
    int64_t time = 0;
    return engine->NextFrame(buffer.data(), &time) == S_OK
               ? vktest::FrameDigest(format, buffer.data())
               : "failed";
  };
  std::vector<std::string> inOrder, forward, backward(intact.size());
  for (size_t i = 0; i < intact.size(); ++i) {
    inOrder.push_back(take(i, inOrder.empty() || inOrder.back() == "failed"));
  }
  for (size_t i = 0; i < intact.size(); ++i) forward.push_back(take(i, true));
  for (size_t i = intact.size(); i-- > 0;) backward[i] = take(i, true);
  EXPECT_EQ(inOrder, forward);
  EXPECT_EQ(inOrder, backward);
  for (size_t i = intact.size() / 2; i < intact.size(); ++i) EXPECT_EQ(inOrder[i], intact[i]) << i;
}

// A flipped bit in the packed-bitstream mark of the first chunk's user data: the decoder no
// longer unpacks, the stored B-frames are lost and their 7-byte placeholders show nothing. The
// count is ffmpeg's pictures, not the chunks, and every one is ffmpeg's.
TEST(DamagedFixtures, PlaceholdersOfAStreamNoLongerPackedAreNoPictures) {
  if (vktest::SamplesDir().empty()) GTEST_SKIP() << "shared samples absent";
  std::vector<uint8_t> bytes = ReadFile(vktest::SamplesDir() + "/fate/mpeg4asp_packed_bframes.avi");
  const char movi[] = "movi", mark[] = "DivX999b000p";
  const auto data = std::search(bytes.begin(), bytes.end(), movi, movi + 4);
  const auto at = std::search(data, bytes.end(), mark, mark + 12);
  ASSERT_NE(at, bytes.end());
  at[11] ^= 0x01;  // 'p' becomes 'q'
  const std::string path = WriteFixture("mpeg4_packed_mark_flipped.avi", bytes);
  ExpectEveryFrameAsFfmpeg(path);
}

// A picture the decoder cannot make fails with its reason, and only that picture does.
TEST(DamagedFixtures, UndecodablePictureFailsAloneWithItsReason) {
  std::vector<uint8_t> bytes = ReadFile(vktest::TestMedia("mjpeg_pcm16.avi"));
  const auto at = FindVideoChunk(bytes, 10);
  ASSERT_GT(bytes.end() - at, 8);
  ZeroChunkPayload(bytes, at);  // frame 10
  const std::string path = WriteFixture("mjpeg_frame10_zeroed.avi", bytes);
  vkp::engine::FileInfo info;
  ASSERT_EQ(vkp::engine::ProbeFile(path, &info), S_OK);
  std::unique_ptr<VideoEngine> engine;
  ASSERT_EQ(VideoEngine::Create(path, info.streams[size_t(info.firstVideo)].index, 1, &engine),
            S_OK);
  const std::vector<std::string> intact = FfmpegDigests(vktest::TestMedia("mjpeg_pcm16.avi"));
  const auto& format = engine->Format();
  std::vector<uint8_t> buffer(format.sizeImage + 64);
  int64_t time = 0;
  engine->Seek(9 * format.avgTimePerFrame);
  ASSERT_EQ(engine->NextFrame(buffer.data(), &time), S_OK);
  EXPECT_EQ(vktest::FrameDigest(format, buffer.data()), intact[9]);
  EXPECT_EQ(engine->NextFrame(buffer.data(), &time), E_FAIL);
  EXPECT_EQ(engine->LastFailure().rfind("frame 10: ", 0), 0u) << engine->LastFailure();
  EXPECT_EQ(engine->NextFrame(buffer.data(), &time), S_FALSE) << "the run ends at the failure";
  engine->Seek(11 * format.avgTimePerFrame);
  ASSERT_EQ(engine->NextFrame(buffer.data(), &time), S_OK);
  EXPECT_EQ(vktest::FrameDigest(format, buffer.data()), intact[11]);
}

}  // namespace
