// Sample Grabber callbacks of the video and the audio graph. Each object serves one instance
// (not owned), is owned by that instance (created with new by the graph build, deleted by
// Teardown after its grabber is released) and keeps no COM reference count.
// Threading: SampleCB runs on DirectShow's streaming thread; the other operations keep no
// state and may be called from any thread.
#pragma once

#include "platform_api.h"

class CVkDSMultInstance;

// QueryInterface, AddRef, Release and BufferCB, shared by both callbacks.
class CSampleGrabberCBCommon : public ISampleGrabberCB {
 public:
  explicit CSampleGrabberCBCommon(CVkDSMultInstance* instance) : m_pInstance(instance) {}

  // IID_ISampleGrabberCB / IID_IUnknown give the object itself without adding a reference.
  STDMETHODIMP QueryInterface(REFIID riid, void** object) override;
  STDMETHODIMP_(ULONG) AddRef() override;   // 2, changes nothing
  STDMETHODIMP_(ULONG) Release() override;  // 1, changes nothing
  STDMETHODIMP BufferCB(double sampleTime, BYTE* buffer, LONG length) override;  // E_NOTIMPL

 protected:
  ~CSampleGrabberCBCommon() = default;

  CVkDSMultInstance* m_pInstance;
};

// Video: copies each RGB24 frame into the instance's image (top row first, R,G,B order),
// signals frame-ready, then parks until the consumer releases it.
class CSampleGrabberCB final : public CSampleGrabberCBCommon {
 public:
  using CSampleGrabberCBCommon::CSampleGrabberCBCommon;
  STDMETHODIMP SampleCB(double sampleTime, IMediaSample* sample) override;
};
