// Telling an MPEG-1/2 packet that holds one B picture, the only kind random access counts as
// left undecoded where pictures are numbered by their order of output.
#include "engine/unneeded_pictures.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// A picture header (start code, temporal reference 5, coding type) and some slice bytes.
Bytes Picture(int codingType) {
  return {0x00, 0x00, 0x01, 0x00, 0x01, static_cast<uint8_t>(0x40 | codingType << 3),
          0xFF, 0xF8, 0x00, 0x00, 0x01, 0x01,
          0x12, 0x34, 0x00, 0x01, 0x56};
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

TEST(MpegBPicture, OnlyAPacketOfOneBPictureIsOne) {
  const Bytes sequenceAndGop = {0x00, 0x00, 0x01, 0xB3, 0x16, 0x00, 0xF0, 0x15,
                                0x00, 0x00, 0x01, 0xB8, 0x00, 0x08, 0x00, 0x00};
  const Bytes b = Picture(3);
  const struct {
    const char* what;
    Bytes packet;
    bool single;
  } cases[] = {
      {"a B picture", b, true},
      {"a B picture after sequence and GOP headers", Join({sequenceAndGop, b}), true},
      {"an I picture", Picture(1), false},
      {"a P picture", Picture(2), false},
      {"a D picture", Picture(4), false},
      {"two B field pictures", Join({b, b}), false},
      {"a B picture, then a P picture", Join({b, Picture(2)}), false},
      {"a picture header cut short", Bytes(b.begin(), b.begin() + 5), false},
      {"headers and no picture", sequenceAndGop, false},
      {"no start code at all", Bytes(64, 0x5A), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(vkp::engine::IsSingleMpegBPicture(c.packet.data(), static_cast<int>(c.packet.size())),
              c.single)
        << c.what;
  EXPECT_FALSE(vkp::engine::IsSingleMpegBPicture(nullptr, 0));
}

}  // namespace
