// PNG files written on the queue's threads: each file holds its own frame's pixels exactly,
// and the first failure reaches the caller.
#include "png_write_queue.h"

#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

namespace {

namespace fs = std::filesystem;

// The same seed always gives the same pixels, so the checks regenerate the expected image instead
// of storing it. Values run from 0 to 240 in steps of 40.
std::string Noise(int width, int height, unsigned seed) {
  std::mt19937 random(seed);
  std::string rgb(static_cast<size_t>(width) * height * 3, '\0');
  for (char& byte : rgb) byte = static_cast<char>(random() % 7 * 40);  // runs and repeats
  return rgb;
}

// On failure it returns a word of 10 or 11 bytes, which cannot equal RGB data, whose length is a
// multiple of 3.
std::string ReadRgb(const fs::path& path) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.c_str())) return "unreadable";
  png.format = PNG_FORMAT_RGB;
  std::string rgb(PNG_IMAGE_SIZE(png), '\0');
  if (!png_image_finish_read(&png, nullptr, rgb.data(), 0, nullptr)) return "undecodable";
  return rgb;
}

class PngWriteQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep tests running at the same time out of each other's
    // folders.
    dir_ = fs::temp_directory_path() /
           ("vkmult_png_queue_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(PngWriteQueueTest, EveryFileHoldsItsOwnPixels) {
  constexpr int kFiles = 12, kWidth = 37, kHeight = 9;
  {
    // The inner scope destroys the queue before any file is read back.
    vkmult::PngWriteQueue queue(3);
    for (int i = 0; i < kFiles; ++i)
      queue.Write(dir_ / ("f" + std::to_string(i) + ".png"), kWidth, kHeight,
                  Noise(kWidth, kHeight, static_cast<unsigned>(i)));
    queue.Finish();
  }
  for (int i = 0; i < kFiles; ++i)
    EXPECT_EQ(ReadRgb(dir_ / ("f" + std::to_string(i) + ".png")),
              Noise(kWidth, kHeight, static_cast<unsigned>(i)))
        << "file " << i;
}

TEST_F(PngWriteQueueTest, FirstFailureIsThrownAndItsFileIsNotLeft) {
  std::ofstream(dir_ / "plain_file") << "x";
  const fs::path bad = dir_ / "plain_file" / "f.png";  // a file where a folder should be
  // Declared outside the try block so the message outlives the queue.
  std::string what;
  try {
    vkmult::PngWriteQueue queue(2);  // joined before the checks, whichever call threw
    queue.Write(dir_ / "before.png", 4, 4, Noise(4, 4, 1));
    queue.Write(bad, 4, 4, Noise(4, 4, 2));
    // The failure may surface in one of these later writes or only in Finish, so both sit inside
    // the try. Whether after.png exists is left unchecked.
    for (int i = 0; i < 100; ++i) queue.Write(dir_ / "after.png", 4, 4, Noise(4, 4, 3));
    queue.Finish();
  } catch (const std::runtime_error& e) {
    what = e.what();
  }
  EXPECT_NE(what.find(bad.string()), std::string::npos) << what;
  EXPECT_FALSE(fs::exists(bad));
  // A file queued ahead of the failing one must still be complete.
  EXPECT_EQ(ReadRgb(dir_ / "before.png"), Noise(4, 4, 1));
}

}  // namespace
