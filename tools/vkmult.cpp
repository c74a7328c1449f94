// vkmult: reads video files through the toolkit core and its MULTIMEDIA component, the way
// any application would.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "contact_sheet.h"
#include "mult_session.h"
#include "path_check.h"
#include "png_writer.h"
#include "progress.h"

namespace {

void ShowProgress(uint64_t done, uint64_t total) {
  vkmult::ShowProgress(done, total);
}

int Info(const vkmult::Plugin& plugin, const std::string& path) {
  const VkPluginInfo& info = plugin.Info();
  std::printf("component   %s %d.%d.%d (%s)\n  %s\n", info.name, info.major, info.minor,
              info.update, info.date, info.description);
  VkFilterInfo filter{};
  if (vkFilterFind(67, &filter) == 0)
    std::printf("format      %s, id %lld, patterns %s\n", filter.name,
                static_cast<long long>(filter.formatId), filter.patterns);
  if (path.empty()) return 0;
  vkmult::MultFile file(path);
  std::printf("file        %s\n", path.c_str());
  const bool hasVideo = file.HasVideo();
  const uint64_t frames = file.FrameCount();
  std::printf("video       %s\n", hasVideo ? "yes" : "no");
  std::printf("frames      %llu\n", static_cast<unsigned long long>(frames));
  std::printf("duration    %lld ms\n", static_cast<long long>(file.DurationMs()));
  std::printf("frame time  %lld (100 ns)\n", static_cast<long long>(file.FrameTime()));
  if (hasVideo && frames > 0) {
    int w = 0, h = 0;
    std::string rgb;
    file.Frame(0, &w, &h, &rgb);
    std::printf("frame size  %dx%d\n", w, h);
  }
  return 0;
}

int Frames(const vkmult::MultFile& file, const std::string& dir, uint64_t first, uint64_t count,
           uint64_t step) {
  std::filesystem::create_directories(dir);
  const uint64_t frames = file.FrameCount();
  if (first >= frames)
    throw std::runtime_error("the file has " + std::to_string(frames) + " frames");
  if (step == 0) step = 1;
  const uint64_t available = (frames - first + step - 1) / step;
  if (count == 0 || count > available) count = available;
  int w = 0, h = 0;
  std::string rgb;
  char name[32];
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t index = first + i * step;
    file.Frame(index, &w, &h, &rgb);
    std::snprintf(name, sizeof name, "/frame%06llu.png", static_cast<unsigned long long>(index));
    vkmult::WritePng(dir + name, w, h, rgb);
    ShowProgress(i + 1, count);
  }
  std::printf("%llu frames written to %s\n", static_cast<unsigned long long>(count), dir.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Reads video files as frames through the toolkit core."};
  app.require_subcommand(1);
  std::string component = vkmult::DefaultComponentPath();
  app.add_option("--component", component, "the MULTIMEDIA component library");
  bool verbose = false;
  app.add_flag("--verbose", verbose, "say why a file is refused or a frame given up");

  std::string path, out;
  uint64_t index = 0, first = 0, count = 0, step = 1;
  vkmult::SheetLayout layout;

  auto* info = app.add_subcommand("info", "component, format and file information");
  info->add_option("file", path, "a media file");
  auto* frame = app.add_subcommand("frame", "one frame as PNG");
  frame->add_option("file", path)->required();
  frame->add_option("index", index, "frame index, from 0")->required();
  frame->add_option("out", out, "PNG file")->required();
  auto* frames = app.add_subcommand("frames", "a run of frames as PNG files");
  frames->add_option("file", path)->required();
  frames->add_option("dir", out, "output folder")->required();
  frames->add_option("--first", first, "first frame index");
  frames->add_option("--count", count, "number of frames (0: to the end)");
  frames->add_option("--step", step, "distance between frames");
  auto* sheet = app.add_subcommand("sheet", "contact sheet of evenly spaced frames as PNG");
  sheet->add_option("file", path)->required();
  sheet->add_option("out", out)->required();
  sheet->add_option("--columns", layout.columns);
  sheet->add_option("--count", layout.count);
  sheet->add_option("--thumb-width", layout.thumbWidth);
  auto* probe = app.add_subcommand("probe", "whether the component can play a file (exit 0)");
  probe->add_option("file", path)->required();

  CLI11_PARSE(app, argc, argv);
  if (verbose) vkmult::EnableVerboseLog();
  try {
    vkmult::Plugin plugin(component);
    if (*info) return Info(plugin, path);
    if (*probe) {
      int32_t code = 0;
      const bool accepted = iVk_mult_detect_file_format(path.c_str(), 0, &code) == 0 && code;
      const std::string problem = accepted ? "" : vkmult::PlainPathProblem(path);
      std::printf("%s: %s%s\n", path.c_str(), accepted ? "accepted" : "refused",
                  problem.empty() ? "" : (" (" + problem + ")").c_str());
      return accepted ? 0 : 1;
    }
    vkmult::MultFile file(path);
    if (*frame) {
      int w = 0, h = 0;
      std::string rgb;
      file.Frame(index, &w, &h, &rgb);
      vkmult::WritePng(out, w, h, rgb);
      std::printf("frame %llu (%dx%d) written to %s\n", static_cast<unsigned long long>(index), w,
                  h, out.c_str());
      return 0;
    }
    if (*frames) return Frames(file, out, first, count, step);
    if (*sheet) {
      int w = 0, h = 0;
      std::string rgb;
      vkmult::MakeContactSheet(file, layout, &w, &h, &rgb, ShowProgress);
      vkmult::WritePng(out, w, h, rgb);
      std::printf("contact sheet (%dx%d) written to %s\n", w, h, out.c_str());
      return 0;
    }
  } catch (const std::exception& e) {
    if (const std::string problem = path.empty() ? "" : vkmult::PlainPathProblem(path);
        !problem.empty() && !verbose) {
      std::fprintf(stderr, "vkmult: cannot open %s: %s\n", path.c_str(), problem.c_str());
      return 2;
    }
    std::fprintf(stderr, "vkmult: %s", e.what());
    if (*e.what() && e.what()[std::strlen(e.what()) - 1] != '\n') std::fputc('\n', stderr);
    return 2;
  }
  return 0;
}
