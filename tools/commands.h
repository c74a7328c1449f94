// The commands of vkmult. Each Add*Command declares its subcommand, options and --help text
// on the application and returns how to run it once parsed; main() loads the component,
// runs the chosen command and turns any exception into a one-line message and status 1.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <string>
#include <vector>

#include "mult_session.h"

namespace vkmult {

// Options every command shares, given before the command's name.
struct GlobalOptions {
  std::string component;  // --component: the MULTIMEDIA component library
  bool verbose = false;   // --verbose: the platform's reasons and every error record
};

// What a running command gets: the options and the component, loaded and initialised.
struct CommandContext {
  const GlobalOptions& options;
  const Plugin& plugin;
};

struct Command {
  CLI::App* subcommand = nullptr;
  std::function<int(const CommandContext&)> run;  // exit status; throws on failure
  bool fewFrames = false;  // decodes a frame or two of each file (UseFewDecoderThreads)
};

Command AddInfoCommand(CLI::App& app);
Command AddPageCommand(CLI::App& app);
Command AddFrameCommand(CLI::App& app);
Command AddFramesCommand(CLI::App& app);
Command AddSheetCommand(CLI::App& app);
Command AddProbeCommand(CLI::App& app);
Command AddAudioCommand(CLI::App& app);
Command AddIndexCommand(CLI::App& app);

// Why `path` cannot be read as an input file (PlainPathProblem: "no such file", "a
// directory", "no permission to read it", ...), or "" when it can.
std::string UnreadableReason(const std::string& path);
// Throws std::runtime_error "cannot open PATH: <reason>" unless `path` names a readable regular
// file, so a missing or unreadable input gets a plain message before the core is asked anything.
void RequireReadableFile(const std::string& path);

// The MULTIMEDIA format's id in the core's filter registry.
inline constexpr int64_t kMultimediaFormatId = 67;

}  // namespace vkmult
