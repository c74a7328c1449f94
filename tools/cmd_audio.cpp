// vkmult audio: the sound track (or a piece of it) as a WAV file.
#include <memory>

#include "audio_command.h"
#include "commands.h"

namespace vkmult {
namespace {

// Registers the audio subcommand and binds its arguments to a shared options struct, which parsing
// fills before the returned action reads it. The action checks the file, opens it and returns what
// WriteAudio returns.
struct AudioOptions {
  std::string path;
  std::string out;
  int64_t startMs = 0;
  int64_t durationMs = 0;
};

}  // namespace

Command AddAudioCommand(CLI::App& app) {
  // The action captures this pointer by value, so the storage CLI11 writes into outlives this
  // function.
  auto o = std::make_shared<AudioOptions>();
  auto* sub = app.add_subcommand("audio", "Write the sound track (or a piece of it) as WAV");
  sub->add_option("file", o->path, "a media file with sound")->required();
  sub->add_option("out", o->out, "WAV file to write")->required();
  sub->add_option("--start-ms", o->startMs, "where to start, in milliseconds")
      ->check(CLI::NonNegativeNumber);
  sub->add_option("--duration-ms", o->durationMs, "how much to write, in ms (0: to the end)")
      ->check(CLI::NonNegativeNumber);
  return {sub, [o](const CommandContext&) {
            RequireReadableFile(o->path);
            const MultFile file(o->path);
            return WriteAudio(file, o->path, o->out, o->startMs, o->durationMs);
          }};
}

}  // namespace vkmult
