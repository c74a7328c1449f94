/*
 * Implements the sample object that carries one decoded buffer, with its times and flags, through
 * IMediaSample. The object counts its own references and deletes itself when the last one goes.
 * The decoder sizes and fills the storage, Stamp then sets times, discontinuity and data length in
 * one step, and the receiver reads them through the interface methods. None of the accessors lock;
 * only the reference count is atomic.
 */
#include "dshow/media_sample.h"

#include <limits>
#include <new>

#include "dshow/dshow_codes.h"
#include "vkplatform/fault.h"

namespace vkp::dshow {

namespace {

// The interface reports sizes as LONG, so a larger buffer is reported as the greatest LONG instead
// of a negative number.
LONG ClampToLong(size_t size) {
  constexpr size_t kMax = size_t(std::numeric_limits<LONG>::max());
  return static_cast<LONG>(size < kMax ? size : kMax);
}

}  // namespace

MediaSample* MediaSample::New() {
  return new (std::nothrow) MediaSample();
}

STDMETHODIMP MediaSample::QueryInterface(REFIID riid, void** object) {
  if (const HRESULT hr = VkFaultCheck("QueryInterface", &riid); hr != S_OK) return hr;
  if (!object) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IMediaSample) {
    *object = static_cast<IMediaSample*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) MediaSample::AddRef() {
  return ++refs_;
}

STDMETHODIMP_(ULONG) MediaSample::Release() {
  // The count is taken from the decrement itself: after it another thread may release the last
  // reference, so no member may be read again.
  const ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

STDMETHODIMP MediaSample::GetPointer(BYTE** buffer) {
  if (const HRESULT hr = VkFaultCheck("GetPointer", nullptr); hr != S_OK) return hr;
  if (!buffer) return E_POINTER;
  *buffer = storage_.data();
  return S_OK;
}

STDMETHODIMP_(LONG) MediaSample::GetSize() {
  return ClampToLong(storage_.size());
}

STDMETHODIMP MediaSample::GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) {
  if (!start || !end) return E_POINTER;
  *start = start_;
  *end = end_;
  return S_OK;
}

// A null pointer leaves that time as it was; it does not clear it.
STDMETHODIMP MediaSample::SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) {
  if (start) start_ = *start;
  if (end) end_ = *end;
  return S_OK;
}

STDMETHODIMP MediaSample::IsSyncPoint() {
  return syncPoint_ ? S_OK : S_FALSE;
}
STDMETHODIMP MediaSample::SetSyncPoint(BOOL sync) {
  syncPoint_ = sync != FALSE;
  return S_OK;
}
STDMETHODIMP MediaSample::IsPreroll() {
  return preroll_ ? S_OK : S_FALSE;
}
STDMETHODIMP MediaSample::SetPreroll(BOOL preroll) {
  preroll_ = preroll != FALSE;
  return S_OK;
}

STDMETHODIMP_(LONG) MediaSample::GetActualDataLength() {
  return actualLength_;
}

STDMETHODIMP MediaSample::SetActualDataLength(LONG length) {
  // The length may shrink or grow only within the storage, which is never resized here.
  if (length < 0 || length > GetSize()) return VFW_E_BUFFER_OVERFLOW;
  actualLength_ = length;
  return S_OK;
}

// The type never changes within a connection.
STDMETHODIMP MediaSample::GetMediaType(AM_MEDIA_TYPE** type) {
  if (!type) return E_POINTER;
  *type = nullptr;
  return S_FALSE;
}

STDMETHODIMP MediaSample::SetMediaType(AM_MEDIA_TYPE*) {
  return E_NOTIMPL;
}

STDMETHODIMP MediaSample::IsDiscontinuity() {
  return discontinuity_ ? S_OK : S_FALSE;
}
STDMETHODIMP MediaSample::SetDiscontinuity(BOOL discontinuity) {
  discontinuity_ = discontinuity != FALSE;
  return S_OK;
}

STDMETHODIMP MediaSample::GetMediaTime(LONGLONG*, LONGLONG*) {
  return E_NOTIMPL;
}
STDMETHODIMP MediaSample::SetMediaTime(LONGLONG*, LONGLONG*) {
  return E_NOTIMPL;
}

// The length is stored unchecked, unlike in SetActualDataLength, so the caller must keep it within
// the storage.
void MediaSample::Stamp(REFERENCE_TIME start, REFERENCE_TIME end, bool discontinuity, LONG length) {
  start_ = start;
  end_ = end;
  discontinuity_ = discontinuity;
  actualLength_ = length;
}

}  // namespace vkp::dshow
