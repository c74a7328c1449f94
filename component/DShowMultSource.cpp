// The multimedia source object, COM initialisation and the error convention of the
// DirectShow source.
#include "DShowMultSource.h"

#include <new>

#include "core_table.h"

namespace {

const char kErrorFile[] = "..\\..\\..\\..\\Common\\Components\\Mult\\DShowMultSource";

// Initialisations InitCom made on this thread and UninitCom has not taken back yet.
thread_local int64_t t_comInitCount = 0;

}  // namespace

CVkDSMultSource g_dshowMultSource;

void DShowFail(int64_t line, int64_t code, int64_t value, const char* text) {
  g_core.AF_err_record_set(kErrorFile, line, code, 0, value, 0, text);
  throw static_cast<VkErrorCountException>(g_core.AF_error_check());
}

bool InitComCounted() {
  const HRESULT hr = CoInitialize(nullptr);
  if (SUCCEEDED(hr)) {
    ++t_comInitCount;  // S_FALSE counts too: it takes one CoUninitialize like S_OK
    return true;
  }
  g_core.AF_err_record_set(kErrorFile, 47, -4750, 1, 0, 0, "Could not initialize COM");
  return false;
}

int64_t InitCom() {
  InitComCounted();
  return 0;
}

int64_t UninitCom() {
  // A thread whose CoInitialize failed (another apartment mode, say) keeps the host's own
  // initialisation: only ours are taken back.
  if (t_comInitCount > 0) {
    --t_comInitCount;
    CoUninitialize();
  }
  return 0;
}

void DShowMultSourceInit() {
  InitCom();
  g_core.GPb_mult_source_register(&g_dshowMultSource);
}

void DShowMultSourceDone() {
  UninitCom();
  if (g_core.GPb_mult_source_unregister) g_core.GPb_mult_source_unregister(&g_dshowMultSource);
}

int32_t CVkDSMultSource::DetectFile(const VkMultOpenParams* params) {
  if (!params || !params->fileName) return 0;
  return ProbeMediaFile(params->fileName);
}

int32_t CVkDSMultSource::GetTypeId() {
  return kDShowMultTypeId;
}

CVkMultInstance* CVkDSMultSource::CreateInstance(const VkMultOpenParams* params) {
  // Taken before this call's own COM initialisation, so that its record fails the open too.
  const int64_t errorsBefore = g_core.AF_error_check();
  auto* instance = new (std::nothrow) CVkDSMultInstance();
  if (!instance) DShowFail(208, -1000, static_cast<int64_t>(sizeof(CVkDSMultInstance)));
  try {
    instance->m_nOpenErrorBase = errorsBefore;
    if (InitComCounted()) instance->NoteComInit();
    instance->Open(params);
  } catch (...) {
    CVkDSMultInstance::ComInits inits = instance->TakeComInits();
    delete instance;  // the destructor is Teardown
    inits.Release();
    throw;
  }
  return instance;
}

int64_t CVkDSMultSource::FreeInstance(CVkMultInstance* instance) {
  if (!instance) DShowFail(233, -3380);
  // Only this source creates instances, so the dynamic type is always ours.
  auto* own = static_cast<CVkDSMultInstance*>(instance);
  CVkDSMultInstance::ComInits inits = own->TakeComInits();
  delete own;
  inits.Release();
  return 0;
}
