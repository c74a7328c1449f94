/*
 * Connects pins and answers queries about the connection. Connect on an output pin tries its
 * offered types in order against the other pin's ReceiveConnection, and each of this platform's
 * pins records its peer and the agreed type through Attach. Disconnect undoes one side only, so a
 * link is taken down by calling it on both pins. Derived pins shape the outcome through
 * OfferedTypes, CheckMediaType and CheckPeer.
 */
#include "dshow/pin.h"

#include <algorithm>
#include <cstring>

#include "dshow/base_filter.h"
#include "dshow/dshow_codes.h"
#include "dshow/enumerators.h"
#include "vkplatform/fault.h"

namespace vkp::dshow {

Pin::Pin(BaseFilter& owner, PIN_DIRECTION direction, std::u16string name)
    : owner_(owner), direction_(direction), name_(std::move(name)) {}

// OnDisconnected is not called here: the derived part is already gone, so the call could reach
// only the base version.
Pin::~Pin() {
  if (peer_) peer_->Release();
}

STDMETHODIMP Pin::QueryInterface(REFIID riid, void** object) {
  if (const HRESULT hr = VkFaultCheck("QueryInterface", &riid); hr != S_OK) return hr;
  if (!object) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IPin) {
    *object = static_cast<IPin*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) Pin::AddRef() {
  return owner_.AddRef();
}
STDMETHODIMP_(ULONG) Pin::Release() {
  return owner_.Release();
}

HRESULT Pin::CheckCanConnect(IPin* other) const {
  if (!other) return E_POINTER;
  if (peer_) return VFW_E_ALREADY_CONNECTED;
  if (owner_.State() != State_Stopped) return VFW_E_NOT_STOPPED;
  // Runs last, so an override gets a non-null peer and a stopped, unconnected pin.
  return CheckPeer(other);
}

// The peer and type are stored before OnConnected, so an override can read both.
void Pin::Attach(IPin* peer, const MediaType& type) {
  peer->AddRef();
  peer_ = peer;
  connectedType_ = type;
  OnConnected();
}

STDMETHODIMP Pin::Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) {
  if (direction_ != PINDIR_OUTPUT) return E_UNEXPECTED;
  if (const HRESULT hr = CheckCanConnect(receivePin); FAILED(hr)) return hr;
  for (const MediaType& offered : OfferedTypes()) {
    if (type && !offered.MatchesPartial(*type)) continue;
    // S_OK means the receiver has already recorded this pin, so this side must attach at once to
    // match. Any other answer moves on to the next type.
    if (receivePin->ReceiveConnection(this, &offered.get()) == S_OK) {
      Attach(receivePin, offered);
      return S_OK;
    }
  }
  // Also the answer when the pin offers nothing or `type` filters out every offer; the receiver's
  // own error codes are not passed on.
  return VFW_E_NO_ACCEPTABLE_TYPES;
}

