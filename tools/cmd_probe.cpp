// vkmult probe: whether the component can play each file, one line per file; exit 0 only
// when it accepts them all.
#include <cstdio>
#include <memory>
#include <stdexcept>

#include "commands.h"

namespace vkmult {

namespace {

// "accepted", or why not.
std::string Verdict(const std::string& path) {
  if (const std::string why = UnreadableReason(path); !why.empty()) {
    return "refused (" + why + ")";
  }
  vkErrorClear();
  int32_t code = 0;
  const int64_t status = iVk_mult_detect_file_format(path.c_str(), 0, &code);
  vkErrorClear();
  if (status != 0) return "refused (status " + std::to_string(status) + ")";
  return code ? "accepted" : "refused";
}

}  // namespace

Command AddProbeCommand(CLI::App& app) {
  auto paths = std::make_shared<std::vector<std::string>>();
  auto* sub = app.add_subcommand(
      "probe", "Tell for each file whether the component can play it (exit 0: all accepted)");
  sub->add_option("files", *paths, "media files")->required();
  return {sub,
          [paths](const CommandContext&) {
            int status = 0;
            for (const std::string& path : *paths) {
              const std::string verdict = Verdict(path);
              std::printf("%s: %s\n", path.c_str(), verdict.c_str());
              if (verdict != "accepted") status = 1;
            }
            return status;
          },
          true};
}

}  // namespace vkmult
