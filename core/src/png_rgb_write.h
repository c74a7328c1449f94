// Writes 8-bit RGB rows as a PNG quickly: zlib level 1 with run-length matching on the "up"
// filter's residues. On video frames that is 4-8x faster than libpng's defaults (level 6,
// adaptive filters) for files 0-25% larger; a frame's save then costs less than its decode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vkcore {

// Rows are `stride` bytes apart, top row first. On failure returns false with libpng's or the
// system's reason in *why, and removes what was written of a regular file (a device or a pipe
// is left as it is).
bool WriteRgbPng(const char* path, uint32_t width, uint32_t height, const uint8_t* pixels,
                 ptrdiff_t stride, std::string* why);

}  // namespace vkcore
