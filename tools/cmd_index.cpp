// vkmult index: opens each file for frame-exact reading once, so that the media platform
// numbers its frames now and keeps what it can for later opens (files whose container holds
// no complete index are read whole once; the platform keeps the result in its index cache
// folder). One line per file, a progress bar over the files; exit 1 when any file failed.
#include <cstdio>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

#include "commands.h"
#include "progress.h"

namespace vkmult {

Command AddIndexCommand(CLI::App& app) {
  auto paths = std::make_shared<std::vector<std::string>>();
  auto* sub = app.add_subcommand(
      "index", "Number the frames of each file ahead of time, so that later opens are quick");
  sub->add_option("files", *paths, "media files")->required();
  return {sub, [paths](const CommandContext&) {
            int status = 0;
            uint64_t done = 0;
            for (const std::string& path : *paths) {
              try {
                RequireReadableFile(path);
                MultFile file(path);
                if (file.HasVideo())
                  std::printf("%s: %llu frames indexed\n", path.c_str(),
                              static_cast<unsigned long long>(file.FrameCount()));
                else
                  std::printf("%s: no video, nothing to index\n", path.c_str());
              } catch (const std::exception& e) {
                // The message may already name the file.
                const std::string what = e.what();
                if (what.find(path) != std::string::npos)
                  std::fprintf(stderr, "vkmult index: %s\n", what.c_str());
                else
                  std::fprintf(stderr, "vkmult index: %s: %s\n", path.c_str(), what.c_str());
                status = 1;
              }
              std::fflush(stdout);
              ShowProgress(++done, paths->size(), "files");
            }
            return status;
          }};
}

}  // namespace vkmult
