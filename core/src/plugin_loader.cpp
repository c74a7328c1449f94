// Plug-in loading: the system loader, the four exports, and the calls into them.
#include <string>

#include "dynamic_library.h"
#include "error_stack.h"
#include "find_or_fail.h"
#include "plugin_symbols.h"
#include "vkcore/vkcore.h"

namespace {

constexpr const char* kUnit = "vkcore/plugin_loader";

// Owns the loader's reference; closing it is the last thing that happens to a plug-in.
struct Plugin {
  void* library = nullptr;
  VkPluginAttachFn attach = nullptr;
  VkPluginInfoGetFn infoGet = nullptr;
  VkPluginInitFn init = nullptr;
  VkPluginDoneFn done = nullptr;
  ~Plugin() {
    if (library) CloseDynamicLibrary(library);
  }
};

HandleTable<Plugin>& Plugins() {
  static HandleTable<Plugin> table(HandleKind::kPlugin);
  return table;
}

template <class Fn>
Fn Export(void* library, const char* name) {
  return reinterpret_cast<Fn>(DynamicLibrarySymbol(library, name));
}

// A plug-in that throws out of an entry point fails that call; nothing escapes the core.
template <class Call>
int64_t CallPlugin(Call&& call) {
  try {
    return call();
  } catch (...) {
    return CoreFail(kUnit, __LINE__, VK_ERR_PLUGIN, "plug-in entry point threw");
  }
}

std::shared_ptr<Plugin> FindPlugin(VkPluginHandle handle, int64_t line) {
  return FindOrFail(Plugins(), handle, kUnit, line, "invalid plug-in handle");
}

}  // namespace

VKCORE_API int64_t vkCorePluginOpen(const char* path, VkPluginHandle* handle) {
  if (!path || !handle) return CoreFail(kUnit, __LINE__, VK_ERR_NULL_ARGUMENT, "no path");
  *handle = 0;
  try {
    auto plugin = std::make_shared<Plugin>();
    std::string why;
    plugin->library = OpenDynamicLibrary(path, &why);
    if (!plugin->library) return CoreFail(kUnit, __LINE__, VK_ERR_PLUGIN, why.c_str());
    plugin->attach = Export<VkPluginAttachFn>(plugin->library, "CPb_MULT_attach");
    plugin->infoGet = Export<VkPluginInfoGetFn>(plugin->library, "CPb_MULT_info_get");
    plugin->init = Export<VkPluginInitFn>(plugin->library, "CPb_MULT_init");
    plugin->done = Export<VkPluginDoneFn>(plugin->library, "CPb_MULT_done");
    if (!plugin->attach || !plugin->infoGet || !plugin->init || !plugin->done) {
      return CoreFail(kUnit, __LINE__, VK_ERR_PLUGIN, "plug-in lacks one of its four exports");
    }
    *handle = Plugins().Insert(std::move(plugin));
  } catch (...) {
    return CoreFail(kUnit, __LINE__, VK_ERR_OUT_OF_MEMORY, "plug-in not registered");
  }
  return VK_OK;
}

VKCORE_API int64_t vkCorePluginInfo(VkPluginHandle handle, VkPluginInfo* info) {
  auto plugin = FindPlugin(handle, __LINE__);
  if (!plugin) return VK_ERR_INVALID_HANDLE;
  if (!info) return CoreFail(kUnit, __LINE__, VK_ERR_NULL_ARGUMENT, "no info pointer");
  *info = {};
  return CallPlugin([&] {
    return plugin->infoGet(&info->name, &info->major, &info->minor, &info->update, &info->date,
                           &info->description);
  });
}

VKCORE_API int64_t vkCorePluginAttach(VkPluginHandle handle) {
  auto plugin = FindPlugin(handle, __LINE__);
  if (!plugin) return VK_ERR_INVALID_HANDLE;
  return CallPlugin([&] { return plugin->attach(); });
}

VKCORE_API int64_t vkCorePluginInit(VkPluginHandle handle) {
  auto plugin = FindPlugin(handle, __LINE__);
  if (!plugin) return VK_ERR_INVALID_HANDLE;
  return CallPlugin([&] { return plugin->init(&vkCoreLookup); });
}

VKCORE_API int64_t vkCorePluginDone(VkPluginHandle handle) {
  auto plugin = FindPlugin(handle, __LINE__);
  if (!plugin) return VK_ERR_INVALID_HANDLE;
  return CallPlugin([&] { return plugin->done(); });
}

VKCORE_API int64_t vkCorePluginClose(VkPluginHandle handle) {
  // The library is closed when the last share goes: a call still inside the plug-in keeps it
  // loaded.
  if (!Plugins().Remove(handle)) {
    return CoreFail(kUnit, __LINE__, VK_ERR_INVALID_HANDLE, "invalid plug-in handle");
  }
  return VK_OK;
}

VKCORE_API int64_t vkCorePluginLoad(const char* path, VkPluginHandle* handle) {
  if (int64_t status = vkCorePluginOpen(path, handle)) return status;
  int64_t status = vkCorePluginAttach(*handle);
  if (status == VK_OK) {
    status = vkCorePluginInit(*handle);
    if (status != VK_OK) vkCorePluginDone(*handle);  // init may have registered something
  }
  if (status != VK_OK) {
    vkCorePluginClose(*handle);
    *handle = 0;
  }
  return status;
}

VKCORE_API int64_t vkCorePluginUnload(VkPluginHandle handle) {
  if (int64_t status = vkCorePluginDone(handle)) {
    // Done failed, but unloading was asked for: close anyway and report done's status.
    vkCorePluginClose(handle);
    return status;
  }
  return vkCorePluginClose(handle);
}

bool WithPluginSymbol(const char* name, const std::function<void(void*)>& use) {
  // Each share keeps its library loaded until `use` returns.
  for (const auto& [handle, plugin] : Plugins().Snapshot()) {
    if (void* symbol = DynamicLibrarySymbol(plugin->library, name)) {
      use(symbol);
      return true;
    }
  }
  return false;
}
