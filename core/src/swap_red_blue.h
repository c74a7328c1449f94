// Exchanging the first and third byte of every 3-byte pixel (B,G,R <-> R,G,B), in place or
// while copying a row. It runs once per decoded video frame, so the row loops have an SSSE3
// path chosen at run time.
// Threading: pure functions on caller-owned memory.
#pragma once

#include <cstdint>

// Swaps `pixels` pixels of one row in place.
void SwapRedBlueRow(uint8_t* row, int64_t pixels);
// Portable reference, also used for the tail of the vector path.
void SwapRedBlueRowScalar(uint8_t* row, int64_t pixels);
// Copies `pixels` pixels of one row from `source` to `target` (not overlapping), swapped on
// the way: the copy and the swap in one pass over the bytes.
void CopySwapRedBlueRow(uint8_t* target, const uint8_t* source, int64_t pixels);
void CopySwapRedBlueRowScalar(uint8_t* target, const uint8_t* source, int64_t pixels);
// Every row of an image; rows `stride` bytes apart, padding bytes untouched.
void SwapRedBlueRows(uint8_t* first, int64_t width, int64_t height, int64_t stride);
