// The pins of the platform's filters. A pin is part of its filter: it lives as long as the
// filter and counts its references on it. A connection holds one reference on the peer pin.
//
// Threading: connecting, disconnecting and the queries run on the application thread while
// the owning filter is stopped (connections are refused otherwise), so the streaming threads
// that a Run starts read the connection without a lock.
#pragma once

#include <string>
#include <vector>

#include "dshow/media_type.h"
#include "vkplatform/dshow.h"

namespace vkp::dshow {

class BaseFilter;
class MediaSample;

class Pin : public IPin {
 public:
  Pin(BaseFilter& owner, PIN_DIRECTION direction, std::u16string name);
  Pin(const Pin&) = delete;
  Pin& operator=(const Pin&) = delete;
  virtual ~Pin();

  // IUnknown: references are counted on the owning filter.
  STDMETHODIMP QueryInterface(REFIID riid, void** object) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  // IPin. An output pin connects by offering its types in order to the receiving pin's
  // ReceiveConnection; an input pin accepts what CheckMediaType allows.
  STDMETHODIMP Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) override;
  STDMETHODIMP ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override;
  STDMETHODIMP Disconnect() override;
  STDMETHODIMP ConnectedTo(IPin** pin) override;
  STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* type) override;
  STDMETHODIMP QueryPinInfo(PIN_INFO* info) override;
  STDMETHODIMP QueryDirection(PIN_DIRECTION* direction) override;
  STDMETHODIMP QueryId(LPWSTR* id) override;
  STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* type) override;
  STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** enumerator) override;
  STDMETHODIMP QueryInternalConnections(IPin** pins, ULONG* count) override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

  BaseFilter& Owner() const { return owner_; }
  PIN_DIRECTION Direction() const { return direction_; }
  const std::u16string& Name() const { return name_; }
  bool IsConnected() const { return peer_ != nullptr; }
  // The connected pin, without a reference of its own; null when not connected.
  IPin* Peer() const { return peer_; }
  const MediaType& ConnectedType() const { return connectedType_; }
  // The types an output pin proposes, in order of preference. Input pins propose none.
  virtual std::vector<MediaType> OfferedTypes() const { return {}; }

  // Streaming thread, input pins: one sample, then the end of the stream.
  virtual void Receive(MediaSample& sample);
  virtual void DeliverEndOfStream();

 protected:
  // S_OK when this pin takes (input) or offers (output) the type.
  virtual HRESULT CheckMediaType(const AM_MEDIA_TYPE& type) const;
  // Lets pins that speak a private transport refuse peers of other kinds.
  virtual HRESULT CheckPeer(IPin* /*peer*/) const { return S_OK; }
  virtual void OnConnected() {}
  virtual void OnDisconnected() {}

 private:
  HRESULT CheckCanConnect(IPin* other) const;
  void Attach(IPin* peer, const MediaType& type);

  BaseFilter& owner_;
  const PIN_DIRECTION direction_;
  const std::u16string name_;
  IPin* peer_ = nullptr;  // one reference while connected
  MediaType connectedType_;
};

// The platform's own pin behind an interface pointer, or null for anyone else's.
Pin* AsOwnPin(IPin* pin);

}  // namespace vkp::dshow
