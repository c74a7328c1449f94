// What vkmult can tell about a path by itself, before and beside the component's records.
#pragma once

#include <string>

namespace vkmult {

// The plain reason why `path` cannot be read as a media file, one a person can act on:
// "no such file", "a dangling symbolic link", "a directory", "not a regular file", "no
// permission to read it". Empty when it is a readable regular file (after symbolic links).
std::string PlainPathProblem(const std::string& path);

}  // namespace vkmult
