// The sound track through the component on a real DirectShow, against ffmpeg's decode of the
// same file (NAME.pcm): PCM in pieces of any size, bit-exact; seeks in milliseconds that land
// on the sample; the end of the stream; files without sound; and video and audio of one
// instance used alternately, each on its own graph.
#include <windows.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "session.h"
#include "video_files.h"
#include "wintest.h"

namespace wintest {
namespace {

struct PcmFile {
  const char* name;
  uint64_t rate, bits, channels;  // as the file was made
  uint64_t Second() const { return rate * bits * channels / 8; }
  size_t BlockAlign() const { return static_cast<size_t>(bits * channels / 8); }
};

const PcmFile kPcmFiles[] = {
    {"mjpeg_pcm16.avi", 44100, 16, 2},
    {"mpeg4_bframes_pcm8.avi", 22050, 8, 1},
    // Two chunks of 20000 bytes, each delivered as one sample: one sample's overflow is more
    // than the one second (8000 bytes) a reader keeps aside.
    {"mjpeg_pcm8_mono_8k_chunks_over_a_second.avi", 8000, 8, 1},
};
const PcmFile& ChunkFile() {
  return kPcmFiles[2];
}

bool LoadPcm(const PcmFile& f, std::vector<uint8_t>* pcm) {
  std::ifstream raw(MediaPath(f.name) + ".pcm", std::ios::binary);
  pcm->assign(std::istreambuf_iterator<char>(raw), std::istreambuf_iterator<char>());
  if (pcm->empty() || pcm->size() % f.BlockAlign() != 0)
    return Fail(Say("no reference PCM ", MediaPath(f.name), ".pcm"));
  return true;
}

// The line of the calling thread's newest error record, -1 without one.
int64_t LastRecordLine() {
  VkErrorRecord record{};
  const int64_t count = vkErrorCount();
  return count > 0 && vkErrorGet(count - 1, &record) == 0 ? record.line : -1;
}

// A refusal: a positive status (the records the source made) whose newest record is `line`
// with `code`; the records are cleared.
bool RefusedAt(int64_t status, int64_t line, int64_t code, const std::string& what) {
  VkErrorRecord record{};
  const int64_t count = vkErrorCount();
  if (status <= 0 || count == 0 || vkErrorGet(count - 1, &record) != 0 || record.line != line ||
      record.code != code)
    return Fail(
        Say(what, ": status ", status, ", expected a record at line ", line, " code ", code));
  vkErrorClear();
  return true;
}

// The component loaded, the file open and its sound's reference read.
struct OpenSound {
  ComponentSession session;
  MultFile file;
  std::vector<uint8_t> reference;
  bool ready = false;

