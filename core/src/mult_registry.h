// Registered multimedia sources and the handles of opened files.
// Threading: both registries lock themselves. Calls on one handle are serialised by the
// entry's mutex, so closing a handle while another thread uses it cannot free the instance
// under that call; an instance is still meant to be used by one thread at a time.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "handle_table.h"
#include "vkcore/mult_source.h"

struct MultEntry {
  std::mutex mutex;                     // held for every call into the instance
  CVkMultSource* source = nullptr;      // not owned; registered by a plug-in
  CVkMultInstance* instance = nullptr;  // owned by `source` until FreeInstance; null once freed
};

HandleTable<MultEntry>& MultHandles();
// Registered sources in registration order; false (recorded) when memory is short.
bool SourceSnapshot(std::vector<CVkMultSource*>* sources) noexcept;

// Runs a call into a source or instance: a thrown error count becomes the (positive) status,
// any other exception a recorded VK_ERR_SOURCE_EXCEPTION. `call` returns a status itself.
template <class Call>
int64_t CallSource(Call&& call) noexcept;

// Frees the instance of an entry (if still open); returns FreeInstance's status.
int64_t FreeEntryInstance(MultEntry& entry);

int64_t SourceFailure(int64_t line, const char* what) noexcept;
int64_t ErrorCountFromThrow(VkErrorCountException count) noexcept;

template <class Call>
int64_t CallSource(Call&& call) noexcept {
  try {
    return call();
  } catch (VkErrorCountException count) {
    return ErrorCountFromThrow(count);
  } catch (...) {
    return SourceFailure(__LINE__, "multimedia source threw an unknown exception");
  }
}
