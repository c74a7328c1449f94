// The platform's log: one line per event worth telling a person about (a refused open, a
// request given up, FFmpeg's own complaints). Lines go to standard error only when VK_LOG is
// set (to anything but "0"); otherwise they are dropped, and FFmpeg never writes to the host's
// standard error by itself.
//
// Threading: any thread; lines from different threads do not interleave.
#pragma once

#include <functional>
#include <string>

namespace vkp::engine {

// Routes FFmpeg's messages into the log (once per process; every engine open calls it).
void InstallFfmpegLog();

// Writes "vkplatform: <line>" when the log is on.
void LogLine(const std::string& line);

// Tests: receive every line (whether or not VK_LOG is set) instead of standard error; an
// empty function restores the default. FFmpeg's messages are passed only when VK_LOG is set.
void SetLogReceiverForTesting(std::function<void(const std::string&)> receiver);

}  // namespace vkp::engine
