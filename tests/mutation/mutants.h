// Damaged copies of a media file: truncated, bit-flipped, zeroed, each made from a seeded
// random generator so that a run (and every fault it finds) is repeatable.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace vktest {

struct Mutant {
  std::string what;  // how it was made, e.g. "flip 3 bits at 1204,1377,9000"
  std::vector<uint8_t> bytes;
};

// `count` mutants of `intact`, a third of each kind. Half of the bit flips and zeroed ranges
// fall in the first 4 KiB, where the container's headers are; the rest anywhere.
std::vector<Mutant> MakeMutants(const std::vector<uint8_t>& intact, int count, std::mt19937& rng);

// Structural damage the random kinds rarely hit, for RIFF AVI: the size field of the index
// chunk, and of the first chunk in the movi list. Empty when `intact` has no such chunk.
std::vector<Mutant> AviChunkSizeMutants(const std::vector<uint8_t>& intact);

}  // namespace vktest
