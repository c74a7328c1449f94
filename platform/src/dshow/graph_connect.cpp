// Intelligent connection (IGraphBuilder::Connect). When the downstream pin does not take
// what the upstream pin offers, the graph inserts what is missing: a container splitter
// behind a MEDIATYPE_Stream pin, then a decoder (decoding and colour or sample conversion
// in one filter) behind the first elementary stream whose decoded type the downstream pin
// accepts. Filters tried and found useless are taken out again, so a failed Connect leaves
// the graph as it was.
//
// A file source with elementary pins is connected by its first pin; when that pin's stream
// cannot reach the downstream pin (an audio grabber on the video pin of an MP4, say), the
// first sibling pin of the same source whose stream can is connected instead.
#include "dshow/base_filter.h"
#include "dshow/decoder_filter.h"
#include "dshow/dshow_codes.h"
#include "dshow/file_source.h"
#include "dshow/filter_graph.h"
#include "dshow/stream_pins.h"
#include "vkplatform/fault.h"

namespace vkp::dshow {

namespace {

// The filter a pin belongs to, with one reference; null when it cannot say.
ComPtr<IBaseFilter> OwnerOf(IPin* pin) {
  if (Pin* own = AsOwnPin(pin)) return ComPtr<IBaseFilter>(&own->Owner());
  PIN_INFO info{};
  if (FAILED(pin->QueryPinInfo(&info))) return nullptr;
  return ComPtr<IBaseFilter>::Adopt(info.pFilter);
}

bool HasDirection(IPin* pin, PIN_DIRECTION wanted) {
  PIN_DIRECTION direction = PINDIR_INPUT;
  return SUCCEEDED(pin->QueryDirection(&direction)) && direction == wanted;
}

bool IsConnected(IPin* pin) {
  if (Pin* own = AsOwnPin(pin)) return own->IsConnected();
  ComPtr<IPin> peer;
  return SUCCEEDED(pin->ConnectedTo(peer.Out())) && peer;
}

}  // namespace

STDMETHODIMP FilterGraph::Connect(IPin* out, IPin* in) {
  if (const HRESULT hr = VkFaultCheck("Connect", nullptr); hr != S_OK) return hr;
  if (!out || !in) return E_POINTER;
  MutexLock lock(mutex_);
  return ConnectLocked(out, in);
}

HRESULT FilterGraph::ConnectLocked(IPin* out, IPin* in) {
  if (!HasDirection(out, PINDIR_OUTPUT) || !HasDirection(in, PINDIR_INPUT))
    return VFW_E_INVALID_DIRECTION;
  if (state_.load() != State_Stopped) return VFW_E_NOT_STOPPED;
  const ComPtr<IBaseFilter> upstream = OwnerOf(out), downstream = OwnerOf(in);
  if (!upstream || !downstream || !Contains(upstream.get()) || !Contains(downstream.get()))
    return VFW_E_NOT_IN_GRAPH;
  if (IsConnected(out) || IsConnected(in)) return VFW_E_ALREADY_CONNECTED;

  if (SUCCEEDED(out->Connect(in, nullptr))) return S_OK;
  Pin* own = AsOwnPin(out);
  if (!own) return VFW_E_CANNOT_CONNECT;
  if (SUCCEEDED(ConnectThroughInsertedFilters(*own, in))) return S_OK;
  if (!dynamic_cast<ElementaryStreamPin*>(own)) return VFW_E_CANNOT_CONNECT;
  for (const auto& sibling : own->Owner().Pins()) {
    auto* elementary = dynamic_cast<ElementaryStreamPin*>(sibling.get());
    if (!elementary || elementary == own || elementary->IsConnected()) continue;
    if (SUCCEEDED(ConnectThroughDecoder(*elementary, in))) return S_OK;
  }
  return VFW_E_CANNOT_CONNECT;
}

HRESULT FilterGraph::ConnectThroughInsertedFilters(Pin& out, IPin* in) {
  if (auto* elementary = dynamic_cast<ElementaryStreamPin*>(&out))
    return ConnectThroughDecoder(*elementary, in);
  auto* container = dynamic_cast<ContainerStreamPin*>(&out);
  if (!container) return VFW_E_CANNOT_CONNECT;

  ComPtr<ContainerSplitter> splitter = ContainerSplitter::Create(container->File());
  if (!splitter) return E_OUTOFMEMORY;
  if (const HRESULT hr = AddFilterLocked(splitter.get(), splitter->DefaultName()); FAILED(hr))
    return hr;
  if (SUCCEEDED(out.Connect(splitter->FirstPin(PINDIR_INPUT), nullptr))) {
    for (const auto& pin : splitter->Pins()) {
      auto* elementary = dynamic_cast<ElementaryStreamPin*>(pin.get());
      if (elementary && SUCCEEDED(ConnectThroughDecoder(*elementary, in))) return S_OK;
    }
  }
  RemoveFilterLocked(splitter.get());
  return VFW_E_CANNOT_CONNECT;
}

// The engine is opened only once the downstream pin has said it takes the decoded type.
HRESULT FilterGraph::ConnectThroughDecoder(ElementaryStreamPin& out, IPin* in) {
  const engine::StreamInfo& stream = out.Stream();
  if (!stream.decodable || stream.kind == engine::StreamKind::Other) return VFW_E_CANNOT_CONNECT;
  const MediaType prototype = DecodedPrototype(stream);
  if (in->QueryAccept(&prototype.get()) != S_OK) return VFW_E_CANNOT_CONNECT;

  ComPtr<DecoderFilter> decoder;
  if (FAILED(DecoderFilter::Create(out.File(), out.StreamSlot(), &decoder)))
    return VFW_E_CANNOT_CONNECT;
  if (const HRESULT hr = AddFilterLocked(decoder.get(), decoder->DefaultName()); FAILED(hr))
    return hr;
  if (SUCCEEDED(out.Connect(decoder->FirstPin(PINDIR_INPUT), nullptr)) &&
      SUCCEEDED(decoder->FirstPin(PINDIR_OUTPUT)->Connect(in, nullptr)))
    return S_OK;
  RemoveFilterLocked(decoder.get());
  return VFW_E_CANNOT_CONNECT;
}

}  // namespace vkp::dshow
