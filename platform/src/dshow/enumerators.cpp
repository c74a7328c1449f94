/*
 * Serves COM callers the pins of a filter, or a list of media types, in batches of their choosing.
 * New fixes the list and starts at position 0; Next and Skip advance that position, Reset returns
 * it to 0, and Clone copies both list and position, so the copy then moves on its own. The pin
 * list holds bare pointers that stay good only because the enumerator keeps the filter referenced
 * until its destructor. Media types are held by value, and Next builds a new record for each one
 * it hands out.
 */
#include "dshow/enumerators.h"

#include <new>

#include "dshow/base_filter.h"
#include "vkplatform/fault.h"

namespace vkp::dshow {

namespace {

// The common rules of IEnumXxx::Next: several items need a count out-pointer.
HRESULT CheckNextArguments(ULONG count, const void* items, const ULONG* fetched) {
  if (!items) return E_POINTER;
  // With a count of 1 the result code alone says whether an item came: S_OK for one, S_FALSE for
  // none. For other counts a caller without `fetched` could not tell how many slots were filled.
  if (count != 1 && !fetched) return E_POINTER;
  return S_OK;
}

}  // namespace

// ---- pins ---------------------------------------------------------------------------------

PinEnumerator::PinEnumerator(BaseFilter& filter, std::vector<Pin*> pins, size_t position)
    : filter_(filter), pins_(std::move(pins)), position_(position) {
  filter_.AddRef();
}

PinEnumerator::~PinEnumerator() {
  filter_.Release();
}

IEnumPins* PinEnumerator::New(BaseFilter& filter) {
  std::vector<Pin*> pins;
  // No reference is taken per pin here; the constructor's reference on the filter covers them all.
  for (const auto& pin : filter.Pins()) pins.push_back(pin.get());
  return new (std::nothrow) PinEnumerator(filter, std::move(pins), 0);
}

STDMETHODIMP PinEnumerator::QueryInterface(REFIID riid, void** object) {
  if (const HRESULT hr = VkFaultCheck("QueryInterface", &riid); hr != S_OK) return hr;
  if (!object) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IEnumPins) {
    *object = static_cast<IEnumPins*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) PinEnumerator::AddRef() {
  return ++refs_;
}

STDMETHODIMP_(ULONG) PinEnumerator::Release() {
  const ULONG left = --refs_;
  // The destructor gives up the filter reference, which may be the last one, so the filter can go
  // away inside this call.
  if (left == 0) delete this;
  return left;
}

STDMETHODIMP PinEnumerator::Next(ULONG count, IPin** pins, ULONG* fetched) {
  if (const HRESULT hr = CheckNextArguments(count, pins, fetched); FAILED(hr)) return hr;
  ULONG taken = 0;
  // With 3 pins and position_ at 2, Next(2) fills one slot, sets fetched to 1 and answers S_FALSE;
  // the second slot is left as the caller passed it.
  while (taken < count && position_ < pins_.size()) {
    Pin* pin = pins_[position_++];
    pin->AddRef();
    pins[taken++] = pin;
  }
  if (fetched) *fetched = taken;
  return taken == count ? S_OK : S_FALSE;
}

STDMETHODIMP PinEnumerator::Skip(ULONG count) {
  const size_t left = pins_.size() - position_;
  // Clamping to the end keeps position_ from exceeding the size, so the subtraction above cannot
  // wrap. From position 1 of 3, Skip(2) reaches the end with S_OK, while Skip(3) also stops there
  // but answers S_FALSE.
  if (count > left) {
    position_ = pins_.size();
    return S_FALSE;
  }
  position_ += count;
  return S_OK;
}

STDMETHODIMP PinEnumerator::Reset() {
  position_ = 0;
  return S_OK;
}

STDMETHODIMP PinEnumerator::Clone(IEnumPins** enumerator) {
  if (!enumerator) return E_POINTER;
  *enumerator = new (std::nothrow) PinEnumerator(filter_, pins_, position_);
  return *enumerator ? S_OK : E_OUTOFMEMORY;
}

// ---- media types --------------------------------------------------------------------------

MediaTypeEnumerator::MediaTypeEnumerator(IUnknown& keepAlive, std::vector<MediaType> types,
                                         size_t position)
    : keepAlive_(keepAlive), types_(std::move(types)), position_(position) {
  keepAlive_.AddRef();
}

MediaTypeEnumerator::~MediaTypeEnumerator() {
  keepAlive_.Release();
}

IEnumMediaTypes* MediaTypeEnumerator::New(IUnknown& keepAlive, std::vector<MediaType> types) {
  return new (std::nothrow) MediaTypeEnumerator(keepAlive, std::move(types), 0);
}

STDMETHODIMP MediaTypeEnumerator::QueryInterface(REFIID riid, void** object) {
  if (const HRESULT hr = VkFaultCheck("QueryInterface", &riid); hr != S_OK) return hr;
  if (!object) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IEnumMediaTypes) {
    *object = static_cast<IEnumMediaTypes*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) MediaTypeEnumerator::AddRef() {
  return ++refs_;
}

STDMETHODIMP_(ULONG) MediaTypeEnumerator::Release() {
  const ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

STDMETHODIMP MediaTypeEnumerator::Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) {
  if (const HRESULT hr = CheckNextArguments(count, types, fetched); FAILED(hr)) return hr;
  ULONG taken = 0;
  while (taken < count && position_ < types_.size()) {
    AM_MEDIA_TYPE* record = types_[position_].NewRecord();
    if (!record) {
      // Hand back what was taken so far: the caller sees no partial set.
      while (taken > 0) {
        // The record's contents are cleared before its memory is freed, since they are reachable
        // only through it. If the third of three allocations fails from position 0, two records
        // are freed and position_ is back at 0.
        AM_MEDIA_TYPE* given = types[--taken];
        ClearMediaTypeRecord(*given);
        CoTaskMemFree(given);
        types[taken] = nullptr;
        --position_;
      }
      if (fetched) *fetched = 0;
      return E_OUTOFMEMORY;
    }
    // Moves on only once the record exists, so the rollback above steps back exactly as far as
    // this call advanced.
    ++position_;
    types[taken++] = record;
  }
  if (fetched) *fetched = taken;
  return taken == count ? S_OK : S_FALSE;
}

STDMETHODIMP MediaTypeEnumerator::Skip(ULONG count) {
  const size_t left = types_.size() - position_;
  if (count > left) {
    position_ = types_.size();
    return S_FALSE;
  }
  position_ += count;
  return S_OK;
}

STDMETHODIMP MediaTypeEnumerator::Reset() {
  position_ = 0;
  return S_OK;
}

STDMETHODIMP MediaTypeEnumerator::Clone(IEnumMediaTypes** enumerator) {
  if (!enumerator) return E_POINTER;
  *enumerator = new (std::nothrow) MediaTypeEnumerator(keepAlive_, types_, position_);
  return *enumerator ? S_OK : E_OUTOFMEMORY;
}

}  // namespace vkp::dshow
