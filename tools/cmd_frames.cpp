// vkmult frame, frames and sheet: frames by index through the core's multimedia API, written
// as PNG files or as one contact sheet.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "commands.h"
#include "contact_sheet.h"
#include "png_write_queue.h"
#include "png_writer.h"
#include "progress.h"

namespace vkmult {
namespace {

// Implements three subcommands that turn frames of a video into PNG output: one frame, a stepped
// run of frames, or a contact sheet. Each registration function binds command-line arguments to a
// shared options struct and returns an action that passes the filled struct to its runner. The
// runners check the path before opening the file, and the two that take frame indices also check
// the starting index against the frame count before fetching pixels.
struct FrameOptions {
  std::string path;
  uint64_t index = 0;
  std::string out;
};

struct FramesOptions {
  std::string path;
  std::string dir;
  uint64_t first = 0, count = 0, step = 1;
};

struct SheetOptions {
  std::string path;
  std::string out;
  SheetLayout layout;
};

// Has the two-argument form that MakeContactSheet takes as its progress callback, leaving
// ShowProgress's unit at its default.
void ShowFrameProgress(uint64_t done, uint64_t total) {
  ShowProgress(done, total);
}

// Throws unless the file has frame `index`; returns the frame count.
uint64_t RequireFrame(const MultFile& file, const std::string& path, uint64_t index) {
  const uint64_t frames = file.FrameCount();
  // Valid indices end at frames - 1, so a file with no frames refuses even index 0.
  if (index >= frames)
    throw std::runtime_error("frame " + std::to_string(index) + " out of range: " + path + " has " +
                             std::to_string(frames) + " frames (from 0)");
  return frames;
}

int RunFrame(const FrameOptions& o) {
  RequireReadableFile(o.path);
  MultFile file(o.path);
  RequireFrame(file, o.path, o.index);
  int w = 0, h = 0;
  std::string rgb;
  file.Frame(o.index, &w, &h, &rgb);
  WritePng(o.out, w, h, rgb);
  std::printf("frame %llu (%dx%d) written to %s\n", static_cast<unsigned long long>(o.index), w, h,
              o.out.c_str());
  return 0;
}

int RunFrames(const FramesOptions& o) {
  RequireReadableFile(o.path);
  MultFile file(o.path);
  std::error_code made;
  // With an error_code this call reports failure through `made` instead of throwing; a folder that
  // already exists is no error.
  std::filesystem::create_directories(o.dir, made);
  if (made) throw std::runtime_error("cannot make " + o.dir + ": " + made.message());
  // This check also ensures that first < frames, so the unsigned subtraction below cannot wrap.
  const uint64_t frames = RequireFrame(file, o.path, o.first);
  // A step of 0 is taken as 1, which keeps the division below valid.
  const uint64_t step = o.step == 0 ? 1 : o.step;
  // Rounds up so that the first frame counts too: 10 frames, first 1, step 4 gives (9 + 3) / 4 =
  // 3, namely frames 1, 5 and 9.
  const uint64_t available = (frames - o.first + step - 1) / step;
  // A count of 0 or one beyond the end means every frame the step can reach.
  const uint64_t count = o.count == 0 || o.count > available ? available : o.count;
  int w = 0, h = 0;
  // Large enough for any 64-bit index: 6 characters, up to 20 digits, 4 for the extension and the
  // terminator make 31.
  char name[32];
  PngWriteQueue writer(PngWriteQueue::DefaultWriters());
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t index = o.first + i * step;
    // Declared inside the loop because the buffer is moved into the queue below; each frame starts
    // with a fresh string.
    std::string rgb;
    file.Frame(index, &w, &h, &rgb);
    std::snprintf(name, sizeof name, "/frame%06llu.png", static_cast<unsigned long long>(index));
    writer.Write(o.dir + name, w, h, std::move(rgb));
    // Counts frames handed to the queue, which is not the same as files finished.
    ShowFrameProgress(i + 1, count);
  }
  // Comes before the summary line, so an exception thrown here keeps that line from being printed.
  writer.Finish();
  std::printf("%llu frames written to %s\n", static_cast<unsigned long long>(count), o.dir.c_str());
  return 0;
}

int RunSheet(const SheetOptions& o) {
  RequireReadableFile(o.path);
  MultFile file(o.path);
  int w = 0, h = 0;
  std::string rgb;
  MakeContactSheet(file, o.layout, &w, &h, &rgb, ShowFrameProgress);
  WritePng(o.out, w, h, rgb);
  std::printf("contact sheet (%dx%d) written to %s\n", w, h, o.out.c_str());
  return 0;
}

}  // namespace

Command AddFrameCommand(CLI::App& app) {
  auto o = std::make_shared<FrameOptions>();
  auto* sub = app.add_subcommand("frame", "Write frame N (from 0) as PNG");
  sub->add_option("file", o->path, "a video file")->required();
  sub->add_option("index", o->index, "frame index, from 0")->required();
  sub->add_option("out", o->out, "PNG file to write")->required();
  return {sub, [o](const CommandContext&) { return RunFrame(*o); }, true};
}

Command AddFramesCommand(CLI::App& app) {
  auto o = std::make_shared<FramesOptions>();
  auto* sub = app.add_subcommand(
      "frames", "Write a run of frames as DIR/frameNNNNNN.png (progress on a terminal)");
  sub->add_option("file", o->path, "a video file")->required();
  sub->add_option("dir", o->dir, "output folder (made if missing)")->required();
  sub->add_option("--first", o->first, "first frame index (default 0)");
  sub->add_option("--count", o->count, "number of frames (default 0: to the end)");
  sub->add_option("--step", o->step, "distance between frames (default 1)");
  return {sub, [o](const CommandContext&) { return RunFrames(*o); }};
}

Command AddSheetCommand(CLI::App& app) {
  auto o = std::make_shared<SheetOptions>();
  auto* sub = app.add_subcommand(
      "sheet", "Write a contact sheet of evenly spaced frames as PNG (progress on a terminal)");
  sub->add_option("file", o->path, "a video file")->required();
  sub->add_option("out", o->out, "PNG file to write")->required();
  // The defaults in these help texts are plain text; the real ones are the initial values of
  // SheetLayout, so both must change together.
  sub->add_option("--columns", o->layout.columns, "thumbnails per row (default 5)");
  sub->add_option("--count", o->layout.count, "thumbnails (default 20)");
  sub->add_option("--thumb-width", o->layout.thumbWidth, "thumbnail width in pixels (default 160)");
  return {sub, [o](const CommandContext&) { return RunSheet(*o); }};
}

}  // namespace vkmult
