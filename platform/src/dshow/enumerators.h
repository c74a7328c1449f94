// IEnumPins and IEnumMediaTypes over a snapshot taken when the enumerator is made. Each
// enumerator holds a reference on the filter whose pins or types it lists. One thread at a
// time per enumerator.
#pragma once

#include <atomic>
#include <vector>

#include "dshow/com_ptr.h"
#include "dshow/media_type.h"
#include "vkplatform/dshow.h"

namespace vkp::dshow {

class BaseFilter;
class Pin;

class PinEnumerator final : public IEnumPins {
 public:
  // Returns the enumerator with one reference, or null when out of memory.
  static IEnumPins* New(BaseFilter& filter);

  STDMETHODIMP QueryInterface(REFIID riid, void** object) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  // Next hands out one reference per pin; S_FALSE when fewer than `count` remained.
  STDMETHODIMP Next(ULONG count, IPin** pins, ULONG* fetched) override;
  STDMETHODIMP Skip(ULONG count) override;
  STDMETHODIMP Reset() override;
  STDMETHODIMP Clone(IEnumPins** enumerator) override;

 private:
  PinEnumerator(BaseFilter& filter, std::vector<Pin*> pins, size_t position);
  ~PinEnumerator();

  std::atomic<ULONG> refs_{1};
  BaseFilter& filter_;  // one reference
  const std::vector<Pin*> pins_;
  size_t position_;
};

class MediaTypeEnumerator final : public IEnumMediaTypes {
 public:
  // `keepAlive` is the filter that owns the pin; returns one reference or null.
  static IEnumMediaTypes* New(IUnknown& keepAlive, std::vector<MediaType> types);

  STDMETHODIMP QueryInterface(REFIID riid, void** object) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  // Next hands out records made with CoTaskMemAlloc (format block too), freed by the caller.
  STDMETHODIMP Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) override;
  STDMETHODIMP Skip(ULONG count) override;
  STDMETHODIMP Reset() override;
  STDMETHODIMP Clone(IEnumMediaTypes** enumerator) override;

 private:
  MediaTypeEnumerator(IUnknown& keepAlive, std::vector<MediaType> types, size_t position);
  ~MediaTypeEnumerator();

  std::atomic<ULONG> refs_{1};
  IUnknown& keepAlive_;  // one reference
  const std::vector<MediaType> types_;
  size_t position_;
};

}  // namespace vkp::dshow
