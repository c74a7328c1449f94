// The component shell: its four exports, the component state record and the component lock.
#pragma once

#include <cstdint>

#include "vkcore/plugin.h"
#include "vkcore/types.h"

// The only symbols the library exports; everything else stays hidden.
#if defined(_WIN32)
#define MULT_EXPORT extern "C" __declspec(dllexport)
#else
#define MULT_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// Called by the core, never concurrently with each other or with any other call into the
// component. All return 0 on success.
MULT_EXPORT int64_t CPb_MULT_attach();
// Each non-null out-pointer receives a static text or number owned by the component.
MULT_EXPORT int64_t CPb_MULT_info_get(const char** name, int32_t* major, int32_t* minor,
                                      int32_t* update, const char** date, const char** description);
// Binds the core function table, registers the format filter, creates the state record and
// its lock, starts the multimedia source. Returns 0, the first failing core status, or -1000
// when the state record or its lock cannot be made (the filter then stays registered).
MULT_EXPORT int64_t CPb_MULT_init(VkLookupFn lookup);
// Returns the component from any state to "loaded"; always 0.
MULT_EXPORT int64_t CPb_MULT_done();

// At most one exists, owned by the component between CPb_MULT_init and CPb_MULT_done; its
// memory comes from the core's memory manager under its own tag.
struct ComponentState {
  uint32_t memoryTag;  // passed with the record's and the lock's allocation and release
  VkLockHandle lock;   // the component lock; never 0 while the record exists
};

// Null unless CPb_MULT_init completed. Written only by CPb_MULT_init / CPb_MULT_done.
extern ComponentState* g_componentState;

// Scoped hold of the component lock, for the format filter's detect, information,
// page-count and page-read callbacks (the only users of the lock).
//
// When CPb_MULT_init returned -1000 the format filter is registered but there is no state
// record and so no lock. Then this hold enters nothing and held() is false; the callback
// must not do its work: detect answers 0 (not recognised), the others record
// an error and return its status (RefuseWithoutComponentLock in multread.h).
//
// Threading: any host thread; blocks until the lock is owned. Not copyable or movable.
class ComponentLockHold {
 public:
  ComponentLockHold();
  ~ComponentLockHold();
  ComponentLockHold(const ComponentLockHold&) = delete;
  ComponentLockHold& operator=(const ComponentLockHold&) = delete;

  bool held() const { return lock_ != 0; }

 private:
  VkLockHandle lock_ = 0;
};
