// Platform settings: initial values from the environment (the test sets
// VK_DECODER_THREADS=3 and VK_CONVERT_PLACEMENT=ahead), then whatever was set last.
#include "vkplatform/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

TEST(Settings, DecoderThreadsStartFromTheEnvironment) {
  const char* configured = std::getenv("VK_DECODER_THREADS");
  if (!configured) GTEST_SKIP() << "VK_DECODER_THREADS is not set for this run";
  EXPECT_EQ(VkPlatformGetDecoderThreads(), std::atoi(configured));
  VkPlatformSetDecoderThreads(1);
  EXPECT_EQ(VkPlatformGetDecoderThreads(), 1);
  VkPlatformSetDecoderThreads(-4);
  EXPECT_EQ(VkPlatformGetDecoderThreads(), 0);
}

TEST(Settings, ConversionPlacementStartsFromTheEnvironment) {
  const char* configured = std::getenv("VK_CONVERT_PLACEMENT");
  if (!configured || std::string(configured) != "ahead")
    GTEST_SKIP() << "VK_CONVERT_PLACEMENT=ahead is not set for this run";
  EXPECT_EQ(VkPlatformGetConversionPlacement(), VK_CONVERT_AHEAD);
  VkPlatformSetConversionPlacement(VK_CONVERT_AT_DELIVERY);
  EXPECT_EQ(VkPlatformGetConversionPlacement(), VK_CONVERT_AT_DELIVERY);
  // Anything that is not a placement is automatic.
  for (int invalid : {-1, 3, 1000}) {
    VkPlatformSetConversionPlacement(invalid);
    EXPECT_EQ(VkPlatformGetConversionPlacement(), VK_CONVERT_AUTO) << invalid;
  }
}

}  // namespace
