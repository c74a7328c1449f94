/*
 * Builds damaged in-memory copies of a media file, each paired with a text saying what was done to
 * it. MakeMutants cycles through cutting, bit flipping and zeroing, drawing all positions from the
 * caller's generator, so the same input and generator state repeat the same copies only while the
 * order of draws stays unchanged. AviChunkSizeMutants uses no randomness: it finds chunk tags and
 * overwrites the size fields behind them.
 */
#include "mutants.h"

#include <algorithm>
#include <cstring>

namespace vktest {

namespace {

constexpr size_t kHeadBytes = 4096;

// An empty or inverted range yields low, because uniform_int_distribution requires its lower bound
// not to exceed its upper.
size_t Pick(std::mt19937& rng, size_t low, size_t high) {  // in [low, high)
  return high <= low ? low : std::uniform_int_distribution<size_t>(low, high - 1)(rng);
}

// An offset in the header region for even i, anywhere for odd i.
size_t Where(std::mt19937& rng, size_t size, int i) {
  return Pick(rng, 0, i % 2 == 0 ? std::min(size, kHeadBytes) : size);
}

// Cuts 0, 3, 6 and so on keep 8 to 4095 bytes, fewer in a small file; the others keep at least a
// tenth.
Mutant Truncated(const std::vector<uint8_t>& intact, std::mt19937& rng, int i) {
  // Cuts inside the headers, and anywhere in the data.
  const size_t cut = i % 3 == 0 ? Pick(rng, 8, std::min(intact.size(), kHeadBytes))
                                : Pick(rng, intact.size() / 10, intact.size());
  return {"cut at " + std::to_string(cut), {intact.begin(), intact.begin() + long(cut)}};
}

Mutant Flipped(const std::vector<uint8_t>& intact, std::mt19937& rng, int i) {
  Mutant m{"flip bits at", intact};
  // The upper bound is exclusive, so this gives 1 to 4 flips.
  const int bits = int(Pick(rng, 1, 5));
  for (int b = 0; b < bits; ++b) {
    const size_t at = Where(rng, intact.size(), i);
    const int bit = int(Pick(rng, 0, 8));
    m.bytes[at] ^= uint8_t(1u << bit);
    // Appends offset.bit, so bit 3 of byte 1204 reads " 1204.3".
    m.what += " " + std::to_string(at) + "." + std::to_string(bit);
  }
  return m;
}

Mutant Zeroed(const std::vector<uint8_t>& intact, std::mt19937& rng, int i) {
  const size_t at = Where(rng, intact.size(), i);
  // Clipped to the file's end: at offset 990 of 1000 bytes, at most 10 are zeroed.
  const size_t length = std::min(Pick(rng, 4, 512), intact.size() - at);
  Mutant m{"zero " + std::to_string(length) + " bytes at " + std::to_string(at), intact};
  std::fill_n(m.bytes.begin() + long(at), length, uint8_t(0));
  return m;
}

// The offset of the first `tag` at or after `from`, or npos.
size_t Find(const std::vector<uint8_t>& bytes, const char* tag, size_t from) {
  auto it =
      std::search(bytes.begin() + long(std::min(from, bytes.size())), bytes.end(), tag, tag + 4);
  return it == bytes.end() ? std::string::npos : size_t(it - bytes.begin());
}

Mutant WithSize(const std::vector<uint8_t>& intact, size_t sizeField, uint32_t value,
                const std::string& what) {
  Mutant m{what, intact};
  // RIFF sizes are little-endian: 13 is stored as 0D 00 00 00.
  for (int b = 0; b < 4; ++b) m.bytes[sizeField + size_t(b)] = uint8_t(value >> (8 * b));
  return m;
}

}  // namespace

std::vector<Mutant> MakeMutants(const std::vector<uint8_t>& intact, int count, std::mt19937& rng) {
  std::vector<Mutant> mutants;
  if (intact.size() < 16) return mutants;
  for (int i = 0; i < count; ++i) {
    switch (i % 3) {
      case 0:
        // i / 3 counts within one kind, so each kind steps through its own header and anywhere
        // choices: i = 4 is flip number 1, which may land anywhere.
        mutants.push_back(Truncated(intact, rng, i / 3));
        break;
      case 1:
        mutants.push_back(Flipped(intact, rng, i / 3));
        break;
      default:
        mutants.push_back(Zeroed(intact, rng, i / 3));
        break;
    }
  }
  return mutants;
}

std::vector<Mutant> AviChunkSizeMutants(const std::vector<uint8_t>& intact) {
  std::vector<Mutant> mutants;
  if (intact.size() < 12 || std::memcmp(intact.data(), "RIFF", 4) != 0) return mutants;
  if (size_t idx1 = Find(intact, "idx1", 12); idx1 != std::string::npos) {
    mutants.push_back(WithSize(intact, idx1 + 4, 0x7FFFFFF1u, "idx1 size 0x7ffffff1"));
    mutants.push_back(WithSize(intact, idx1 + 4, 13u, "idx1 size 13"));
  }
  // "movi" follows a LIST header; the first chunk's four-character code comes after it.
  if (size_t movi = Find(intact, "movi", 12);
      movi != std::string::npos && movi + 12 <= intact.size()) {
    // The size sits 8 bytes past "movi", after two four-byte codes. damaged_component_test.cpp
    // selects this copy by its text, so change both together.
    mutants.push_back(WithSize(intact, movi + 8, 0xFFFFFF00u, "first movi chunk size 0xffffff00"));
    mutants.push_back(WithSize(intact, movi + 8, 3u, "first movi chunk size 3"));
  }
  return mutants;
}

}  // namespace vktest
