// vkmult info's sound duration when the sound misbehaves: a read that times out mid-sound is
// not taken for the end (the length stays exact), a sound that keeps stalling or cannot be
// seeked is an error, never a made-up length.
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "audio_duration.h"
#include "reference.h"
#include "vkplatform/fault.h"

namespace {

struct Case {
  const char* file;
  uint64_t rate, bits, channels;
};

class AudioDurationFaultsTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    const char* component = std::getenv("VK_COMPONENT");
    ASSERT_NE(component, nullptr);
    plugin_ = std::make_unique<vkmult::Plugin>(component);
    path_ = vktest::TestMedia(GetParam().file);
    std::vector<uint8_t> pcm;
    ASSERT_TRUE(vktest::ReferencePcm(path_, "s16le", &pcm));
    const uint64_t frames = pcm.size() / (2 * GetParam().channels);
    expectedMs_ = static_cast<int64_t>((frames * 1000 + GetParam().rate / 2) / GetParam().rate);
  }
  void TearDown() override {
    VkFaultClearAll();
    vkErrorClear();
  }

  int64_t Measure() {
    vkmult::MultFile file(path_);
    return vkmult::MeasureAudioDurationMs(file, file.DurationMs(), GetParam().rate, GetParam().bits,
                                          GetParam().channels);
  }

  std::unique_ptr<vkmult::Plugin> plugin_;
  std::string path_;
  int64_t expectedMs_ = 0;
};

TEST_P(AudioDurationFaultsTest, ExactWithoutFaults) {
  EXPECT_EQ(Measure(), expectedMs_);
}

// Each finite wait in turn times out once (the graph's first-sample wait and the reads' data
// waits): the read it ends comes back short, and the length must stay exact.
TEST_P(AudioDurationFaultsTest, OneTimedOutReadIsNotTheEnd) {
  for (int skip = 0; skip < 12; ++skip) {
    SCOPED_TRACE("wait " + std::to_string(skip) + " times out");
    ASSERT_EQ(VkFaultArm("WaitForMultipleObjects", nullptr, VK_WAIT_TIMEOUT_FAULT, skip, 1), S_OK);
    EXPECT_EQ(Measure(), expectedMs_);
    VkFaultClearAll();
  }
}

TEST_P(AudioDurationFaultsTest, SoundThatKeepsStallingIsAnError) {
  // The open's own waits pass; from the measurement on, every read times out.
  vkmult::MultFile file(path_);
  ASSERT_EQ(VkFaultArm("WaitForMultipleObjects", nullptr, VK_WAIT_TIMEOUT_FAULT, 0, -1), S_OK);
  try {
    vkmult::MeasureAudioDurationMs(file, file.DurationMs(), GetParam().rate, GetParam().bits,
                                   GetParam().channels);
    ADD_FAILURE() << "a length was given for a sound that never came";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("stalls"), std::string::npos) << e.what();
  }
}

TEST_P(AudioDurationFaultsTest, FailedSeekIsAnError) {
  vkmult::MultFile file(path_);
  ASSERT_EQ(VkFaultArm("SetPositions", nullptr, E_FAIL, 0, -1), S_OK);
  try {
    vkmult::MeasureAudioDurationMs(file, file.DurationMs(), GetParam().rate, GetParam().bits,
                                   GetParam().channels);
    ADD_FAILURE() << "a length was given without a seek";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("cannot seek the sound"), std::string::npos) << e.what();
  }
}

// Sound that ends before the picture (a step back) and sound that outlasts it (steps forward,
// then halving), both PCM.
INSTANTIATE_TEST_SUITE_P(
    Files, AudioDurationFaultsTest,
    ::testing::Values(Case{"sound_ends_before_picture_mjpeg_4s_pcm16_750ms.avi", 44100, 16, 2},
                      Case{"sound_outlasts_picture_mjpeg_1s_pcm16_12s.avi", 8000, 16, 1}));

}  // namespace
