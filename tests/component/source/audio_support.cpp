/*
 * Gives the audio tests two sides to compare: sound pulled through the component piece by piece,
 * and a reference decode made by an outside tool. Reading stops at a short count, at the
 * end-of-stream refusal or at a byte limit. The stream start times tell how far the two sides are
 * offset, and the sample comparison gives the largest deviation. Decodes are shared by all callers
 * through one locked cache.
 */
#include "audio_support.h"

#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>

#include "DShowMultSource.h"

namespace sourcetest {

// The plug-in's classes carry no type information into this program (the sanitizer's
// vptr check would need it); the instance is the one the source created.
__attribute__((no_sanitize("vptr"))) AudioInternals InternalsOf(const MultFile& file) {
  // The cast is unchecked, so the class layout seen here must match the plug-in's.
  const auto* instance = reinterpret_cast<const CVkDSMultInstance*>(file.instance());
  return {instance->m_nSpillCapacity, instance->m_nSpillFilled, instance->m_bAudioEndOfStream};
}

PcmFormat AudioFormatOf(const MultFile& file) {
  PcmFormat format;
  EXPECT_EQ(iVk_mult_audio_format_get(file.handle(), &format.rate, &format.bits, &format.channels),
            0);
  return format;
}

const std::vector<uint8_t>& ReferencePcmOf(const std::string& path, uint64_t bits) {
  static std::mutex lock;
  static std::map<std::string, std::vector<uint8_t>> cache;
  // Held through the decode, so two threads never decode the same file twice.
  std::lock_guard guard(lock);
  // The path alone is the key, so each file must be asked for with one bit depth.
  auto found = cache.find(path);
  if (found == cache.end()) {
    std::vector<uint8_t> pcm;
    EXPECT_TRUE(vktest::ReferencePcm(path, bits == 8 ? "u8" : "s16le", &pcm)) << path;
    found = cache.emplace(path, std::move(pcm)).first;
  }
  // Map nodes do not move, so the reference stays valid as later files are added.
  return found->second;
}

namespace {

std::string LastRecord() {
  VkErrorRecord record{};
  const int64_t count = vkErrorCount();
  if (count == 0 || vkErrorGet(count - 1, &record) != 0) return "no record";
  return std::string(record.file) + ":" + std::to_string(record.line) + " code " +
         std::to_string(record.code) + " " + record.text;
}

int64_t LastRecordLine() {
  VkErrorRecord record{};
  const int64_t count = vkErrorCount();
  return count > 0 && vkErrorGet(count - 1, &record) == 0 ? record.line : -1;
}

}  // namespace

std::vector<uint8_t> ReadInPieces(const MultFile& file, uint64_t piece, uint64_t limit) {
  std::vector<uint8_t> all, buffer(piece);
  while (all.size() < limit) {
    // The call overwrites count with the bytes delivered, so it is set again for each read.
    uint64_t count = piece;
    const int64_t status = iVk_mult_audio_read(file.handle(), buffer.data(), &count);
    // A read that filled its buffer may have seen the end too: then the next one is refused
    // as reading past the end, which is where this stream ends.
    if (status != 0 && !all.empty() && LastRecordLine() == 832) {
      // This refusal is the expected end, so its record must not reach a caller that checks for an
      // empty stack.
      vkErrorClear();
      break;
    }
    EXPECT_EQ(status, 0) << "after " << all.size() << " bytes: " << LastRecord();
    if (status != 0) break;
    EXPECT_LE(count, piece);
    // The limit is tested only between reads: limit 10000 with piece 4096 returns up to 12288
    // bytes.
    all.insert(all.end(), buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(count));
    if (count < piece) break;
  }
  return all;
}

int64_t LeadSamples(const std::string& path, uint64_t rate) {
  std::string out;
  if (vktest::RunCapture({"ffprobe", "-v", "error", "-show_entries", "stream=codec_type,start_time",
                          "-of", "csv=p=0", path},
                         &out) != 0)
    return 0;
  // NAN marks a kind not seen yet, so the first stream of each kind counts.
  double video = NAN, audio = NAN;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t comma = line.find(',');
    if (comma == std::string::npos) continue;
    const std::string kind = line.substr(0, comma);
    // A start that is not a number, such as N/A, parses as 0.
    const double start = std::strtod(line.c_str() + comma + 1, nullptr);
    if (kind == "video" && std::isnan(video)) video = start;
    if (kind == "audio" && std::isnan(audio)) audio = start;
  }
  if (std::isnan(video) || std::isnan(audio)) return 0;
  // Positive when the sound starts first: video 0.5, audio 0.25 at 44100 gives 11025.
  return std::llround((video - audio) * static_cast<double>(rate));
}

int MaxSampleDifference(const uint8_t* a, const uint8_t* b, size_t bytes, uint64_t bits) {
  if (bits == 8) return vktest::MaxAbsDiff(a, b, bytes);
  int worst = 0;
  // An odd last byte is left out.
  for (size_t i = 0; i + 1 < bytes; i += 2) {
    // The cast restores the sign: bytes FF FF become -1, not 65535.
    const int x = static_cast<int16_t>(a[i] | a[i + 1] << 8);
    const int y = static_cast<int16_t>(b[i] | b[i + 1] << 8);
    worst = std::max(worst, std::abs(x - y));
  }
  return worst;
}

}  // namespace sourcetest
