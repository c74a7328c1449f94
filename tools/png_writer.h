// Writes top-down RGB24 pixels as a PNG file (libpng).
#pragma once

#include <string>

namespace vkmult {

// Throws std::runtime_error when the file cannot be written.
void WritePng(const std::string& path, int width, int height, const std::string& rgb);

}  // namespace vkmult
