// A video file as a multi-page image, end to end through the real core's file-format side:
// detection (by the context's name and by the FILENAME parameter), page count, information
// and page loads whose pixels are ffmpeg's own decode of frame page - 1.
#include <cstring>
#include <memory>

#include "source_harness.h"
#include "vkcore/vkio.h"

namespace sourcetest {
namespace {

// Each test opens an I/O context on a media file, runs the format calls on it as format 67 and
// compares the resulting page image with a reference decode of the same file. Pages count from one
// and reference frames from zero, so page p is checked against frame p - 1. A page load leaves its
// image, row count, resolution and delay in the context, so the getters have to follow the load
// they check.
constexpr int64_t kFormatId = 67;
constexpr char kMultread[] = "..\\..\\..\\..\\Common\\Components\\MULT\\multread";

// An I/O context deleted on scope exit.
class IoContext {
 public:
  // A null fileName makes a nameless context. EXPECT is used because an ASSERT macro expands to a
  // return statement that a constructor cannot hold.
  explicit IoContext(const char* fileName) { EXPECT_EQ(vkIoCreate(fileName, &io_), 0); }
  ~IoContext() { vkIoDelete(io_); }
  IoContext(const IoContext&) = delete;
  IoContext& operator=(const IoContext&) = delete;
  VkIoContext get() const { return io_; }