STDMETHODIMP Pin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) {
  if (direction_ != PINDIR_INPUT) return E_UNEXPECTED;
  if (!type) return E_POINTER;
  if (const HRESULT hr = CheckCanConnect(connector); FAILED(hr)) return hr;
  if (CheckMediaType(*type) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
  // Copied and checked before Attach, so running out of memory here leaves the pin unconnected.
  const MediaType copy(*type);
  if (!copy.Valid()) return E_OUTOFMEMORY;
  Attach(connector, copy);
  return S_OK;
}

STDMETHODIMP Pin::Disconnect() {
  if (owner_.State() != State_Stopped) return VFW_E_NOT_STOPPED;
  if (!peer_) return S_FALSE;
  // Cleared first, so OnDisconnected sees an unconnected pin; the reference goes last because
  // releasing it may destroy the peer's filter.
  IPin* peer = std::exchange(peer_, nullptr);
  connectedType_ = MediaType();
  OnDisconnected();
  peer->Release();
  return S_OK;
}

STDMETHODIMP Pin::ConnectedTo(IPin** pin) {
  if (!pin) return E_POINTER;
  *pin = peer_;
  if (!peer_) return VFW_E_NOT_CONNECTED;
  peer_->AddRef();
  return S_OK;
}

STDMETHODIMP Pin::ConnectionMediaType(AM_MEDIA_TYPE* type) {
  if (const HRESULT hr = VkFaultCheck("ConnectionMediaType", nullptr); hr != S_OK) return hr;
  if (!type) return E_POINTER;
  if (!peer_) {
    // A zeroed record owns nothing, so a caller that clears it after the failure frees no stray
    // pointer.
    std::memset(type, 0, sizeof *type);
    return VFW_E_NOT_CONNECTED;
  }
  return connectedType_.CopyTo(type);
}

STDMETHODIMP Pin::QueryPinInfo(PIN_INFO* info) {
  if (!info) return E_POINTER;
  std::memset(info, 0, sizeof *info);
  info->pFilter = &owner_;
  // The caller must release pFilter.
  owner_.AddRef();
  info->dir = direction_;
  // Longer names are cut; the last element stays zero from the memset and terminates the string.
  const size_t length = std::min(name_.size(), std::size(info->achName) - 1);
  std::copy_n(name_.begin(), length, info->achName);
  return S_OK;
}

STDMETHODIMP Pin::QueryDirection(PIN_DIRECTION* direction) {
  if (!direction) return E_POINTER;
  *direction = direction_;
  return S_OK;
}

STDMETHODIMP Pin::QueryId(LPWSTR* id) {
  if (!id) return E_POINTER;
  // One extra WCHAR holds the terminator: "Input" needs 6. The caller frees the string with
  // CoTaskMemFree.
  auto* copy = static_cast<WCHAR*>(CoTaskMemAlloc((name_.size() + 1) * sizeof(WCHAR)));
  *id = copy;
  if (!copy) return E_OUTOFMEMORY;
  std::copy(name_.begin(), name_.end(), copy);
  copy[name_.size()] = 0;
  return S_OK;
}

STDMETHODIMP Pin::QueryAccept(const AM_MEDIA_TYPE* type) {
  if (!type) return E_POINTER;
  return CheckMediaType(*type) == S_OK ? S_OK : S_FALSE;
}

STDMETHODIMP Pin::EnumMediaTypes(IEnumMediaTypes** enumerator) {
  if (const HRESULT hr = VkFaultCheck("EnumMediaTypes", nullptr); hr != S_OK) return hr;
  if (!enumerator) return E_POINTER;
  *enumerator = MediaTypeEnumerator::New(owner_, OfferedTypes());
  return *enumerator ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP Pin::QueryInternalConnections(IPin**, ULONG*) {
  // DirectShow reads E_NOTIMPL as every input pin feeding every output pin.
  return E_NOTIMPL;
}

// Samples travel between the platform's filters through Receive and DeliverEndOfStream;
// the push-model notifications below have nothing to do.
STDMETHODIMP Pin::EndOfStream() {
  return S_OK;
}
STDMETHODIMP Pin::BeginFlush() {
  return S_OK;
}
STDMETHODIMP Pin::EndFlush() {
  return S_OK;
}
STDMETHODIMP Pin::NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) {
  return S_OK;
}

// An input pin that does not override this discards its samples.
void Pin::Receive(MediaSample&) {}
void Pin::DeliverEndOfStream() {}

// Compares three GUIDs exactly and ignores the format block, so a type differing only in frame
// size passes. A null GUID is no wildcard here, unlike in Connect. Input pins refuse everything
// unless they override this.
HRESULT Pin::CheckMediaType(const AM_MEDIA_TYPE& type) const {
  if (direction_ == PINDIR_INPUT) return S_FALSE;
  for (const MediaType& offered : OfferedTypes()) {
    const AM_MEDIA_TYPE& own = offered.get();
    if (own.majortype == type.majortype && own.subtype == type.subtype &&
        own.formattype == type.formattype)
      return S_OK;
  }
  return S_FALSE;
}

Pin* AsOwnPin(IPin* pin) {
  return dynamic_cast<Pin*>(pin);
}

}  // namespace vkp::dshow