  explicit OpenSound(const PcmFile& f) {
    if (!session.loaded() || !LoadPcm(f, &reference)) return;
    const int64_t status = file.Open(MediaPath(f.name));
    if (status != 0) {
      Fail(Say(f.name, " does not open: status ", status));
      return;
    }
    ready = true;
  }
};

// Reads in pieces of `piece` bytes until the end of the stream (a read that returns fewer
// than asked, or the refusal at line 832 after a full read that met the end) or until
// `limit` bytes came. False (with a FAIL line) on any other failure.
bool ReadInPieces(const MultFile& file, uint64_t piece, std::vector<uint8_t>* out,
                  uint64_t limit = UINT64_MAX) {
  out->clear();
  std::vector<uint8_t> buffer(piece);
  while (out->size() < limit) {
    uint64_t count = piece;
    const int64_t status = iVk_mult_audio_read(file.handle(), buffer.data(), &count);
    if (status != 0 && !out->empty() && LastRecordLine() == 832) {
      vkErrorClear();
      break;
    }
    if (status != 0) return Fail(Say("read after ", out->size(), " bytes: status ", status));
    if (count > piece) return Fail(Say("a read of ", piece, " bytes delivered ", count));
    out->insert(out->end(), buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(count));
    if (count < piece) break;
  }
  return true;
}

// Where two byte runs first differ, for the FAIL line.
std::string FirstDifference(const std::vector<uint8_t>& got, const uint8_t* wanted,
                            size_t wantedSize) {
  const size_t common = std::min(got.size(), wantedSize);
  const size_t at = static_cast<size_t>(
      std::mismatch(got.begin(), got.begin() + static_cast<ptrdiff_t>(common), wanted).first -
      got.begin());
  return Say(got.size(), " bytes against ", wantedSize, ", first difference at byte ", at);
}

// The format, the stream query before and after the audio graph exists, and the whole stream
// read in pieces of every size: single bytes (nearly every read served from the bytes kept
// aside), a common block, exactly one second, and more than one second.
bool PcmInPiecesIsFfmpegsDecode(const PcmFile& f) {
  OpenSound open(f);
  if (!open.ready) return false;
  const VkMultHandle handle = open.file.handle();
  int32_t present = -1, hasAudio = 0;
  if (iVk_mult_stream_present(handle, 1, &present) != 0 || present != 0)
    return Fail(Say("audio stream present before any audio call: ", present));
  if (iVk_mult_has_audio(handle, &hasAudio) != 0 || hasAudio != 1)
    return Fail(Say("has_audio ", hasAudio));
  if (iVk_mult_stream_present(handle, 1, &present) != 0 || present != 1)
    return Fail(Say("audio stream present after has_audio: ", present));
  uint64_t rate = 0, bits = 0, channels = 0;
  if (iVk_mult_audio_format_get(handle, &rate, &bits, &channels) != 0 || rate != f.rate ||
      bits != f.bits || channels != f.channels)
    return Fail(Say("format ", rate, " Hz, ", bits, " bits, ", channels, " channels"));
  if (iVk_mult_audio_format_get(handle, nullptr, nullptr, nullptr) != 0)
    return Fail("format with no pointers refused");

  const uint64_t pieces[] = {open.reference.size() + 4096, 1, 4096, f.Second(), f.Second() + 1234};
  bool first = true;
  for (uint64_t piece : pieces) {
    if (!first && iVk_mult_audio_seek(handle, 0) != 0) return Fail("seek to 0 refused");
    first = false;
    std::vector<uint8_t> pcm;
    if (!ReadInPieces(open.file, piece, &pcm)) return Fail(Say("pieces of ", piece));
    if (pcm != open.reference)
      return Fail(Say("pieces of ", piece, ": ",
                      FirstDifference(pcm, open.reference.data(), open.reference.size())));
  }
  if (vkErrorCount() != 0) return Fail("reads left error records");
  return true;
}

// Seeks to `ms` and reads `limit` bytes (or the rest) in pieces of 4096.
bool SeekAndRead(const MultFile& file, int64_t ms, uint64_t limit, std::vector<uint8_t>* pcm) {
  const DWORD before = GetTickCount();
  if (iVk_mult_audio_seek(file.handle(), ms) != 0) return Fail(Say("seek to ", ms, " ms refused"));
  if (GetTickCount() - before >= 4000)
    return Fail(Say("the seek to ", ms, " ms waited out a bound"));
  return ReadInPieces(file, 4096, pcm, limit) || Fail(Say("after the seek to ", ms, " ms"));
}

// A seek lands on the sample at that time: before the first read, while the callback holds
// the next sample between reads, backward and forward, and from the end of the stream. The
// rest of the stream is read after each, so its length says where the seek landed (the test
// tones repeat, so matching bytes alone would not).
bool SeeksLandOnTheSample(const PcmFile& f) {
  OpenSound open(f);
  if (!open.ready) return false;
  const std::vector<uint8_t>& reference = open.reference;
  for (int64_t ms : {1234, 500, 1400, 0, 977, 250, 1750}) {
    const size_t offset =
        static_cast<size_t>((ms * static_cast<int64_t>(f.rate) + 500) / 1000) * f.BlockAlign();
    if (offset >= reference.size()) return Fail(Say(ms, " ms is past the end"));
    // A part first, so that the second seek finds the callback waiting with a sample.
    std::vector<uint8_t> part, rest;
    if (!SeekAndRead(open.file, ms, 9000, &part) || !SeekAndRead(open.file, ms, UINT64_MAX, &rest))
      return false;
    const std::vector<uint8_t> wanted(reference.begin() + static_cast<ptrdiff_t>(offset),
                                      reference.end());
    if (rest != wanted) {
      const int64_t landed =
          static_cast<int64_t>(reference.size()) - static_cast<int64_t>(rest.size());
      const bool ffmpegs =
          landed >= 0 && std::equal(rest.begin(), rest.end(), reference.begin() + landed);
      return Fail(
          Say("the seek to ", ms, " ms (byte ", offset, ") landed at byte ", landed, " (",
              landed / static_cast<int64_t>(f.BlockAlign()) * 1000 / static_cast<int64_t>(f.rate),
              " ms), ", ffmpegs ? "ffmpeg's bytes from there" : "not ffmpeg's bytes"));
    }
    // Whole pieces: at least the 9000 bytes asked for, never more than the rest.
    if (part.size() < std::min<size_t>(9000, wanted.size()) || part.size() > wanted.size() ||
        !std::equal(part.begin(), part.end(), wanted.begin()))
      return Fail(Say("the first seek to ", ms,
                      " ms: ", FirstDifference(part, wanted.data(), wanted.size())));
  }
  return true;
}

// Where a read ends: a sample that fills the buffer exactly leaves the read open, the next
// one goes wholly aside, a read smaller than what is kept aside is served from it, a read of
// 0 bytes delivers nothing, the read that meets the end returns what it gathered, the next
// one is refused, and a seek to 0 starts the stream again.
bool ReadsEndWhereTheyShould() {
  const PcmFile& f = ChunkFile();
  OpenSound open(f);
  if (!open.ready) return false;
  const VkMultHandle handle = open.file.handle();
  const std::vector<uint8_t>& reference = open.reference;
  if (reference.size() != 40000) return Fail(Say("reference of ", reference.size(), " bytes"));
  std::vector<uint8_t> buffer(50000);
  const struct {
    uint64_t capacity, delivered;
    size_t from;  // reference byte the delivered bytes start at
  } reads[] = {{20000, 20000, 0}, {5000, 5000, 20000}, {0, 0, 25000}, {50000, 15000, 25000}};
  for (const auto& read : reads) {
    uint64_t count = read.capacity;
    const int64_t status = iVk_mult_audio_read(handle, buffer.data(), &count);
    if (status != 0 || count != read.delivered ||
        !std::equal(buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(count),
                    reference.begin() + static_cast<ptrdiff_t>(read.from)))
      return Fail(Say("a read of ", read.capacity, ": status ", status, ", ", count,
                      " bytes, expected ", read.delivered, " from byte ", read.from));
  }
  uint64_t count = buffer.size();
  if (!RefusedAt(iVk_mult_audio_read(handle, buffer.data(), &count), 832, -1,
                 "a read after the end"))
    return false;

  // The whole stream in one read it fills exactly: that read ends at the end of the stream,
  // not with the sample that filled it, so the next one is refused.
  if (iVk_mult_audio_seek(handle, 0) != 0) return Fail("seek to 0 after the end refused");
  count = 40000;
  if (iVk_mult_audio_read(handle, buffer.data(), &count) != 0 || count != 40000 ||
      !std::equal(reference.begin(), reference.end(), buffer.begin()))
    return Fail(Say("the stream again from 0: ", count, " bytes"));
  count = buffer.size();
  return RefusedAt(iVk_mult_audio_read(handle, buffer.data(), &count), 832, -1,
                   "a read after an exact fit at the end");
}

// A file without sound: has_audio answers 0 without a record, the other calls are refused.
bool NoSoundRefusesTheAudioCalls() {
  ComponentSession session;
  if (!session.loaded()) return false;
  MultFile file;
  if (file.Open(MediaPath("rgb24_uncompressed.avi")) != 0) return Fail("does not open");
  const VkMultHandle handle = file.handle();
  int32_t hasAudio = -1;
  if (iVk_mult_has_audio(handle, &hasAudio) != 0 || hasAudio != 0 || vkErrorCount() != 0)
    return Fail(Say("has_audio ", hasAudio, " with ", vkErrorCount(), " records"));
  uint64_t rate = 0, count = 16;
  uint8_t buffer[16];
  return RefusedAt(iVk_mult_audio_format_get(handle, &rate, nullptr, nullptr), 778, -1, "format") &&
         RefusedAt(iVk_mult_audio_read(handle, buffer, &count), 825, -1, "read") &&
         RefusedAt(iVk_mult_audio_seek(handle, 100), 930, -1, "seek");
}

// Frames and PCM of one instance, interleaved and each repositioned: neither moves the other.
bool VideoAndAudioKeepTheirOwnPositions() {
  const PcmFile& f = kPcmFiles[0];
  const VideoFile& video = kVideoFiles[0];
  OpenSound open(f);
  Reference frames;
  if (!open.ready || !LoadReference(video.name, &frames)) return false;
  size_t position = 0;  // bytes of PCM read so far
  auto soundIs = [&](uint64_t bytes) {
    std::vector<uint8_t> buffer(bytes);
    uint64_t count = bytes;
    if (iVk_mult_audio_read(open.file.handle(), buffer.data(), &count) != 0 || count != bytes ||
        !std::equal(buffer.begin(), buffer.end(),
                    open.reference.begin() + static_cast<ptrdiff_t>(position)))
      return Fail(Say("PCM at byte ", position, ": ", count, " bytes, or not ffmpeg's"));
    position += bytes;
    return true;
  };
  auto frameIs = [&](uint64_t index) { return FetchedFrameIs(open.file, video, frames, index); };
  if (!frameIs(0) || !soundIs(10000) || !frameIs(1) || !frameIs(30) || !soundIs(4096)) return false;
  if (iVk_mult_audio_seek(open.file.handle(), 1000) != 0) return Fail("seek to 1000 ms refused");
  position = f.Second();
  return frameIs(31) && soundIs(50000) && frameIs(5) && soundIs(3) && frameIs(6);
}

}  // namespace

void AddAudioCases(std::vector<Case>& cases) {
  for (const PcmFile& f : kPcmFiles) {
    const std::string file = f.name;
    cases.push_back({"audio.pieces." + file, [&f] { return PcmInPiecesIsFfmpegsDecode(f); }});
    cases.push_back({"audio.seeks." + file, [&f] { return SeeksLandOnTheSample(f); }});
  }
  cases.push_back({"audio.read_ends." + std::string(ChunkFile().name), ReadsEndWhereTheyShould});
  cases.push_back({"audio.no_sound.rgb24_uncompressed.avi", NoSoundRefusesTheAudioCalls});
  cases.push_back({"audio.with_video.mjpeg_pcm16.avi", VideoAndAudioKeepTheirOwnPositions});
}

}  // namespace wintest
