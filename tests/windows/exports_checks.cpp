// The library as Windows sees it: exactly four exports, the component's identity through the
// core, a plug-in that is not there, and a second load after an unload.
#include <windows.h>

#include <algorithm>
#include <cstring>

#include "session.h"
#include "wintest.h"

namespace wintest {
namespace {

// Names in the export directory of a loaded module.
std::vector<std::string> ExportedNames(HMODULE module, DWORD* functions) {
  // A module handle is the address the image is mapped at, so the header's relative addresses
  // become pointers by adding them to base.
  auto* base = reinterpret_cast<const BYTE*>(module);
  auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& entry =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  *functions = 0;
  // A zero address means the module has no export directory; the caller then gets no names and a
  // count of 0.
  if (entry.VirtualAddress == 0) return {};
  auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + entry.VirtualAddress);
  *functions = exports->NumberOfFunctions;
  // The name table holds 32-bit offsets from base, each leading to a zero-terminated string.
  auto* names = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
  std::vector<std::string> result;
  for (DWORD i = 0; i < exports->NumberOfNames; ++i)
    result.emplace_back(reinterpret_cast<const char*>(base + names[i]));
  // The caller compares whole vectors, so the order must match its alphabetical list.
  std::sort(result.begin(), result.end());
  return result;
}

bool ExportsExactlyTheFourEntryPoints() {
  ComponentSession session;
  if (!session.loaded()) return false;
  // This lookup takes no reference of its own, so the module pointer is good only while session
  // keeps the component loaded.
  HMODULE module = GetModuleHandleA(ComponentSession::ComponentPath().c_str());
  if (!module) return Fail("the loaded component has no module handle");
  DWORD functions = 0;
  const std::vector<std::string> names = ExportedNames(module, &functions);
  const std::vector<std::string> expected = {"CPb_MULT_attach", "CPb_MULT_done",
                                             "CPb_MULT_info_get", "CPb_MULT_init"};
  // The names alone would miss a function exported by ordinal only: four names with five functions
  // fails here on the count.
  if (names != expected || functions != 4) {
    std::string got;
    for (const auto& name : names) got += " " + name;
    return Fail(Say(functions, " exported functions, named:", got));
  }

  VkPluginInfo info{};
  if (vkCorePluginInfo(session.plugin(), &info) != 0) return Fail("info_get failed");
  if (std::strcmp(info.name, "MULTIMEDIA") != 0 || info.major != 20 || info.minor != 4 ||
      info.update != 0 ||
      std::strcmp(info.description, "Veltrane Korvane20 MULTIMEDIA component") != 0)
    return Fail(Say("identity ", info.name, " ", info.major, ".", info.minor, ".", info.update, " ",
                    info.description));
  // The compiler's date stamp: "Mmm dd yyyy".
  if (!info.date || std::strlen(info.date) != 11 || info.date[3] != ' ' || info.date[6] != ' ')
    return Fail(Say("build date '", info.date ? info.date : "(null)", "'"));
  return true;
}

bool AMissingPluginIsAnErrorStatus() {
  VkPluginHandle plugin = 0;
  const std::string path = ProgramDir() + "\\no_such_component.dll";
  // The handle starts at 0, so the check below also catches a loader that reports failure but
  // still writes a handle.
  const int64_t status = vkCorePluginLoad(path.c_str(), &plugin);
  if (status != VK_ERR_PLUGIN || plugin != 0)
    return Fail(Say("loading a missing DLL: status ", status, ", handle ", plugin));
  // The failed load must leave exactly one record, which is then cleared so that the case ends
  // with an empty list.
  if (vkErrorCount() != 1) return Fail(Say(vkErrorCount(), " error records, expected 1"));
  vkErrorClear();
  return true;
}

// Done uninitialises COM on the thread that init initialised it on; a second init there must
// find a working COM again.
bool LoadsAgainAfterAnUnload() {
  // Round 0 ends by unloading the component in the session's destructor, so round 1 is the load
  // after an unload.
  for (int round = 0; round < 2; ++round) {
    ComponentSession session;
    if (!session.loaded()) return false;
    // Declared after session and therefore destroyed before it: the multimedia handle is closed
    // while the component is still loaded.
    MultFile file;
    if (file.Open(MediaPath("mjpeg_pcm16.avi")) != 0)
      return Fail(Say("round ", round, ": the file does not open"));
    VkImageHandle image = 0;
    if (iVk_mult_frame_image_get(file.handle(), 3, &image) != 0)
      return Fail(Say("round ", round, ": no frame 3"));
  }
  return true;
}

}  // namespace

void AddExportCases(std::vector<Case>& cases) {
  // The program's run command compares these names exactly, and its list command prints them in
  // the order they are added.
  cases.push_back({"exports.exactly_four_and_identity", ExportsExactlyTheFourEntryPoints});
  cases.push_back({"exports.missing_plugin_is_an_error", AMissingPluginIsAnErrorStatus});
  cases.push_back({"exports.loads_again_after_unload", LoadsAgainAfterAnUnload});
}

}  // namespace wintest
