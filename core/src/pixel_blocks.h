// Pixel memory of images, kept for the next image of the same size. A reader of pages or
// frames frees a picture-sized image and makes another of the same size straight after (every
// page read does, twice: the frame image and the page), and memory that large comes from the
// system and goes back to it on every free, so each image faulted all its pages in again: at
// 720p that was a thousand and more page faults per page read. A freed block is kept instead
// and handed out again as the pixels of a new image of that size (which zeroes what it does not
// overwrite, see Image).
//
// Bounds and threading: vkcommon::BlockKeep.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vkcommon/block_keep.h"

inline constexpr size_t kMaxKeptBlocks = vkcommon::BlockKeep::kMaxBlocks;
inline constexpr size_t kMaxKeptBytes = vkcommon::BlockKeep::kMaxBytes;
inline constexpr size_t kMinKeptBytes = vkcommon::BlockKeep::kMinBytes;

// `size` bytes: a kept block of exactly that size, with its old bytes (*zeroed false), or
// freshly allocated zero bytes (*zeroed true); null when out of memory. Free it with
// GiveBackPixels and the same size.
uint8_t* TakePixels(size_t size, bool* zeroed);
// Keeps `block` (of `size` bytes) for a later TakePixels, or frees it. Null is ignored.
void GiveBackPixels(uint8_t* block, size_t size);
// Tests: how many blocks are kept now.
size_t KeptPixelBlocks();
