// The format filter's detect, information, page-count and page-read callbacks against a fake
// core: the order of their core calls, what they hand over (DIB description, palette,
// attributes, rows by address), every failure path and its clean-up, and the component lock
// around each of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "fake_core.h"

namespace fakecore {
namespace {

// None of the fakes looks at the context it is given, so this number has no meaning beyond being
// passed along to the callbacks.
constexpr VkIoContext kIo = 21;
// The two core calls that deliver one row; a page of three rows repeats the pair three times.
const std::vector<std::string> kRowCalls = {"GPb_image_row_pointer_get", "IO_raster_set"};

// Gives each test a freshly initialised component and an empty record. Cases inside a test call
// Reset() again, which clears the configuration and the record but keeps the component registered,
// so its callbacks stay reachable.
class CallbacksTest : public ::testing::Test {
 protected:
  // Reset comes first because initialisation already uses the fakes, and the lock allocation among
  // them answers from the configuration.
  void SetUp() override {
    Reset();
    ASSERT_EQ(Init(), 0);
    // Drops the calls made during initialisation, so that a test's call list starts with the
    // callback's own first call.
    Recorded().calls.clear();
  }
  // GoogleTest runs this even after a fatal failure in SetUp; Done() copes with a component that
  // did not load.
  void TearDown() override {
    Done();
    Reset();
  }
  // Without a callback the result is -999, which no test expects, so a missing callback shows up
  // as a wrong status instead of a call through null. The name argument differs from the context's
  // clip.avi, so the opened name tells which of the two was used.
  static int64_t ReadPage(uint32_t page) {
    VkFilterPageReadFn read = PageRead();
    return read ? read(kIo, "arg.avi", page, 0) : -999;
  }
};

std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The call took the lock first, made every other core call holding it, and left it last
// after closing the file it opened and deleting the DIB info it made (the information
// callback reads the error count after leaving: `countAfter`).
void ExpectLockedAndCleanedUp(bool opened, bool dibMade, bool countAfter = false) {
  // Works on a copy, because the trailing error check is removed below and the caller may still
  // want the full record.
  std::vector<Call> calls = Recorded().calls;
  if (countAfter) {
    ASSERT_FALSE(calls.empty());
    // The error count is read after the lock is left, so it has to go before the last call can be
    // compared with the leave.
    EXPECT_EQ(calls.back().name, "AF_error_check");
    calls.pop_back();
  }
  // Guards front() and back() below, and makes sure the enter and the leave are two separate
  // calls.
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls.front().name, "OS_sync_cs_enter");
  EXPECT_EQ(calls.back().name, "OS_sync_cs_leave");
  // Skips the first and last call. The enter is logged before the lock is taken, so its flag would
  // be false even in a correct run.
  for (size_t i = 1; i + 1 < calls.size(); ++i) {
    EXPECT_TRUE(calls[i].underLock) << calls[i].name << " outside the lock";
  }
  // The validity check is expected even when the open failed; the close follows only for a file
  // that did open. With nothing opened and no DIB made, the tail is just the check and the leave.
  std::vector<std::string> tail = {"iVk_mult_is_valid"};
  if (opened) tail.push_back("iVk_mult_close");
  if (dibMade) tail.push_back("DIB_info_delete");
  tail.push_back("OS_sync_cs_leave");
  std::vector<std::string> names;
  for (const Call& call : calls) names.push_back(call.name);
  // Without this check a short call list would put the start of the tail before names.begin().
  ASSERT_GE(names.size(), tail.size());
  EXPECT_EQ(
      std::vector<std::string>(names.end() - static_cast<ptrdiff_t>(tail.size()), names.end()),
      tail);
  // The counter goes up on open and down on close, so a second close would show as -1 just as a
  // missing one shows as 1.
  EXPECT_EQ(Recorded().active, 0) << "file left open";
  EXPECT_FALSE(DibAlive()) << "DIB info not deleted";
}

// Expects exactly one error record, with level and second value 0. The line is the number the
// component passes with the record, which tells its failure sites apart.
void ExpectOneRecord(int64_t line, int64_t code, int64_t value) {
  // A failed ASSERT leaves this helper but not the calling test, so it protects the index below
  // and the test's later checks still run.
  ASSERT_EQ(Recorded().records.size(), 1u);
  const Record& record = Recorded().records[0];
  EXPECT_EQ(record.line, line);
  EXPECT_EQ(record.code, code);
  EXPECT_EQ(record.level, 0);
  EXPECT_EQ(record.value, value);
  EXPECT_EQ(record.value2, 0);
}

// Page 5 is frame 4, since pages count from 1. The whole call list is compared, so an added,
// missing or swapped core call fails here.
TEST_F(CallbacksTest, PageReadCallsTheCoreInOrderAndHandsRowsOverByAddress) {
  ASSERT_EQ(ReadPage(5), 0);
  std::vector<std::string> expected = {"OS_sync_cs_enter",
                                       "IO_get_file_name",
                                       "iVk_mult_open_file",
                                       "iVk_mult_is_valid",
                                       "iVk_mult_duration_get",
                                       "iVk_mult_frame_duration_get",
                                       "iVk_mult_frame_image_get",
                                       "iVk_image_dimensions_get",
                                       "DIB_info_create_cnvt_res",
                                       "AF_error_check",
                                       "iVk_image_DIB_palette_pntr_get",
                                       "IO_DIB_create_ex",
                                       "IO_attribute_set",
                                       "IO_attribute_set",
                                       "iVk_DIB_raster_size_get_ex",
                                       "DIBStd_raster_size_get"};
  // The frame is 3 rows high, which adds six calls between the size comparison and the clean-up.
  for (int row = 0; row < 3; ++row) expected = Concat(expected, kRowCalls);
  expected = Concat(expected,
                    {"iVk_mult_is_valid", "iVk_mult_close", "DIB_info_delete", "OS_sync_cs_leave"});
  EXPECT_EQ(CallNames(), expected);
  ExpectLockedAndCleanedUp(true, true);

  const State& state = Recorded();
  EXPECT_EQ(state.openedName, "clip.avi");  // the context's name wins over the argument
  for (const Call& call : state.calls) {
    if (call.name == "iVk_mult_duration_get") {
      EXPECT_EQ(call.arg, 0) << "unit: frames";
    }
    if (call.name == "iVk_mult_frame_duration_get" || call.name == "iVk_mult_frame_image_get") {
      EXPECT_EQ(call.arg, 4) << call.name;
    }
    // The fake logs format * 10 + order, so 21 stands for both arguments at once.
    if (call.name == "iVk_DIB_raster_size_get_ex") {
      EXPECT_EQ(call.arg, 21) << "format 2, order 1";
    }
  }
  ASSERT_EQ(state.dibCreates.size(), 1u);
  const DibCreate& dib = state.dibCreates[0];
  EXPECT_EQ(dib.width, 4);
  EXPECT_EQ(dib.height, 3);
  EXPECT_EQ(dib.depth, 24);
  EXPECT_EQ(dib.reserved, 0);
  // The same resolution must reach the core twice: when the DIB info is created and again as
  // attribute 4, whose contents the fake copied during the call.
  for (const VkResolution& r : {dib.resolution, state.resolutionAttribute}) {
    EXPECT_EQ(
        std::vector<int32_t>({r.xNumerator, r.xDenominator, r.yNumerator, r.yDenominator, r.unit}),
        std::vector<int32_t>({0, 1, 0, 1, 2}));
  }
  ASSERT_EQ(state.attributes.size(), 2u);
  // Only the id is compared here, because the value is a pointer to the resolution checked above.
  EXPECT_EQ(state.attributes[0].first, 4);
  EXPECT_EQ(state.attributes[1], std::make_pair(int64_t{2}, intptr_t{40}));
  ASSERT_EQ(state.rows.size(), 3u);
  // Equal addresses show that the rows are handed over from the frame itself, not from a copy. A
  // row of 4 pixels at 24 bits takes 96 bits, or 12 bytes, so the rows start at offsets 0, 12 and
  // 24.
  for (int64_t r = 0; r < 3; ++r) {
    EXPECT_EQ(state.rows[r].index, r);
    EXPECT_EQ(state.rows[r].address, FramePixels() + r * FrameRowSize()) << "row " << r;
    EXPECT_EQ(state.rows[r].size, 12u);
  }
  EXPECT_TRUE(state.records.empty());
}

TEST_F(CallbacksTest, PageNumbersMapToFramesAndMissingPagesAreRefusedAt512) {
  // Page p reads frame p - 1, and page 0 is taken as the first page too. Of 10 frames, page 10
  // gives frame 9 and page 11 is refused; the largest 32-bit page number must not wrap round to a
  // valid frame. With no frames, pages 0 and 1 are both refused.
  const struct {
    uint32_t page;
    int64_t frameCount;
    int64_t frame;  // -1: refused
  } cases[] = {{0, 10, 0}, {1, 10, 0}, {5, 10, 4}, {10, 10, 9}, {11, 10, -1}, {4294967295u, 10, -1},
               {1, 0, -1}, {0, 0, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE("page " + std::to_string(c.page) + " of " + std::to_string(c.frameCount));
    Reset();
    Configure().frameCount = c.frameCount;
    const int64_t status = ReadPage(c.page);
    // A refused page has already opened the file, so the close is expected, but no DIB info has
    // been made yet.
    ExpectLockedAndCleanedUp(true, c.frame >= 0);
    if (c.frame < 0) {
      EXPECT_EQ(status, 1);
      ExpectOneRecord(512, -2005, 0);
      EXPECT_TRUE(Recorded().attributes.empty());
      EXPECT_TRUE(Recorded().rows.empty());
      EXPECT_TRUE(Recorded().dibCreates.empty());
      continue;
    }
    EXPECT_EQ(status, 0);
    for (const Call& call : Recorded().calls) {
      if (call.name == "iVk_mult_frame_image_get") {
        EXPECT_EQ(call.arg, c.frame);
      }
    }
  }
}

TEST_F(CallbacksTest, FrameDelayIsTheDurationsLow32BitsInWholeMilliseconds) {
  // 10000 duration units make one millisecond, and the division drops the fraction towards zero:
  // 333667 gives 33 and -9999 gives 0, not -1. The low 32 bits are read as signed, so -400000
  // gives -40, while 2^32 + 400000 loses its upper part and gives 40.
  const struct {
    int64_t duration;
    intptr_t delayMs;
  } cases[] = {{400000, 40},   {333667, 33}, {9999, 0},
               {-400000, -40}, {-9999, 0},   {(int64_t{1} << 32) + 400000, 40}};
  for (const auto& c : cases) {
    Reset();
    Configure().frameDuration = c.duration;
    ASSERT_EQ(ReadPage(1), 0);
    ASSERT_EQ(Recorded().attributes.size(), 2u);
    EXPECT_EQ(Recorded().attributes[1].second, c.delayMs) << c.duration;
  }
}

// Bit depths of the frame: what each callback describes, the palette it copies and whether a
// page read delivers rows. 9 to 16 and 32 bits are described as 24, so the frame's rows no
// longer match the DIB's and the read stops at 587; depths just outside that range (8, 17,
// 31) pass unchanged; 1 bit is described, but a page read refuses it.
TEST_F(CallbacksTest, FrameDepthsMapToDibDepthsWithTheirPalette) {
  // At a width of 4, a 16-bit frame row takes 8 bytes but a 24-bit DIB row 12, and a 32-bit frame
  // row takes 16, hence the stop at 587. At 17 bits the frame and the DIB both come to 12 bytes,
  // so the rows go through.
  const struct {
    int32_t bits;
    int32_t paletteEntries;
    int64_t dibDepth;
    int64_t readLine;  // 0: the read delivers every row
  } cases[] = {{1, 2, 1, 560}, {4, 16, 4, 0},  {8, 256, 8, 0}, {9, 0, 24, 587}, {16, 0, 24, 587},
               {17, 0, 17, 0}, {24, 0, 24, 0}, {31, 0, 31, 0}, {32, 0, 24, 587}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.bits) + " bits");
    Reset();
    Configure().bitsPerPixel = c.bits;
    Configure().paletteEntries = c.paletteEntries;
    // Four bytes per palette entry; with no entries the vector is empty.
    const std::vector<uint8_t> palette(FramePalette(), FramePalette() + c.paletteEntries * 4);

    VkDibInfoHandle info = 0;
    EXPECT_EQ(Info()(kIo, &info, 0, "arg.avi"), 0);
    EXPECT_EQ(info, kDib);
    ASSERT_EQ(Recorded().dibCreates.size(), 1u);
    EXPECT_EQ(Recorded().dibCreates[0].depth, c.dibDepth);
    // The DIB's palette may be larger than the frame's, so only its start is compared. The min
    // keeps the range inside a palette that is too short, and the differing lengths then fail the
    // comparison.
    EXPECT_EQ(
        std::vector<uint8_t>(DibPalette().begin(),
                             DibPalette().begin() + std::min(DibPalette().size(), palette.size())),
        palette);
    EXPECT_EQ(DibPalette().empty(), c.paletteEntries == 0);

    // Resetting also discards the configuration, so the depth and palette are set again before the
    // page read.
    Reset();
    Configure().bitsPerPixel = c.bits;
    Configure().paletteEntries = c.paletteEntries;
    const int64_t status = ReadPage(1);
    ExpectLockedAndCleanedUp(true, true);
    EXPECT_EQ(Recorded().dibCreates.at(0).depth, c.dibDepth);
    if (c.readLine == 0) {
      EXPECT_EQ(status, 0);
      EXPECT_TRUE(Recorded().records.empty());
      EXPECT_EQ(Recorded().rows.size(), 3u);
      for (const Row& row : Recorded().rows) EXPECT_EQ(row.size, FrameRowSize());
      EXPECT_EQ(std::vector<uint8_t>(
                    DibPalette().begin(),
                    DibPalette().begin() + std::min(DibPalette().size(), palette.size())),
                palette);
    } else if (c.readLine == 560) {
      ExpectOneRecord(560, -2413, 1);
      EXPECT_EQ(status, -1);  // the recording's result
      EXPECT_TRUE(Recorded().attributes.empty());
      EXPECT_TRUE(Recorded().rows.empty());
    } else {
      ExpectOneRecord(587, -1005, 0);
      EXPECT_EQ(status, 1);
      EXPECT_EQ(Recorded().attributes.size(), 2u);  // set before the sizes are compared
      EXPECT_TRUE(Recorded().rows.empty());
    }
  }
}

