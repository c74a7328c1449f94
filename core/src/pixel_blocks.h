// Pixel memory of images, kept for the next image of the same size. A reader of pages or
// frames frees a picture-sized image and makes another of the same size straight after (every
// page read does, twice: the frame image and the page), and memory that large comes from the
// system and goes back to it on every free, so each image faulted all its pages in again: at
// 720p that was a thousand and more page faults per page read. A freed block is kept instead
// and handed out again, zeroed, as the pixels of a new image of that size.
//
// Bounds: at most kMaxKeptBlocks blocks and kMaxKeptBytes in all, most recently freed first;
// blocks under kMinKeptBytes are not kept (the heap serves those without the system).
// Threading: both functions may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t kMaxKeptBlocks = 4;
inline constexpr size_t kMaxKeptBytes = size_t{64} << 20;
inline constexpr size_t kMinKeptBytes = size_t{256} << 10;

// `size` zero bytes, from a kept block of exactly that size or freshly allocated; null when
// out of memory. Free it with GiveBackPixels and the same size.
uint8_t* TakeZeroedPixels(size_t size);
// Keeps `block` (of `size` bytes) for a later TakeZeroedPixels, or frees it. Null is ignored.
void GiveBackPixels(uint8_t* block, size_t size);
// Tests: how many blocks are kept now.
size_t KeptPixelBlocks();
