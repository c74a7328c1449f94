// Writes top-down RGB24 pixels as a PNG file, through the core's PNG writer.
#pragma once

#include <string>

namespace vkmult {

// Throws std::runtime_error naming the path and why when the file cannot be written in full
// (no space left, read-only file system, a path component that is not a directory, ...).
// Every write and the close are checked; a regular file left incomplete is removed, so no
// partial PNG stays behind. Other targets (a device, a pipe) are written as they are.
void WritePng(const std::string& path, int width, int height, const std::string& rgb);

}  // namespace vkmult