// Each failing step ends the read with its status, sets no attribute, delivers no row and
// still closes the file and deletes the DIB info before leaving the lock.
TEST_F(CallbacksTest, EveryFailingStepCleansUpAndReportsItsStatus) {
  // The statuses differ from step to step where the fake sets them, which shows that the callback
  // passes on the result of the step that failed. A negative status comes from recording an error:
  // it is minus the number of records so far.
  const struct {
    const char* name;
    void (*arm)(Config&);
    int64_t status;
    bool opened, dibMade;
    int64_t recordLine;  // the record the failure leaves; 0: none of the filter's
  } cases[] = {
      {"file does not open", [](Config& c) { c.opens = false; }, 1, false, false, 0},
      {"frame count fails", [](Config& c) { c.countStatus = 6; }, 6, true, false, 0},
      {"frame duration fails", [](Config& c) { c.frameDurationStatus = 7; }, 7, true, false, 0},
      {"frame image fails", [](Config& c) { c.frameImageStatus = 8; }, 8, true, false, 0},
      {"DIB info not built", [](Config& c) { c.dibCreateRecords = true; }, 1, true, false, 2},
      {"DIB info not built, bilevel frame",
       [](Config& c) {
         // Two records are made here: the fake's own while creating the DIB info, then the
         // filter's at 560. The second recording returns -2, and that is the status of the read.
         c.dibCreateRecords = true;
         c.bitsPerPixel = 1;
       },
       -2, true, false, 560},
      {"page description refused", [](Config& c) { c.ioDibStatus = -3; }, -1, true, true, 568},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    c.arm(Configure());
    EXPECT_EQ(ReadPage(3), c.status);
    ExpectLockedAndCleanedUp(c.opened, c.dibMade);
    EXPECT_TRUE(Recorded().attributes.empty());
    EXPECT_TRUE(Recorded().rows.empty());
    if (c.recordLine) {
      ASSERT_FALSE(Recorded().records.empty());
      // The last record is the one compared, since the bilevel case leaves two.
      EXPECT_EQ(Recorded().records.back().line, c.recordLine);
    } else {
      EXPECT_TRUE(Recorded().records.empty());
    }
  }
  // Reset runs at the start of a case, so the record of the last one, the refused page
  // description, is still there.
  EXPECT_EQ(Recorded().records.back().code, -1013);
}