 private:
  VkIoContext io_ = 0;
};

// Counts the matches instead of stopping at the first, so a caller can insist on exactly one
// record. Records from other source files are passed over.
int64_t MultreadRecordsAt(int64_t line, int64_t code) {
  int64_t found = 0;
  for (int64_t i = 0; i < vkErrorCount(); ++i) {
    VkErrorRecord record{};
    if (vkErrorGet(i, &record) == 0 && std::strcmp(record.file, kMultread) == 0 &&
        record.line == line && record.code == code) {
      ++found;
    }
  }
  return found;
}

struct PagedFile {
  const char* name;
  intptr_t delayMs;  // the frame delay attribute
};

class PagesTest : public SourceTest, public ::testing::WithParamInterface<PagedFile> {};

TEST_P(PagesTest, PagesAreFramesFromOneWithTheirDelay) {
  const std::string path = Media(GetParam().name);
  const vktest::RgbFrames& reference = Reference(GetParam().name);
  const auto frames = static_cast<uint32_t>(reference.frames.size());
  // More than ten frames guarantee that pages 7 and frames / 2 exist; with 11 frames the middle
  // load is page 5, frame 4.
  ASSERT_GT(frames, 10u);
  IoContext io(path.c_str());

  int64_t format = 0;
  ASSERT_EQ(vkFormatDetect(io.get(), &format), 0);
  EXPECT_EQ(format, kFormatId);
  int32_t pages = 0;
  ASSERT_EQ(vkFormatPageCount(kFormatId, io.get(), nullptr, &pages), 0);
  EXPECT_EQ(pages, static_cast<int32_t>(frames));

  VkDibInfoHandle info = 0;
  ASSERT_EQ(vkFormatInfo(kFormatId, io.get(), nullptr, &info), 0);
  VkDibInfoDescription description{};
  ASSERT_EQ(vkDibInfoGet(info, &description), 0);
  EXPECT_EQ(description.width, reference.width);
  EXPECT_EQ(description.height, reference.height);
  EXPECT_EQ(description.bitDepth, 24);
  EXPECT_EQ(description.paletteEntries, 0);
  EXPECT_EQ(DIB_info_delete(info), 0);

  // Page 0 and 1 are both frame 0; shuffled, so every load positions afresh.
  const struct {
    uint32_t page;
    uint64_t frame;
  } loads[] = {{frames, frames - 1}, {1, 0}, {7, 6}, {0, 0}, {frames / 2, frames / 2 - 1}, {2, 1}};
  for (const auto& load : loads) {
    SCOPED_TRACE("page " + std::to_string(load.page));
    ASSERT_EQ(vkFormatPageLoad(kFormatId, io.get(), nullptr, load.page), 0);
    VkImageHandle image = 0;
    ASSERT_EQ(vkIoPageImageGet(io.get(), &image), 0);
    EXPECT_TRUE(ImageIsFrame(image, reference, load.frame));  // rows top row first
    VkIoPageState state{};
    ASSERT_EQ(vkIoPageStateGet(io.get(), &state), 0);
    // The same context serves every load, so equality with the height also shows that the row
    // count restarts for each page instead of adding up.
    EXPECT_EQ(state.rowsDelivered, reference.height);
    EXPECT_EQ(state.hasResolution, 1);
    EXPECT_EQ(state.resolution.xDenominator, 1);
    EXPECT_EQ(state.resolution.unit, 2);
    intptr_t delay = 0;
    ASSERT_EQ(vkIoAttributeGet(io.get(), VK_IO_ATTR_FRAME_DELAY_MS, &delay), 0);
    EXPECT_EQ(delay, GetParam().delayMs);
  }
  EXPECT_EQ(vkErrorCount(), 0);

  // The first page just past the end, and the largest 32-bit value, which turns into -1 if it is
  // held as a signed number and would then pass a signed comparison with the page count.
  for (uint32_t page : {frames + 1, 4294967295u}) {
    SCOPED_TRACE("page " + std::to_string(page));
    vkErrorClear();
    EXPECT_EQ(vkFormatPageLoad(kFormatId, io.get(), nullptr, page), 1);
    EXPECT_EQ(MultreadRecordsAt(512, -2005), 1);
    // This context has already delivered good pages, so the check also covers that a refusal drops
    // the earlier image.
    VkImageHandle image = 0;
    EXPECT_NE(vkIoPageImageGet(io.get(), &image), 0) << "a refused page shows no image";
  }
}

INSTANTIATE_TEST_SUITE_P(Files, PagesTest,
                         ::testing::Values(PagedFile{"h264_bframes.avi", 40},
                                           PagedFile{"mpeg1_system_mp2.mpg", 33}),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           for (char& c : name) {
                             // Test names may hold only letters, digits and underscores:
                             // h264_bframes.avi becomes h264_bframes_avi.
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

// Each page load opens and frees its own graph: alternating between two files, every load
// must show its own file's frame, whatever engine the platform hands the open on to.
TEST_F(SourceTest, PagesOfTwoFilesReadAlternately) {
  const char* names[] = {"h264_bframes.avi", "mpeg1_system_mp2.mpg"};
  for (int round = 0; round < 3; ++round) {
    for (const char* name : names) {
      const vktest::RgbFrames& reference = Reference(name);
      ASSERT_GT(reference.frames.size(), 10u);
      // Takes the frames at one, two and three quarters of the file: 25, 50 and 75 out of 100. The
      // result stays below the frame count, so frame + 1 is a valid page.
      const uint64_t frame = (reference.frames.size() * (round + 1)) / 4;
      SCOPED_TRACE(std::string(name) + " frame " + std::to_string(frame));
      IoContext io(Media(name).c_str());
      ASSERT_EQ(vkFormatPageLoad(kFormatId, io.get(), nullptr, static_cast<uint32_t>(frame + 1)),
                0);
      VkImageHandle image = 0;
      ASSERT_EQ(vkIoPageImageGet(io.get(), &image), 0);
      EXPECT_TRUE(ImageIsFrame(image, reference, frame));
    }
  }
  EXPECT_EQ(vkErrorCount(), 0);
}

TEST_F(SourceTest, ANamelessContextUsesTheFilenameParameterAndTheFileNameArgument) {
  const std::string path = Media("mjpeg_pcm16.avi");
  IoContext unnamed(nullptr);
  int64_t format = -1;
  // The parameter is kept outside the context, so it is emptied first; detection then has no name
  // at all and must answer format 0 with a success status.
  ASSERT_EQ(GPb_fltrm_ctrl_set(kFormatId, "FILENAME", ""), 0);
  ASSERT_EQ(vkFormatDetect(unnamed.get(), &format), 0);
  EXPECT_EQ(format, 0);
  ASSERT_EQ(GPb_fltrm_ctrl_set(kFormatId, "FILENAME", path.c_str()), 0);
  ASSERT_EQ(vkFormatDetect(unnamed.get(), &format), 0);
  EXPECT_EQ(format, kFormatId);
  // Emptied again so that the page load below can find the file only through its file name
  // argument.
  ASSERT_EQ(GPb_fltrm_ctrl_set(kFormatId, "FILENAME", ""), 0);

  ASSERT_EQ(vkFormatPageLoad(kFormatId, unnamed.get(), path.c_str(), 3), 0);
  VkImageHandle image = 0;
  ASSERT_EQ(vkIoPageImageGet(unnamed.get(), &image), 0);
  EXPECT_TRUE(ImageIsFrame(image, Reference("mjpeg_pcm16.avi"), 2));

  // Not a video: not detected, and its pages refused without a page image.
  IoContext text(Media("not_media.avi").c_str());
  ASSERT_EQ(vkFormatDetect(text.get(), &format), 0);
  EXPECT_EQ(format, 0);
  int32_t pages = -1;
  EXPECT_NE(vkFormatPageCount(kFormatId, text.get(), nullptr, &pages), 0);
  // The count keeps its starting value, because a failed call must not write its output.
  EXPECT_EQ(pages, -1);
  EXPECT_NE(vkFormatPageLoad(kFormatId, text.get(), nullptr, 1), 0);
  EXPECT_NE(vkIoPageImageGet(text.get(), &image), 0);
}

}  // namespace
}  // namespace sourcetest
