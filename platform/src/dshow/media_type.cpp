/*
 * Wraps AM_MEDIA_TYPE in a value that owns its format block and its pUnk reference, and builds the
 * types that pins offer. Copies are deep and made with CoTaskMemAlloc, so records handed out
 * follow the COM rules for freeing. An allocation failure does not throw: it clears valid_, which
 * travels with copies and moves until CopyTo or NewRecord reports it. The builder functions fill
 * the plain fields through the arrow operator and leave the format block to SetFormat.
 */
#include "dshow/media_type.h"

#include <cstring>
#include <utility>

namespace vkp::dshow {

namespace {

AM_MEDIA_TYPE ZeroRecord() {
  AM_MEDIA_TYPE record;
  std::memset(&record, 0, sizeof record);
  return record;
}

bool IsNull(REFGUID guid) {
  return guid == GUID_NULL;
}

// Copies `from` into `to` (which owns nothing yet). False when the format block could not be
// allocated; `to` then has no format block.
bool DeepCopy(const AM_MEDIA_TYPE& from, AM_MEDIA_TYPE& to) {
  // The plain copy also takes over the pointer to the source's block. It is cleared at once, so
  // that a failed allocation cannot leave two owners of one block.
  to = from;
  to.pbFormat = nullptr;
  to.cbFormat = 0;
  if (to.pUnk) to.pUnk->AddRef();
  if (from.cbFormat == 0 || !from.pbFormat) return true;
  auto* block = static_cast<BYTE*>(CoTaskMemAlloc(from.cbFormat));
  if (!block) return false;
  std::memcpy(block, from.pbFormat, from.cbFormat);
  to.pbFormat = block;
  to.cbFormat = from.cbFormat;
  return true;
}

// A missing frame time counts as one second in 100 ns units, which also keeps the bit rate
// division in Rgb24 away from zero.
REFERENCE_TIME OrOneSecond(int64_t value) {
  return value > 0 ? value : 10'000'000;
}

}  // namespace

MediaType::MediaType() : record_(ZeroRecord()) {}

MediaType::MediaType(const AM_MEDIA_TYPE& record) : record_(ZeroRecord()) {
  valid_ = DeepCopy(record, record_);
}

MediaType::MediaType(const MediaType& other) : record_(ZeroRecord()) {
  valid_ = other.valid_ && DeepCopy(other.record_, record_);
}

// The source is left with a zeroed record, so its destructor has nothing to free or release.
MediaType::MediaType(MediaType&& other) noexcept
    : record_(std::exchange(other.record_, ZeroRecord())), valid_(other.valid_) {}

// The argument is already a copy or a moved value. After the swap it holds the old record and
// frees it on return, which makes self-assignment harmless.
MediaType& MediaType::operator=(MediaType other) noexcept {
  std::swap(record_, other.record_);
  std::swap(valid_, other.valid_);
  return *this;
}

MediaType::~MediaType() {
  ClearMediaTypeRecord(record_);
}

void MediaType::SetFormat(REFGUID formatType, const void* data, size_t size) {
  // The old block goes first, so `data` must not point into this type's own format block.
  CoTaskMemFree(record_.pbFormat);
  record_.pbFormat = nullptr;
  record_.cbFormat = 0;
  record_.formattype = formatType;
  if (size == 0) return;
  auto* block = static_cast<BYTE*>(CoTaskMemAlloc(size));
  if (!block) {
    // The type is now marked as incomplete, and a later successful SetFormat does not lift the
    // mark.
    valid_ = false;
    return;
  }
  std::memcpy(block, data, size);
  record_.pbFormat = block;
  record_.cbFormat = static_cast<ULONG>(size);
}

// Overwrites *out without freeing what it held, so the caller must pass a record that owns
// nothing. On success the caller owns the block and the reference; on failure the record is all
// zero.
HRESULT MediaType::CopyTo(AM_MEDIA_TYPE* out) const {
  if (!out) return E_POINTER;
  *out = ZeroRecord();
  if (!valid_ || !DeepCopy(record_, *out)) {
    // A failed copy may already have taken a reference on pUnk, which is given back here before
    // the record is zeroed.
    ClearMediaTypeRecord(*out);
    *out = ZeroRecord();
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

// The caller frees both layers: the contents as ClearMediaTypeRecord does, then the record itself
// with CoTaskMemFree.
AM_MEDIA_TYPE* MediaType::NewRecord() const {
  auto* record = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  if (!record) return nullptr;
  if (FAILED(CopyTo(record))) {
    CoTaskMemFree(record);
    return nullptr;
  }
  return record;
}

// A GUID_NULL field in `partial` accepts anything: major type video with the other two null
// matches every video type. The contents of the format blocks are not compared.
bool MatchesPartial(const AM_MEDIA_TYPE& type, const AM_MEDIA_TYPE& partial) {
  if (!IsNull(partial.majortype) && !(partial.majortype == type.majortype)) return false;
  if (!IsNull(partial.subtype) && !(partial.subtype == type.subtype)) return false;
  if (!IsNull(partial.formattype) && !(partial.formattype == type.formattype)) return false;
  return true;
}

bool MediaType::MatchesPartial(const AM_MEDIA_TYPE& partial) const {
  return dshow::MatchesPartial(record_, partial);
}

// Leaves the record itself allocated. Both pointers are nulled, so clearing the same record twice
// does no harm.
void ClearMediaTypeRecord(AM_MEDIA_TYPE& record) {
  CoTaskMemFree(record.pbFormat);
  record.pbFormat = nullptr;
  record.cbFormat = 0;
  if (IUnknown* unknown = std::exchange(record.pUnk, nullptr)) unknown->Release();
}

// The code becomes the first field of a fixed GUID pattern. The wave format tag 1, for instance,
// gives 00000001-0000-0010-8000-00AA00389B71, which is the PCM subtype.
GUID FourccSubtype(uint32_t fourcc) {
  return GUID{fourcc, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}

MediaType ContainerStreamType(engine::ContainerKind container) {
  MediaType type;
  type->majortype = MEDIATYPE_Stream;
  // Every container kind other than AVI is announced with the MPEG-1 system subtype.
  type->subtype =
      container == engine::ContainerKind::Avi ? MEDIASUBTYPE_Avi : MEDIASUBTYPE_MPEG1System;
  type->formattype = FORMAT_None;
  type->bFixedSizeSamples = TRUE;
  type->lSampleSize = 1;
  return type;
}

MediaType ElementaryStreamType(const engine::StreamInfo& stream) {
  MediaType type;
  type->subtype = FourccSubtype(stream.fourcc);
  type->bTemporalCompression = TRUE;
  switch (stream.kind) {
    case engine::StreamKind::Video: {
      type->majortype = MEDIATYPE_Video;
      VIDEOINFOHEADER info{};
      info.rcSource = info.rcTarget = RECT{0, 0, stream.width, stream.height};
      info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
      info.bmiHeader.biWidth = stream.width;
      info.bmiHeader.biHeight = stream.height;
      info.bmiHeader.biPlanes = 1;
      info.bmiHeader.biCompression = stream.fourcc;
      type.SetFormat(FORMAT_VideoInfo, &info, sizeof info);
      break;
    }
    case engine::StreamKind::Audio: {
      type->majortype = MEDIATYPE_Audio;
      WAVEFORMATEX wave{};
      // A code that fits in 16 bits is used as the wave format tag itself; a larger one would be
      // cut off by the WORD field and gets a fixed tag instead.
      wave.wFormatTag = stream.fourcc <= 0xFFFF ? static_cast<WORD>(stream.fourcc) : 0xFFFE;
      wave.nChannels = static_cast<WORD>(stream.channels);
      wave.nSamplesPerSec = static_cast<DWORD>(stream.sampleRate);
      type.SetFormat(FORMAT_WaveFormatEx, &wave, sizeof wave);
      break;
    }
    case engine::StreamKind::Other:
      type->majortype = kMediaTypeOtherStream;
      type->formattype = FORMAT_None;
      break;
  }
  return type;
}

namespace {

MediaType Rgb24(int width, int height, uint32_t stride, int64_t avgTimePerFrame) {
  MediaType type;
  type->majortype = MEDIATYPE_Video;
  type->subtype = MEDIASUBTYPE_RGB24;
  type->bFixedSizeSamples = TRUE;
  type->lSampleSize = stride * static_cast<uint32_t>(height);
  VIDEOINFOHEADER info{};
  info.rcSource = info.rcTarget = RECT{0, 0, width, height};
  info.AvgTimePerFrame = avgTimePerFrame;
  // Computed in 64 bits, as the product exceeds 32 bits early on. A 1920x1080 picture with a
  // stride of 5760 has 6,220,800 bytes, which at a frame time of 400,000 makes 1,244,160,000 bits
  // per second. Rates beyond 32 bits are capped on the next line.
  const uint64_t bitsPerSecond =
      uint64_t(type->lSampleSize) * 8 * 10'000'000 / uint64_t(OrOneSecond(avgTimePerFrame));
  info.dwBitRate = bitsPerSecond > 0xFFFFFFFFu ? 0xFFFFFFFFu : DWORD(bitsPerSecond);
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;  // positive: bottom row first
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  info.bmiHeader.biSizeImage = type->lSampleSize;
  type.SetFormat(FORMAT_VideoInfo, &info, sizeof info);
  return type;
}

MediaType Pcm(int sampleRate, int channels, int bitsPerSample) {
  MediaType type;
  type->majortype = MEDIATYPE_Audio;
  type->subtype = MEDIASUBTYPE_PCM;
  type->bFixedSizeSamples = TRUE;
  WAVEFORMATEX wave{};
  wave.wFormatTag = WAVE_FORMAT_PCM;
  wave.nChannels = static_cast<WORD>(channels);
  wave.nSamplesPerSec = static_cast<DWORD>(sampleRate);
  wave.wBitsPerSample = static_cast<WORD>(bitsPerSample);
  // One block holds one sample for each channel: 16-bit stereo gives 4 bytes, and at 48,000 Hz
  // 192,000 bytes per second.
  wave.nBlockAlign = static_cast<WORD>(channels * bitsPerSample / 8);
  wave.nAvgBytesPerSec = wave.nSamplesPerSec * wave.nBlockAlign;
  type->lSampleSize = wave.nBlockAlign;
  type.SetFormat(FORMAT_WaveFormatEx, &wave, sizeof wave);
  return type;
}

}  // namespace

MediaType Rgb24Type(const engine::VideoFormat& format) {
  return Rgb24(format.width, format.height, format.stride, format.avgTimePerFrame);
}

MediaType PcmType(const engine::AudioFormat& format) {
  return Pcm(format.sampleRate, format.channels, format.bitsPerSample);
}

MediaType DecodedPrototype(const engine::StreamInfo& stream) {
  if (stream.kind == engine::StreamKind::Video) {
    // Rows are padded to a multiple of 4 bytes: a width of 1366 needs 4098 bytes and gets 4100.
    const uint32_t stride = (uint32_t(stream.width) * 3 + 3) & ~3u;
    return Rgb24(stream.width, stream.height, stride, 0);
  }
  // Sound is always offered as 16-bit PCM here; a stream that is neither video nor audio gets an
  // empty type.
  if (stream.kind == engine::StreamKind::Audio) return Pcm(stream.sampleRate, stream.channels, 16);
  return MediaType();
}

}  // namespace vkp::dshow