TEST_F(CallbacksTest, RowResultsAreSummedAndEveryRowIsStillDelivered) {
  Configure().height = 480;
  // Maps a row index to the result of delivering it; rows not listed return 0. Row 0 returning 3
  // must not stop the other 479.
  Configure().rasterResults = {{0, 3}};
  EXPECT_EQ(ReadPage(1), 3);
  EXPECT_EQ(Recorded().rows.size(), 480u);
  EXPECT_EQ(Recorded().rows.back().index, 479);

  Reset();
  // The results add up with their signs: 0 + 3 - 10 = -7.
  Configure().rasterResults = {{1, 3}, {2, -10}};
  EXPECT_EQ(ReadPage(1), -7);
  EXPECT_EQ(Recorded().rows.size(), 3u);
  ExpectLockedAndCleanedUp(true, true);
}

TEST_F(CallbacksTest, DetectUsesTheContextNameElseTheFilenameValue) {
  const std::string longName(300, 'n');
  // A format is detected when the call succeeds and its code is 1; with status 5 the code 1 does
  // not count. The 300-character name is cut to 259, which with its terminator fills 260 bytes.
  // With neither a context name nor a parameter value, detection is not attempted.
  const struct {
    const char* context;
    std::string value;
    int64_t detectStatus;
    int32_t code;
    int32_t result;
    std::string detected;  // "": no detection call
  } cases[] = {
      {"clip.avi", "", 0, 1, 1, "clip.avi"},
      {"clip.avi", "", 0, 0, 0, "clip.avi"},
      {"clip.avi", "", 5, 1, 0, "clip.avi"},
      {longName.c_str(), "", 0, 1, 1, longName.substr(0, 259)},
      {nullptr, "param.mpg", 0, 1, 1, "param.mpg"},
      {nullptr, "", 0, 1, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.detected);
    Reset();
    Configure().contextName = c.context;
    Configure().filenameValue = c.value;
    Configure().detectStatus = c.detectStatus;
    Configure().detectCode = c.code;
    EXPECT_EQ(Detect()(kIo), c.result);
    EXPECT_EQ(Recorded().detectedName, c.detected);
    EXPECT_TRUE(Recorded().records.empty());
    // ExpectLockedAndCleanedUp also wants a file validity check before the leave, so here the
    // first and last call are compared directly.
    const std::vector<Call>& calls = Recorded().calls;
    EXPECT_EQ(calls.front().name, "OS_sync_cs_enter");
    EXPECT_EQ(calls.back().name, "OS_sync_cs_leave");
    if (!c.context) {
      // The arguments show format id 67 and a buffer size of 260, which the fake lists last.
      EXPECT_EQ(Recorded().ctrlGetName, "FILENAME");
      EXPECT_EQ(Recorded().ctrlGetArgs, std::vector<int64_t>({0, 67, 0, 0, 0, 260}));
    }
  }
}

