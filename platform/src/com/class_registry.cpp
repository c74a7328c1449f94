// The class registry behind CoCreateInstance. Classes of this library register themselves
// from static initialisers of other translation units, so the registry is built on first
// use (function-local static) and never destroyed (they may unregister during exit).
// Thread-safe; factories run outside the registry lock so that they may create objects too.
#include <mutex>
#include <vector>

#include "vkplatform/com.h"
#include "vkplatform/fault.h"

namespace {

struct ClassEntry {
  CLSID clsid;
  VkClassFactoryFn factory;
};

struct ClassRegistry {
  std::mutex mutex;
  std::vector<ClassEntry> classes;  // a handful of entries: a linear search is enough

  ClassEntry* Find(REFCLSID clsid) {
    for (auto& entry : classes)
      if (IsEqualCLSID(entry.clsid, clsid)) return &entry;
    return nullptr;
  }
};

ClassRegistry& Registry() {
  static ClassRegistry& registry = *new ClassRegistry;
  return registry;
}

VkClassFactoryFn FactoryFor(REFCLSID clsid) {
  ClassRegistry& registry = Registry();
  std::lock_guard lock(registry.mutex);
  const ClassEntry* entry = registry.Find(clsid);
  return entry ? entry->factory : nullptr;
}

}  // namespace

// Registering a class again replaces its factory and answers S_FALSE.
HRESULT VkRegisterClass(REFCLSID clsid, VkClassFactoryFn factory) {
  if (!factory) return E_POINTER;
  ClassRegistry& registry = Registry();
  std::lock_guard lock(registry.mutex);
  if (ClassEntry* entry = registry.Find(clsid)) {
    entry->factory = factory;
    return S_FALSE;
  }
  registry.classes.push_back({clsid, factory});
  return S_OK;
}

HRESULT VkUnregisterClass(REFCLSID clsid) {
  ClassRegistry& registry = Registry();
  std::lock_guard lock(registry.mutex);
  const auto removed = std::erase_if(registry.classes, [&clsid](const ClassEntry& entry) {
    return IsEqualCLSID(entry.clsid, clsid);
  });
  return removed ? S_OK : REGDB_E_CLASSNOTREG;
}

HRESULT WINAPI CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID riid,
                                LPVOID* object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (const HRESULT hr = VkFaultCheck("CoCreateInstance", &clsid); hr != S_OK) return hr;
  if (VkComInitCount() == 0) return CO_E_NOTINITIALIZED;
  if (outer) return CLASS_E_NOAGGREGATION;
  // Every class here is an in-process server; a context without it finds none.
  if (!(context & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
  const VkClassFactoryFn factory = FactoryFor(clsid);
  if (!factory) return REGDB_E_CLASSNOTREG;
  const HRESULT hr = factory(riid, object);
  if (FAILED(hr)) *object = nullptr;
  return hr;
}
