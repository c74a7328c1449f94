// Walking the boxes of an MP4/MOV file: the top-level ones in the file, and the children of a
// box in a buffer that holds it (the movie header, read whole). Shared by the readers of edit
// lists and sample tables, so that every one of them takes a box header the same way.
//
// Threading: free functions with no shared state.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "engine/big_arrays.h"
#include "engine/read_only_file.h"

namespace vkp::engine::mp4 {

// Bound on the movie header read whole: the tables of a film of many hours.
inline constexpr uint64_t kMaxMoovBytes = uint64_t{256} << 20;
inline constexpr uint32_t kMaxSamples = 4'000'000;
inline constexpr int kMaxBoxes = 100000;

inline uint32_t Be32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
inline uint64_t Be64(const uint8_t* p) {
  return (static_cast<uint64_t>(Be32(p)) << 32) | Be32(p + 4);
}

struct Box {
  char type[4];
  const uint8_t* body;
  uint64_t size;  // of the body
};

enum class Look { Found, Absent, Damaged };

// The box at `pos` of [data, data + size) into *box, and where the next one starts: Found,
// Absent when fewer than 8 bytes are left, Damaged when the box does not fit.
Look BoxAt(const uint8_t* data, uint64_t size, uint64_t pos, Box* box, uint64_t* next);

// The boxes in [data, data + size), in order; false when one does not fit. QuickTime writers
// may end a list of boxes with a 32-bit zero, which BoxAt leaves as too short for a box.
bool Children(const uint8_t* data, uint64_t size, std::vector<Box>* boxes);

const Box* Find(const std::vector<Box>& boxes, const char* type);

// The first child box of `type` in [data, data + size), walking the boxes without keeping
// them. Damaged when a box before it (or any, when there is none) does not fit.
Look FindChild(const uint8_t* data, uint64_t size, const char* type, Box* found);

// Follows `path` (box types, outermost first) down from [data, data + size).
bool FindPath(const uint8_t* data, uint64_t size, std::initializer_list<const char*> path,
              Box* found);

// The file the boxes are read from.
using File = ReadOnlyFile;

// Walks the top-level boxes of `file` from byte `pos` to the first of `type`: Found with where
// its body lies, Absent at the end of the file, Damaged when a box does not fit.
Look LocateTopBox(const File& file, uint64_t pos, const char* type, uint64_t* at, uint64_t* bytes);

// Where the body of the top-level 'moov' box of `file` lies (at most kMaxMoovBytes).
bool LocateMoov(const File& file, uint64_t* at, uint64_t* bytes);

// Whether the file starts with a top-level box type MP4/MOV files start with.
bool StartsLikeMp4(const File& file);

}  // namespace vkp::engine::mp4
