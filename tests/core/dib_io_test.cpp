// DIB descriptions and I/O contexts: what a format filter's page read relies on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "vkcore/vkcore.h"
#include "vkcore/vkio.h"

namespace {

// Error records outlive a single test, so the stack is emptied on both sides of each one. Tests
// here compare exact counts, and a leftover record would shift them.
class DibIoTest : public ::testing::Test {
 protected:
  void SetUp() override { vkErrorClear(); }
  void TearDown() override { vkErrorClear(); }
};

// Runs one description through its whole life at several depths: create, read back, allocate a
// palette where the depth has one, delete. The palette pointer must stay null until
// DIB_palette_alloc has run.
TEST_F(DibIoTest, DescriptionsKeepSizeDepthResolutionAndPalette) {
  struct Case {
    int64_t width, height, depth;
    int64_t rowBytes, paletteEntries;
  };
  // Rows are padded to a multiple of 4 bytes: 5 pixels at 24 bits are 15 bytes and take 16, and at
  // 1 bit they fit in one byte and take 4. Depths up to 8 have 2^depth palette entries, deeper
  // ones have none.
  const Case cases[] = {{640, 480, 24, 1920, 0}, {5, 2, 24, 16, 0}, {5, 2, 8, 8, 256},
                        {5, 2, 1, 4, 2},         {5, 2, 4, 4, 16},  {5, 2, 32, 20, 0}};
  const VkResolution resolution{0, 1, 0, 1, 2};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << "x" << c.depth);
    VkDibInfoHandle info = 0;
    ASSERT_EQ(DIB_info_create_cnvt_res(&info, c.width, c.height, c.depth, 0, &resolution), 0);
    EXPECT_EQ(DIB_width_get(info), c.width);
    EXPECT_EQ(DIB_height_get(info), c.height);
    EXPECT_EQ(DIBStd_raster_size_get(info), c.rowBytes);
    EXPECT_EQ(DIB_palette_size_get(info), c.paletteEntries);
    EXPECT_EQ(DIB_palette_pointer_get(info), nullptr) << "no palette before alloc";
    if (c.paletteEntries > 0) {
      ASSERT_EQ(DIB_palette_alloc(info), 0);
      auto* palette = static_cast<uint8_t*>(DIB_palette_pointer_get(info));
      ASSERT_NE(palette, nullptr);
      // An entry takes 4 bytes, so 256 entries need 1024. Filling the full span lets a memory
      // checker catch an allocation that is too short.
      std::memset(palette, 0x42, static_cast<size_t>(c.paletteEntries * 4));  // room for all
    } else {
      // At a depth without a palette the allocation is an error, not a silent success.
      EXPECT_NE(DIB_palette_alloc(info), 0);
    }
    VkDibInfoDescription description{};
    ASSERT_EQ(vkDibInfoGet(info, &description), 0);
    EXPECT_EQ(description.bitDepth, c.depth);
    EXPECT_EQ(description.paletteEntries, c.paletteEntries);
    EXPECT_EQ(std::memcmp(&description.resolution, &resolution, sizeof resolution), 0);
    EXPECT_EQ(DIB_info_delete(info), 0);
    // The first delete ends the handle, so a second one must be refused.
    EXPECT_NE(DIB_info_delete(info), 0);
  }
}

// Covers zero and negative sizes, a width beyond the limit and unsupported depths. A refusal must
// leave exactly one record and no handle for a caller to delete.
TEST_F(DibIoTest, BadDescriptionsRecordAnErrorAndLeaveTheHandle) {
  struct Case {
    int64_t width, height, depth;
  };
  const Case cases[] = {{0, 4, 24}, {4, 0, 24}, {-1, 4, 24}, {40000, 4, 24}, {4, 4, 12}, {4, 4, 0}};
  for (const auto& c : cases) {
    vkErrorClear();
    VkDibInfoHandle info = 0;
    EXPECT_NE(DIB_info_create_cnvt_res(&info, c.width, c.height, c.depth, 0, nullptr), 0);
    EXPECT_EQ(info, 0u);
    EXPECT_EQ(AF_error_check(), 1);
  }
  // Getters have no status to return, so a bad handle shows as 0 or null plus a record. The three
  // calls below must therefore add up to a count of 3.
  vkErrorClear();
  EXPECT_EQ(DIB_width_get(0), 0);
  EXPECT_EQ(DIBStd_raster_size_get(12345), 0);
  EXPECT_EQ(DIB_palette_pointer_get(0), nullptr);
  EXPECT_EQ(AF_error_check(), 3);
}