TEST_F(CallbacksTest, PageCountStoresTheFrameCountOrLeavesItUntouched) {
  int32_t pages = -1;
  EXPECT_EQ(PageCount()(kIo, "arg.avi", nullptr, 0), 0);
  EXPECT_TRUE(Recorded().calls.empty()) << "no lock, no open for a null result pointer";

  // In the last case the fake writes 250 to its output and still returns 4, so -1 in pages shows
  // that the callback stores a count only after a successful query.
  const struct {
    bool opens;
    int64_t countStatus;
    int64_t status;
    int32_t pages;
  } cases[] = {{true, 0, 0, 250}, {false, 0, 1, -1}, {true, 4, 4, -1}};
  for (const auto& c : cases) {
    Reset();
    // With no name in the context, the callback falls back to its file name argument.
    Configure().contextName = nullptr;
    Configure().frameCount = 250;
    Configure().opens = c.opens;
    Configure().countStatus = c.countStatus;
    pages = -1;
    EXPECT_EQ(PageCount()(kIo, "arg.avi", &pages, 0), c.status);
    EXPECT_EQ(pages, c.pages);
    EXPECT_EQ(Recorded().openedName, "arg.avi");
    ExpectLockedAndCleanedUp(c.opens, false);
  }
}

TEST_F(CallbacksTest, InfoFailuresReturnTheErrorCountAndLeaveTheHandle) {
  // The result is the number of recorded errors, not the status of the failing step. An invalid
  // image records nothing, so that failure returns 0 and shows only in the untouched handle.
  const struct {
    const char* name;
    void (*arm)(Config&);
    int64_t count;
  } cases[] = {
      {"file does not open",
       [](Config& c) {
         c.opens = false;
         c.openRecords = true;
       },
       1},
      {"frame 0 not an image", [](Config& c) { c.imageValid = false; }, 0},
      {"DIB info not built", [](Config& c) { c.dibCreateRecords = true; }, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    c.arm(Configure());
    // Gives the frame a palette, so that there would be something to copy if the callback went on
    // after the failure.
    Configure().paletteEntries = 2;
    VkDibInfoHandle info = 12345;
    EXPECT_EQ(Info()(kIo, &info, 0, "arg.avi"), c.count);
    EXPECT_EQ(info, 12345u);
    EXPECT_TRUE(DibPalette().empty()) << "palette copied after a failure";
    ExpectLockedAndCleanedUp(Configure().opens, false, true);
  }
}

// Two threads reading pages at once: the component lock keeps their work apart, so the fake
// core never sees two files open at the same time.
TEST_F(CallbacksTest, ConcurrentPageReadsNeverOverlap) {
  // Holds each read for 20 ms while its file is open, so that reads not kept apart by the lock
  // would very likely overlap.
  Configure().frameImageDelayMs = 20;
  VkFilterPageReadFn read = PageRead();
  ASSERT_NE(read, nullptr);
  int64_t statuses[2] = {-1, -1};
  std::thread first([&] { statuses[0] = read(kIo, "a.avi", 2, 0); });
  std::thread second([&] { statuses[1] = read(kIo, "b.avi", 3, 0); });
  first.join();
  second.join();
  EXPECT_EQ(statuses[0], 0);
  EXPECT_EQ(statuses[1], 0);
  EXPECT_EQ(Recorded().maxActive, 1);
  for (const Call& call : Recorded().calls) {
    // The enter is logged before the lock is obtained, possibly while the other thread is still
    // working, so its flag says nothing.
    if (call.name != "OS_sync_cs_enter") {
      EXPECT_TRUE(call.underLock) << call.name;
    }
  }
  // Two reads of three rows each.
  EXPECT_EQ(Recorded().rows.size(), 6u);
}

}  // namespace
}  // namespace fakecore
