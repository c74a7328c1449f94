// Large sample buffers, kept for the next buffer of the same size. Every graph makes its own
// picture-sized buffers and frees them when it goes, and memory that large comes from the
// system and goes back to it on every free: each page read (which opens a graph, delivers one
// frame and closes it) faulted a picture's worth of pages in again before converting into
// them. A freed block is kept instead and handed out again as it is (sample buffers are
// written before they are read).
//
// Bounds and threading: vkcommon::BlockKeep.
#pragma once

#include <cstddef>

#include "vkcommon/block_keep.h"

namespace vkp::engine {

inline constexpr size_t kMaxKeptBlocks = vkcommon::BlockKeep::kMaxBlocks;
inline constexpr size_t kMaxKeptBytes = vkcommon::BlockKeep::kMaxBytes;
inline constexpr size_t kMinKeptBytes = vkcommon::BlockKeep::kMinBytes;

// `size` bytes (not initialised), from a kept block of exactly that size or from operator
// new (which throws std::bad_alloc). Give it back with GiveBackBlock and the same size.
void* TakeBlock(size_t size);
// Keeps `block` (of `size` bytes) for a later TakeBlock, or frees it.
void GiveBackBlock(void* block, size_t size) noexcept;

}  // namespace vkp::engine