// IO_get_file_name answers a question and does not return a status: non-zero means a name was
// found. This is the reverse of the calls around it, where 0 is success.
TEST_F(DibIoTest, ContextFileNameIsOptional) {
  VkIoContext named = 0, unnamed = 0;
  ASSERT_EQ(vkIoCreate("clip.avi", &named), 0);
  ASSERT_EQ(vkIoCreate(nullptr, &unnamed), 0);
  const char* name = nullptr;
  EXPECT_NE(IO_get_file_name(named, &name), 0);
  EXPECT_STREQ(name, "clip.avi");
  name = nullptr;
  EXPECT_EQ(IO_get_file_name(unnamed, &name), 0);
  EXPECT_EQ(name, nullptr);
  EXPECT_EQ(vkIoDelete(named), 0);
  EXPECT_EQ(vkIoDelete(unnamed), 0);
  // A deleted context gives the same answer as one without a name.
  EXPECT_EQ(IO_get_file_name(named, &name), 0);
}

// A page on the memory of the page before it: rows delivered shorter than the page's rows keep
// their delivered bytes and read zero after them, and rows never delivered read zero.
TEST_F(DibIoTest, APageOnOldMemoryReadsZeroPastAndBetweenDeliveredRows) {
  VkIoContext io = 0;
  ASSERT_EQ(vkIoCreate("clip.avi", &io), 0);
  constexpr int64_t kWidth = 640, kHeight = 480, kStride = kWidth * 3;
  VkDibInfoHandle info = 0;
  ASSERT_EQ(DIB_info_create_cnvt_res(&info, kWidth, kHeight, 24, 0, nullptr), 0);
  // The page's rows are 640 * 3 = 1920 bytes, already a multiple of 4. The short row covers the
  // first 100, leaving 1820 that must read zero.
  const std::vector<uint8_t> full(kStride, 0xA5), part(100, 0x31);
  // The first pass fills a page with 0xA5, so any memory handed on is visibly dirty. The second
  // leaves a page with 0x31 at the start of its even rows and its odd rows undelivered.
  for (bool first : {true, false}) {
    ASSERT_EQ(IO_DIB_create_ex(io, info), 0);  // the second replaces the first
    for (int64_t y = 0; y < kHeight; ++y) {
      if (first) {
        ASSERT_EQ(IO_raster_set(io, full.data(), y, kStride), 0);
      } else if (y % 2 == 0) {
        ASSERT_EQ(IO_raster_set(io, part.data(), y, static_cast<uint32_t>(part.size())), 0);
      }
    }
  }
  // The first page's image went back to be reused when the second one was made.
  ASSERT_EQ(IO_DIB_create_ex(io, info), 0);
  // The odd rows are skipped again, so this page has both cases to clear: the tail of a short row
  // and a row that was not delivered.
  for (int64_t y = 0; y < kHeight; y += 2)
    ASSERT_EQ(IO_raster_set(io, part.data(), y, static_cast<uint32_t>(part.size())), 0);
  VkImageHandle page = 0;
  ASSERT_EQ(vkIoPageImageGet(io, &page), 0);
  for (int64_t y = 0; y < kHeight; ++y) {
    const auto* got = static_cast<const uint8_t*>(GPb_image_row_pointer_get(page, y));
    std::vector<uint8_t> expected(kStride, 0);
    // Even rows expect 100 bytes of 0x31 and then zeros, odd rows zeros throughout. An 0xA5 or a
    // stray 0x31 in the result would come from an earlier page.
    if (y % 2 == 0) std::copy(part.begin(), part.end(), expected.begin());
    ASSERT_EQ(std::vector<uint8_t>(got, got + kStride), expected) << "row " << y;
  }
  EXPECT_EQ(DIB_info_delete(info), 0);
  EXPECT_EQ(vkIoDelete(io), 0);
}

