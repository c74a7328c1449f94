// Saving core images as PNG, read back with libpng: true-colour and palettised pixels arrive
// unchanged, unsupported depths and unwritable paths fail with a record and leave no file.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "vkcore/vkcore.h"
#include "vkcore/vkio.h"

namespace {

// Writes images and raw RGB rows to PNG files and compares what libpng reads back with the bytes
// put in, then checks the refusals and failed writes. The fixture gives each process its own
// temporary folder, named by process id, and owns every image handle made through Create until
// TearDown deletes it. Tests build paths with Path, which creates nothing, so a file found there
// came from the call under test. ReadRgb is the independent reader: it turns palettised files into
// RGB too, so one comparison serves all depths.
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
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot stand in a function
    // that returns one.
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
  // libpng's simplified reader needs a zeroed structure with the version set before the first
  // call. On failure the result is empty and width and height stay as the caller had them.
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.c_str())) return {};
  // Chosen after the header is read and before the size is computed, since PNG_IMAGE_SIZE depends
  // on the format. A 5x3 picture takes 5 * 3 * 3 = 45 bytes.
  png.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(png));
  // A row stride of 0 asks for rows without padding.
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
    // Row 0 ends at 42 and row 1 starts at 40, but 40 is not a multiple of 3, so the overlapping
    // ranges share no value.
    for (int i = 0; i < 15; ++i) row[i] = static_cast<uint8_t>(y * 40 + i * 3);
    // Takes the 15 pixel bytes and leaves out the padding byte. They are compared unswapped, so
    // 24-bit pixels are held as R,G,B, unlike the palette entries below.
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
    // 11 pixels end inside a byte at 1 and 4 bits: they fill 11 bits of 2 bytes, or 44 bits of 6
    // bytes.
    const int64_t width = 11;
    const VkImageHandle indexed = Create(width, 2, bits);
    void* entries = nullptr;
    int32_t count = 0;
    ASSERT_EQ(iVk_image_DIB_palette_pntr_get(indexed, &entries, &count), 0);
    auto* palette = static_cast<uint8_t*>(entries);
    for (int32_t i = 0; i < count; ++i) {
      palette[i * 4] = static_cast<uint8_t>(i);            // blue
      palette[i * 4 + 1] = static_cast<uint8_t>(100 + i);  // green
      // Wraps above index 200, so entry 255 gets 201; blue equals the index and keeps the entries
      // distinct.
      palette[i * 4 + 2] = static_cast<uint8_t>(200 - i);  // red
    }
    std::vector<uint8_t> want;
    for (int64_t y = 0; y < 2; ++y) {
      auto* row = static_cast<uint8_t*>(GPb_image_row_pointer_get(indexed, y));
      for (int64_t x = 0; x < width; ++x) {
        // The shift by 3 makes the second row differ from the first, so swapped or repeated rows
        // show.
        const auto index = static_cast<uint8_t>((x + y * 3) % count);
        const int64_t bit = x * bits;
        // At 4 bits, pixel 0 shifts by 4 into the high half of byte 0 and pixel 1 by 0 into the
        // low half; at 1 bit, pixel 10 shifts by 5 in byte 1. The OR relies on the new image's
        // pixels being zero.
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
    // The folder itself exists before the call, so its presence says nothing about a leftover
    // file.
    if (c.path != dir_.string()) {
      EXPECT_FALSE(std::filesystem::exists(c.path));
    }
  }
  EXPECT_EQ(vkImageSavePng(Create(1, 1, 24), nullptr), VK_ERR_NULL_ARGUMENT);
}

// A write that fails on a device reports it and leaves the device alone (removing what a
// failed write left is for regular files only). The device is a node of the full device made
// in the test's folder, so a regression cannot take away the system's own.
TEST_F(PngSaveTest, AFailedWriteToADeviceLeavesTheDevice) {
  const std::string full = Path("full");
  if (::mknod(full.c_str(), S_IFCHR | 0600, makedev(1, 7)) != 0)
    GTEST_SKIP() << "cannot make a device node here (not root)";
  std::vector<uint8_t> rgb(64 * 64 * 3, 0x5a);
  const struct {
    const char* name;
    int64_t status;
  } cases[] = {
      {"24 bits", vkImageSavePng(Create(64, 64, 24), full.c_str())},
      {"8 bits", vkImageSavePng(Create(64, 64, 8), full.c_str())},
      {"RGB rows", vkPngWriteRgb(full.c_str(), 64, 64, rgb.data(), 64 * 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.status, VK_ERR_FAILED);
    struct stat st {};
    EXPECT_TRUE(::stat(full.c_str(), &st) == 0 && S_ISCHR(st.st_mode));
  }
}

TEST_F(PngSaveTest, RgbRowsRoundTripAndBadArgumentsAreRefused) {
  const int64_t width = 33, height = 7, stride = 33 * 3 + 5;  // padded rows
  std::vector<uint8_t> rows(static_cast<size_t>(stride * height));
  // The padding gets pattern bytes as well, so a writer that took them for pixels would shift the
  // rows and fail the comparison.
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<uint8_t>(i * 7);
  ASSERT_EQ(vkPngWriteRgb(Path("rows.png").c_str(), width, height, rows.data(), stride), VK_OK);
  uint32_t w = 0, h = 0;
  const std::vector<uint8_t> back = ReadRgb(Path("rows.png"), &w, &h);
  ASSERT_EQ(w, 33u);
  ASSERT_EQ(h, 7u);
  // The rows read back are 33 * 3 = 99 bytes apart, the source rows 104, so each is addressed with
  // its own step.
  for (int64_t y = 0; y < height; ++y)
    EXPECT_EQ(std::memcmp(&back[static_cast<size_t>(y * width * 3)],
                          &rows[static_cast<size_t>(y * stride)], static_cast<size_t>(width * 3)),
              0);
  EXPECT_EQ(vkPngWriteRgb(nullptr, 1, 1, rows.data(), 3), VK_ERR_NULL_ARGUMENT);
  EXPECT_EQ(vkPngWriteRgb(Path("x.png").c_str(), 0, 1, rows.data(), 3), VK_ERR_BAD_SIZE);
  // Four RGB pixels need 12 bytes, so a stride of 11 is one too short.
  EXPECT_EQ(vkPngWriteRgb(Path("x.png").c_str(), 4, 1, rows.data(), 11), VK_ERR_BAD_SIZE);
  EXPECT_FALSE(std::filesystem::exists(Path("x.png")));
}

}  // namespace
