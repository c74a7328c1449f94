// Decoder threads when several video instances are open: an explicit count holds, a lone
// decoder keeps FFmpeg's default, and the others share the cores; the count of open
// decoders follows the shares' lifetimes, moves included.
#include "dshow/decoder_thread_share.h"

#include <gtest/gtest.h>

#include <optional>
#include <utility>

namespace vkp::dshow {
namespace {

TEST(DecoderThreadShare, ExplicitCountHoldsOtherwiseCoresAreShared) {
  struct Case {
    int setting, cores, open, threads;
  } const cases[] = {
      {0, 15, 1, 0},  // alone: FFmpeg's default
      {0, 15, 2, 7},  {0, 15, 4, 3},  {0, 15, 8, 1},
      {0, 15, 15, 1}, {0, 15, 40, 1},                 // never below one thread
      {0, 2, 2, 1},   {0, 1, 3, 1},   {3, 15, 8, 3},  // VK_DECODER_THREADS=3 overrides the share
      {1, 64, 1, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DecoderThreadsFor(c.setting, c.cores, c.open), c.threads)
        << "setting " << c.setting << ", cores " << c.cores << ", open " << c.open;
  EXPECT_EQ(CoreShare(15, 0), 15);
}

TEST(DecoderThreadShare, CountsOpenDecodersWhileTheyLive) {
  const int base = OpenVideoDecoders();
  std::optional<DecoderThreadShare> first;
  first.emplace();
  EXPECT_EQ(first->OpenWhenTaken(), base + 1);
  {
    DecoderThreadShare second;
    EXPECT_EQ(second.OpenWhenTaken(), base + 2);
    DecoderThreadShare moved(std::move(second));  // a move does not count twice
    EXPECT_EQ(OpenVideoDecoders(), base + 2);
    moved = std::move(*first);  // the share it held is released, the moved-in one kept
    EXPECT_EQ(OpenVideoDecoders(), base + 1);
  }
  EXPECT_EQ(OpenVideoDecoders(), base);
  first.reset();  // moved from: no longer counted
  EXPECT_EQ(OpenVideoDecoders(), base);
}

}  // namespace
}  // namespace vkp::dshow
