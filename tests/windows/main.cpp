// The Windows test program.
//   vkwintest list                 the case names, one per line
//   vkwintest run CASE MEDIA_DIR   runs one case; exit code 0 when it passed
#include <cstdio>
#include <cstring>

#include "wintest.h"

int main(int argc, char** argv) {
  std::vector<wintest::Case> cases;
  wintest::AddExportCases(cases);
  wintest::AddProbeCases(cases);
  wintest::AddVideoCases(cases);
  wintest::AddAudioCases(cases);
  wintest::AddPageCases(cases);

  if (argc == 2 && std::strcmp(argv[1], "list") == 0) {
    for (const auto& c : cases) std::printf("%s\n", c.name.c_str());
    return 0;
  }
  if (argc == 4 && std::strcmp(argv[1], "run") == 0) {
    wintest::SetMediaDir(argv[3]);
    for (const auto& c : cases) {
      if (c.name != argv[2]) continue;
      const bool passed = c.run();
      std::fflush(stdout);
      std::fflush(stderr);
      return passed ? 0 : 1;
    }
    std::fprintf(stderr, "no case named %s\n", argv[2]);
    return 2;
  }
  std::fprintf(stderr, "usage: vkwintest list | vkwintest run CASE MEDIA_DIR\n");
  return 2;
}
