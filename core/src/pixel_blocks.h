// Pixel memory of images, kept for the next image of the same size. A reader of pages or
// frames frees a picture-sized image and makes another of the same size straight after (every
// page read does, twice: the frame image and the page), and memory that large comes from the
// system and goes back to it on every free, so each image faulted all its pages in again: at
// 720p that was a thousand and more page faults per page read. A freed block is kept instead
// and handed out again, zeroed, as the pixels of a new image of that size.
//
// Bounds and threading: vkcommon::BlockKeep.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vkcommon/block_keep.h"

inline constexpr size_t kMaxKeptBlocks = vkcommon::BlockKeep::kMaxBlocks;
inline constexpr size_t kMaxKeptBytes = vkcommon::BlockKeep::kMaxBytes;
inline constexpr size_t kMinKeptBytes = vkcommon::BlockKeep::kMinBytes;

// `size` zero bytes, from a kept block of exactly that size or freshly allocated; null when
// out of memory. Free it with GiveBackPixels and the same size.
uint8_t* TakeZeroedPixels(size_t size);
// Keeps `block` (of `size` bytes) for a later TakeZeroedPixels, or frees it. Null is ignored.
void GiveBackPixels(uint8_t* block, size_t size);
// Tests: how many blocks are kept now.
size_t KeptPixelBlocks();
