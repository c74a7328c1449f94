// vkmult: reads video files through the toolkit core and its MULTIMEDIA component, the way
// any application would. Exit status: 0 on success, 1 when a command fails (one line on
// stderr saying why), 2 for a command line it cannot parse.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "commands.h"
#include "platform_switches.h"

namespace {

// The first line of a failure: what went wrong. The lines after it list the core's error
// records, for a more detailed report.
std::string FirstLine(const char* what) {
  const std::string text = what;
  return text.substr(0, text.find('\n'));
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Reads video files as frames and pages through the toolkit core.", "vkmult"};
  app.require_subcommand(1);
  vkmult::GlobalOptions options;
  options.component = vkmult::DefaultComponentPath();
  app.add_option("--component", options.component,
                 "the MULTIMEDIA component library (default: VK_COMPONENT, then beside the "
                 "program, then the installed one)");
  app.add_flag("--verbose", options.verbose,
               "say why a file is refused or a frame given up (the platform's log, and every "
               "error record of a failure)");

  const std::vector<vkmult::Command> commands = {
      vkmult::AddInfoCommand(app),   vkmult::AddPageCommand(app),  vkmult::AddFrameCommand(app),
      vkmult::AddFramesCommand(app), vkmult::AddSheetCommand(app), vkmult::AddProbeCommand(app),
      vkmult::AddAudioCommand(app),  vkmult::AddIndexCommand(app),
  };

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& help) {
    return app.exit(help);
  } catch (const CLI::CallForAllHelp& help) {
    return app.exit(help);
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "vkmult: %s (see --help)\n", e.what());
    return 2;
  }

  // The platform reads its switches when it is loaded, with the component.
  if (options.verbose) vkmult::EnableVerboseLog();
  for (const vkmult::Command& command : commands)
    if (command.subcommand->parsed() && command.fewFrames) vkmult::UseFewDecoderThreads();
  try {
    const vkmult::Plugin plugin(options.component);
    const vkmult::CommandContext context{options, plugin};
    for (const vkmult::Command& command : commands) {
      if (command.subcommand->parsed()) return command.run(context);
    }
  } catch (const std::exception& e) {
    const std::string what = options.verbose ? e.what() : FirstLine(e.what());
    std::fprintf(stderr, "vkmult: %s\n", what.c_str());
    return 1;
  }
  return 0;
}
