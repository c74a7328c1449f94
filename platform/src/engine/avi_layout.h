// Where an AVI file keeps its stream data: the byte ranges of its 'movi' lists (one per RIFF
// chunk; OpenDML files have several). A chunk outside them is not stream data, whatever its
// header says: when the index cannot be used the demuxer scans the file for chunk headers,
// and the entries of the index itself ('00dc' + flags) read as 16-byte video chunks.
//
// Threading: a free function with no shared state.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vkp::engine {

// [begin, end) of every data list, in file order; empty when the layout cannot be trusted (not
// RIFF, a data list whose stated size does not end on a chunk header or the end of the file),
// in which case nothing should be filtered by it. A list cut short by the end of the file ends
// there.
std::vector<std::pair<int64_t, int64_t>> AviDataRanges(const std::string& path);

}  // namespace vkp::engine
