#include "engine/unneeded_pictures.h"

#include <cstring>

namespace vkp::engine {

bool SkipsNonReferenceByPacket(AVCodecID codec) {
  switch (codec) {
    case AV_CODEC_ID_MPEG1VIDEO:
    case AV_CODEC_ID_MPEG2VIDEO:
    case AV_CODEC_ID_H264:   // nal_ref_idc 0: B-pyramid references stay
    case AV_CODEC_ID_HEVC:   // sub-layer non-reference NAL types only
    case AV_CODEC_ID_MPEG4:  // B-VOPs
      return true;
    default:
      return false;
  }
}

bool SkipsBPicturesByCount(AVCodecID codec) {
  return codec == AV_CODEC_ID_MPEG1VIDEO || codec == AV_CODEC_ID_MPEG2VIDEO;
}

bool IsSingleMpegBPicture(const uint8_t* data, int size) {
  if (!data || size < 6) return false;
  constexpr int kBPicture = 3;
  int pictures = 0;
  const uint8_t* p = data;
  const uint8_t* end = data + size;
  // Start codes 00 00 01 xx; a picture start code is xx == 00, followed by 10 bits of
  // temporal reference and 3 of picture coding type.
  while (end - p >= 4) {
    const void* hit = std::memchr(p + 2, 0x01, static_cast<size_t>(end - p - 2));
    if (!hit) break;
    const uint8_t* one = static_cast<const uint8_t*>(hit);
    if (one[-1] != 0 || one[-2] != 0 || one + 1 >= end) {
      p = one - 1;
      continue;
    }
    if (one[1] == 0x00) {
      if (end - one < 4) return false;  // a picture header cut short
      // One B picture or nothing: a first picture of another type ends the search.
      if (++pictures > 1 || ((one[3] >> 3) & 7) != kBPicture) return false;
    }
    p = one + 1;
  }
  return pictures == 1;
}

}  // namespace vkp::engine
