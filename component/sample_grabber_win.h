// Windows only: what the component needs beyond <windows.h> and <dshow.h>. The Sample
// Grabber's interfaces left the SDK's headers long ago while the filter itself still ships
// (qedit.dll; Wine has one too), and the class ids of the Sample Grabber and the Null
// Renderer are in the strmiids import library but in no header. The interfaces are declared
// here from their documented method order, each behind the guard an SDK header would set,
// so a header set that still has them wins.
#pragma once

#if !defined(_WIN32)
#error "sample_grabber_win.h is for Windows builds; elsewhere the platform stand-ins apply"
#endif

#include <dshow.h>
#include <windows.h>

extern "C" {
extern const CLSID CLSID_SampleGrabber;
extern const CLSID CLSID_NullRenderer;
extern const IID IID_ISampleGrabber;
extern const IID IID_ISampleGrabberCB;
}

#ifndef __ISampleGrabberCB_INTERFACE_DEFINED__
#define __ISampleGrabberCB_INTERFACE_DEFINED__
struct ISampleGrabberCB : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SampleCB(double sampleTime, IMediaSample* sample) = 0;
  virtual HRESULT STDMETHODCALLTYPE BufferCB(double sampleTime, BYTE* buffer, LONG length) = 0;
};
#endif

#ifndef __ISampleGrabber_INTERFACE_DEFINED__
#define __ISampleGrabber_INTERFACE_DEFINED__
struct ISampleGrabber : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetOneShot(BOOL oneShot) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetMediaType(const AM_MEDIA_TYPE* mediaType) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetConnectedMediaType(AM_MEDIA_TYPE* mediaType) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetBufferSamples(BOOL buffer) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurrentBuffer(LONG* size, LONG* buffer) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurrentSample(IMediaSample** sample) = 0;
  // which: 0 selects SampleCB, 1 BufferCB.
  virtual HRESULT STDMETHODCALLTYPE SetCallback(ISampleGrabberCB* callback, LONG which) = 0;
};
#endif

// Names the component shares with the Linux stand-ins that the SDK spells differently.
#ifndef VK_HR
#define VK_HR(x) static_cast<HRESULT>(static_cast<unsigned long>(x))
#endif
#ifndef HRESULT_FROM_WIN32_FILENAME_EXCED_RANGE
#define HRESULT_FROM_WIN32_FILENAME_EXCED_RANGE HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE)
#endif
