// Decoder-thread setting: initial value from the environment (the test sets
// VK_DECODER_THREADS=3), then whatever was set last.
#include "vkplatform/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>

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

}  // namespace