// The page-read sequence of a filter: describe, attributes, rows; then the page reads back.
TEST_F(DibIoTest, PageDescribedAndDeliveredRowByRowReadsBack) {
  VkIoContext io = 0;
  ASSERT_EQ(vkIoCreate("clip.avi", &io), 0);
  const uint8_t row[4] = {1, 2, 3, 0};
  // There is no page to take rows until IO_DIB_create_ex has made one, so this call must fail.
  EXPECT_NE(IO_raster_set(io, row, 0, 4), 0) << "rows before a description";

  VkDibInfoHandle info = 0;
  ASSERT_EQ(DIB_info_create_cnvt_res(&info, 3, 2, 8, 0, nullptr), 0);
  ASSERT_EQ(DIB_palette_alloc(info), 0);
  // Marks byte 1 of entry 5, at offset 4 * 5 + 1 = 21. It has to be written before
  // IO_DIB_create_ex, as the page takes its palette from the description then.
  static_cast<uint8_t*>(DIB_palette_pointer_get(info))[4 * 5 + 1] = 0x99;
  ASSERT_EQ(IO_DIB_create_ex(io, info), 0);
  // Deleting the description this early also shows that the page does not depend on it: rows,
  // state and palette are used afterwards.
  EXPECT_EQ(DIB_info_delete(info), 0) << "the caller still owns the description";

  VkResolution resolution{0, 1, 0, 1, 2};
  // The value argument depends on the attribute: the resolution is passed as the address of a
  // struct, the frame delay below as the number itself.
  EXPECT_EQ(IO_attribute_set(io, VK_IO_ATTR_RESOLUTION, reinterpret_cast<intptr_t>(&resolution)),
            0);
  resolution.unit = 99;  // the context keeps a copy, not the address
  EXPECT_EQ(IO_attribute_set(io, VK_IO_ATTR_FRAME_DELAY_MS, 40), 0);
  const uint8_t rows[2][4] = {{10, 11, 12, 0}, {20, 21, 22, 0}};
  EXPECT_EQ(IO_raster_set(io, rows[0], 0, 4), 0);
  EXPECT_EQ(IO_raster_set(io, rows[1], 1, 4), 0);
  // A two-row page accepts rows 0 and 1, and at 3 pixels of 8 bits a row holds at most 4 bytes.
  // These three refusals must not raise the delivered count checked below.
  EXPECT_NE(IO_raster_set(io, rows[1], 2, 4), 0);
  EXPECT_NE(IO_raster_set(io, rows[1], -1, 4), 0);
  EXPECT_NE(IO_raster_set(io, rows[1], 1, 5), 0) << "longer than the page's rows";

  VkIoPageState state{};
  ASSERT_EQ(vkIoPageStateGet(io, &state), 0);
  EXPECT_EQ(state.hasPage, 1);
  // Packs three checks into one number: 3 * 1000 + 2 * 100 + 8 = 3208.
  EXPECT_EQ(state.width * 1000 + state.height * 100 + state.bitDepth, 3208);
  EXPECT_EQ(state.rowsDelivered, 2);
  ASSERT_EQ(state.hasResolution, 1);
  EXPECT_EQ(state.resolution.unit, 2);
  intptr_t delay = 0;
  ASSERT_EQ(vkIoAttributeGet(io, VK_IO_ATTR_FRAME_DELAY_MS, &delay), 0);
  EXPECT_EQ(delay, 40);
  EXPECT_EQ(vkIoAttributeGet(io, 77, &delay), VK_ERR_NOT_FOUND);

  VkImageHandle page = 0;
  ASSERT_EQ(vkIoPageImageGet(io, &page), 0);
  auto* top = static_cast<uint8_t*>(GPb_image_row_pointer_get(page, 0));
  auto* bottom = static_cast<uint8_t*>(GPb_image_row_pointer_get(page, 1));
  // Three bytes are compared because the fourth is padding.
  EXPECT_EQ(std::vector<uint8_t>(top, top + 3), (std::vector<uint8_t>{10, 11, 12}));
  EXPECT_EQ(std::vector<uint8_t>(bottom, bottom + 3), (std::vector<uint8_t>{20, 21, 22}));
  void* entries = nullptr;
  int32_t count = 0;
  ASSERT_EQ(iVk_image_DIB_palette_pntr_get(page, &entries, &count), 0);
  EXPECT_EQ(count, 256);
  EXPECT_EQ(static_cast<uint8_t*>(entries)[4 * 5 + 1], 0x99) << "palette came along";

  // The handle from vkIoPageImageGet is borrowed. It ends with the context, so it must not be
  // deleted or used after this call.
  EXPECT_EQ(vkIoDelete(io), 0);
  EXPECT_EQ(iVk_image_is_valid(page), 0) << "the context owned its page";
}

// Detaching hands the page to the caller, in contrast to vkIoPageImageGet. The context's deletion
// then leaves the image alone, and the test has to delete it itself.
TEST_F(DibIoTest, DetachedPageOutlivesTheContext) {
  VkIoContext io = 0;
  ASSERT_EQ(vkIoCreate(nullptr, &io), 0);
  VkImageHandle page = 0;
  // Nothing has been described yet, so there is no page to detach.
  EXPECT_EQ(vkIoPageImageDetach(io, &page), VK_ERR_NOT_FOUND);
  VkDibInfoHandle info = 0;
  ASSERT_EQ(DIB_info_create_cnvt_res(&info, 2, 2, 24, 0, nullptr), 0);
  ASSERT_EQ(IO_DIB_create_ex(io, info), 0);
  ASSERT_EQ(vkIoPageImageDetach(io, &page), 0);
  EXPECT_EQ(vkIoDelete(io), 0);
  EXPECT_NE(iVk_image_is_valid(page), 0);
  EXPECT_EQ(iVk_image_delete(page), 0);
  EXPECT_EQ(DIB_info_delete(info), 0);
  EXPECT_NE(IO_DIB_create_ex(io, info), 0) << "stale context and description";
}

}  // namespace
