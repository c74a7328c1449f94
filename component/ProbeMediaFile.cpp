// Format probe: can DirectShow play this file? A throw-away graph, never run.
#include <cstring>

#include "DShowMultSource.h"
#include "GraphHelpers.h"

namespace {

bool IsPlayableContainer(const AM_MEDIA_TYPE& mediaType) {
  return IsEqualGUID(mediaType.majortype, MEDIATYPE_Stream) &&
         (IsEqualGUID(mediaType.subtype, MEDIASUBTYPE_Avi) ||
          IsEqualGUID(mediaType.subtype, MEDIASUBTYPE_MPEG1System));
}

// An output pin of the source filter offers an AVI or MPEG-1 system stream.
bool OffersPlayableContainer(IBaseFilter* source) {
  ComRef<IEnumPins> pins;
  source->EnumPins(&pins.Out());
  if (!pins) return false;
  for (;;) {
    ComRef<IPin> pin;
    if (pins->Next(1, &pin.Out(), nullptr) != S_OK) return false;
    PIN_DIRECTION direction;
    if (FAILED(pin->QueryDirection(&direction)) || direction != PINDIR_OUTPUT) continue;
    ComRef<IEnumMediaTypes> types;
    pin->EnumMediaTypes(&types.Out());
    if (!types) continue;
    AM_MEDIA_TYPE* mediaType = nullptr;
    while (types->Next(1, &mediaType, nullptr) == S_OK) {
      const bool match = IsPlayableContainer(*mediaType);
      DestroyMediaType(mediaType);
      mediaType = nullptr;
      if (match) return true;
    }
  }
}

}  // namespace

int32_t ProbeMediaFile(const char* path) {
  // Such a path cannot be named to DirectShow without truncating it into another file's.
  if (std::strlen(path) >= kDShowMaxPath) return 0;
  // Only an initialisation this probe made is taken back: when its own failed, the thread's
  // count may belong to an open instance.
  const bool comTaken = InitComCounted();
  IGraphBuilder* graph = nullptr;
  IBaseFilter* source = nullptr;
  IBaseFilter* grabberFilter = nullptr;
  ISampleGrabber* grabber = nullptr;
  HRESULT status = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_IGraphBuilder, reinterpret_cast<void**>(&graph));
  if (SUCCEEDED(status)) status = AddFileSource(graph, path, source);
  const bool containerMatch = SUCCEEDED(status) && OffersPlayableContainer(source);
  if (!containerMatch && SUCCEEDED(status)) {
    status = CreateSampleGrabber(grabberFilter, grabber);
    if (SUCCEEDED(status))
      status = graph->AddFilter(grabberFilter, VK_WIDE("Sample Grabber (video)"));
    if (SUCCEEDED(status))
      status = SetGrabberMediaType(grabber, MEDIATYPE_Video, MEDIASUBTYPE_RGB24);
    if (SUCCEEDED(status)) status = ConnectFilters(graph, source, grabberFilter);
  }
  ReleaseAndClear(graph);
  ReleaseAndClear(source);
  ReleaseAndClear(grabber);
  ReleaseAndClear(grabberFilter);
  if (comTaken) UninitCom();
  return SUCCEEDED(status) ? 1 : 0;
}
