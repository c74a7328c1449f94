// AM_MEDIA_TYPE handling: an owning value type for the records the objects keep, deep copies
// into records the caller owns (format block from CoTaskMemAlloc), and the media types the
// sources, decoders and converters offer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/media_engine.h"
#include "vkplatform/dshow.h"

namespace vkp::dshow {

// Owns its format block (CoTaskMemAlloc) and one reference on pUnk. Any thread; one at a time.
class MediaType {
 public:
  MediaType();
  // Deep copy. Fails only when the format block cannot be allocated: then the copy has no
  // format block (callers that must report that check Valid()).
  explicit MediaType(const AM_MEDIA_TYPE& record);
  MediaType(const MediaType& other);
  MediaType(MediaType&& other) noexcept;
  MediaType& operator=(MediaType other) noexcept;
  ~MediaType();

  const AM_MEDIA_TYPE& get() const { return record_; }
  AM_MEDIA_TYPE* operator->() { return &record_; }
  const AM_MEDIA_TYPE* operator->() const { return &record_; }
  bool Valid() const { return valid_; }

  // Replaces the format block with a copy of `size` bytes at `data`.
  void SetFormat(REFGUID formatType, const void* data, size_t size);
  template <class Block>
  const Block* FormatAs(REFGUID formatType) const {
    if (!(record_.formattype == formatType) || record_.cbFormat < sizeof(Block)) return nullptr;
    return reinterpret_cast<const Block*>(record_.pbFormat);
  }

  // Deep copy into a record the caller owns and later clears (format block, pUnk).
  HRESULT CopyTo(AM_MEDIA_TYPE* out) const;
  // A record from CoTaskMemAlloc, as enumerators hand out; null when out of memory.
  AM_MEDIA_TYPE* NewRecord() const;

  // True when every field `partial` sets (non-null GUIDs) equals this type's.
  bool MatchesPartial(const AM_MEDIA_TYPE& partial) const;

 private:
  AM_MEDIA_TYPE record_;
  bool valid_ = true;
};

// True when every field `partial` sets (non-null GUIDs) equals `type`'s.
bool MatchesPartial(const AM_MEDIA_TYPE& type, const AM_MEDIA_TYPE& partial);

// Frees what a record owns (format block, pUnk) and zeroes those fields; not the record.
void ClearMediaTypeRecord(AM_MEDIA_TYPE& record);

// {fourcc-0000-0010-8000-00AA00389B71}: the subtype family DirectShow builds from FOURCCs
// and wave format tags.
GUID FourccSubtype(uint32_t fourcc);

// What source and splitter pins offer.
MediaType ContainerStreamType(engine::ContainerKind container);
MediaType ElementaryStreamType(const engine::StreamInfo& stream);
// What decoders deliver: packed bottom-up BGR rows, and interleaved integer PCM.
MediaType Rgb24Type(const engine::VideoFormat& format);
MediaType PcmType(const engine::AudioFormat& format);
// The decoded type a stream will give, from what the probe knows (before any decoder
// exists); used to ask a downstream pin whether inserting a decoder is worth it.
MediaType DecodedPrototype(const engine::StreamInfo& stream);

// Major type of elementary streams that are neither video nor audio (subtitles, data):
// the FOURCC-family GUID of 'dats'.
inline constexpr GUID kMediaTypeOtherStream{
    0x73746164, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

}  // namespace vkp::dshow
