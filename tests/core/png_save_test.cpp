// Saving core images as PNG, read back with libpng: true-colour and palettised pixels arrive
// unchanged, unsupported depths and unwritable paths fail with a record and leave no file.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "vkcore/vkcore.h"
#include "vkcore/vkio.h"

namespace {

class PngSaveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vkErrorClear();
    dir_ = std::filesystem::temp_directory_path() / ("vk_png_save_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    for (VkImageHandle image : created_) iVk_image_delete(image);
    std::filesystem::remove_all(dir_);
    vkErrorClear();
  }
  VkImageHandle Create(int64_t width, int64_t height, int64_t bpp) {
    VkImageHandle image = 0;
    EXPECT_EQ(iVk_image_create_DIB(width, height, bpp, 0, &image), 0);
    created_.push_back(image);
    return image;
  }
  std::string Path(const char* name) const { return (dir_ / name).string(); }

  std::filesystem::path dir_;
  std::vector<VkImageHandle> created_;
};

// The PNG's pixels as packed R,G,B rows.
std::vector<uint8_t> ReadRgb(const std::string& path, uint32_t* width, uint32_t* height) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.c_str())) return {};
  png.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, rgb.data(), 0, nullptr)) return {};
  *width = png.width;
  *height = png.height;
  return rgb;
}

TEST_F(PngSaveTest, TrueColourAndPalettisedPixelsSurviveTheRoundTrip) {
  // 5x3 at 24 bits: every byte distinct, rows padded to 16 bytes in the image.
  const VkImageHandle rgb = Create(5, 3, 24);
  std::vector<uint8_t> expected;
  for (int64_t y = 0; y < 3; ++y) {
    auto* row = static_cast<uint8_t*>(GPb_image_row_pointer_get(rgb, y));
    for (int i = 0; i < 15; ++i) row[i] = static_cast<uint8_t>(y * 40 + i * 3);
    expected.insert(expected.end(), row, row + 15);
  }
  ASSERT_EQ(vkImageSavePng(rgb, Path("rgb.png").c_str()), 0);
  uint32_t w = 0, h = 0;
  EXPECT_EQ(ReadRgb(Path("rgb.png"), &w, &h), expected);
  EXPECT_EQ(w, 5u);
  EXPECT_EQ(h, 3u);

  // 1 and 4 bits: indices packed most significant first, palette entries B,G,R,0.
  for (int64_t bits : {1, 4, 8}) {
    SCOPED_TRACE(std::to_string(bits) + " bits");
    const int64_t width = 11;
    const VkImageHandle indexed = Create(width, 2, bits);
    void* entries = nullptr;
    int32_t count = 0;
    ASSERT_EQ(iVk_image_DIB_palette_pntr_get(indexed, &entries, &count), 0);
    auto* palette = static_cast<uint8_t*>(entries);
    for (int32_t i = 0; i < count; ++i) {
      palette[i * 4] = static_cast<uint8_t>(i);            // blue
      palette[i * 4 + 1] = static_cast<uint8_t>(100 + i);  // green
      palette[i * 4 + 2] = static_cast<uint8_t>(200 - i);  // red
    }
    std::vector<uint8_t> want;
    for (int64_t y = 0; y < 2; ++y) {
      auto* row = static_cast<uint8_t*>(GPb_image_row_pointer_get(indexed, y));
      for (int64_t x = 0; x < width; ++x) {
        const auto index = static_cast<uint8_t>((x + y * 3) % count);
        const int64_t bit = x * bits;
        row[bit / 8] |= static_cast<uint8_t>(index << (8 - bits - bit % 8));
        want.insert(want.end(),
                    {palette[index * 4 + 2], palette[index * 4 + 1], palette[index * 4]});
      }
    }
    const std::string path = Path("indexed.png");
    ASSERT_EQ(vkImageSavePng(indexed, path.c_str()), 0);
    EXPECT_EQ(ReadRgb(path, &w, &h), want);
  }
  EXPECT_EQ(vkErrorCount(), 0);
}

TEST_F(PngSaveTest, RefusesWhatItCannotWriteAndLeavesNoFile) {
  const struct {
    const char* name;
    VkImageHandle image;
    std::string path;
    int64_t status;
  } cases[] = {
      {"16 bits", Create(4, 4, 16), Path("deep.png"), VK_ERR_UNSUPPORTED},
      {"32 bits", Create(4, 4, 32), Path("deeper.png"), VK_ERR_UNSUPPORTED},
      {"missing folder", Create(4, 4, 24), Path("no/such/dir.png"), VK_ERR_FAILED},
      {"a folder", Create(4, 4, 24), dir_.string(), VK_ERR_FAILED},
      {"no image", 0, Path("none.png"), VK_ERR_INVALID_HANDLE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vkErrorClear();
    EXPECT_EQ(vkImageSavePng(c.image, c.path.c_str()), c.status);
    EXPECT_GE(vkErrorCount(), 1);
    if (c.path != dir_.string()) {
      EXPECT_FALSE(std::filesystem::exists(c.path));
    }
  }
  EXPECT_EQ(vkImageSavePng(Create(1, 1, 24), nullptr), VK_ERR_NULL_ARGUMENT);
}

}  // namespace
