// Initialisation and shutdown of the component through the real core: table binding in row
// order, the failure states init can stop in, and done returning every state to "loaded".
#include <cstring>
#include <string>
#include <vector>

#include "shell_harness.h"
#include "vkplatform/com.h"

namespace shelltest {
namespace {

constexpr int64_t kFormatId = 67;

bool FilterRegistered() {
  VkFilterInfo info{};
  return vkFilterFind(kFormatId, &info) == 0;
}

// The three work callbacks that report a status, called with arguments that lead nowhere;
// what matters here is how they treat the component lock. The empty name is refused before
// the source's open initialises COM once more (which its close would not take back).
std::vector<int64_t> CallStatusCallbacks() {
  VkFilterInfo info{};
  EXPECT_EQ(vkFilterFind(kFormatId, &info), 0);
  if (!info.info || !info.pageCount || !info.pageRead) return {};
  VkDibInfoHandle dib = 0;
  int32_t pages = -1;
  return {info.info(0, &dib, 0, ""), info.pageCount(0, "", &pages, 0), info.pageRead(0, "", 1, 0)};
}

using LifecycleTest = ShellTest;

TEST_F(LifecycleTest, InitRegistersFilterAndSourceAndCreatesTheLock) {
  const ULONG comBefore = VkComInitCount();
  ASSERT_EQ(vkCorePluginInit(Loaded().plugin), 0);

  VkFilterInfo info{};
  ASSERT_EQ(vkFilterFind(kFormatId, &info), 0);
  EXPECT_STREQ(info.name, "MULTIMEDIA");
  EXPECT_STREQ(info.patterns, "*.avi;*.mpg;*.mpeg");
  EXPECT_NE(info.detect, nullptr);
  EXPECT_EQ(vkMultSourceCount(), 1);
  EXPECT_EQ(VkComInitCount(), comBefore + 1);
  for (const char* fn : {"GPb_fltrm_filter_register", "AF_memm_unique_tag_get", "AF_memm_alloc",
                         "OS_sync_cs_allocate", "GPb_mult_source_register"}) {
    EXPECT_EQ(vkCoreTestCallCount(fn), 1) << fn;
  }
  EXPECT_EQ(vkErrorCount(), 0);

  // Every work callback holds the lock for its work and releases it.
  vkCoreTestReset();
  CallStatusCallbacks();
  EXPECT_EQ(info.detect(0), 0);
  EXPECT_EQ(vkCoreTestCallCount("OS_sync_cs_enter"), 4);
  EXPECT_EQ(vkCoreTestCallCount("OS_sync_cs_leave"), 4);

  vkCoreTestReset();
  EXPECT_EQ(vkCorePluginDone(Loaded().plugin), 0);
  EXPECT_FALSE(FilterRegistered());
  EXPECT_EQ(vkMultSourceCount(), 0);
  EXPECT_EQ(VkComInitCount(), comBefore);
  EXPECT_EQ(vkCoreTestCallCount("GPb_fltrm_filter_unregister"), 1);
  EXPECT_EQ(vkCoreTestCallCount("OS_sync_cs_free"), 1);
  EXPECT_EQ(vkCoreTestCallCount("AF_memm_free"), 1);
}

// A lookup failing at row k: its own value comes back and nothing is registered. Which rows
// stay bound shows in done: it calls the filter's unregister only if row 2 is bound and the
// source's unregister only if row 30 is.
struct LookupFailure {
  int row;
  const char* name;
};
class LookupFailureTest : public ShellTest, public ::testing::WithParamInterface<LookupFailure> {};

TEST_P(LookupFailureTest, InitStopsWithTheLookupsValue) {
  const LookupFailure failure = GetParam();
  const int64_t status = -7000 - failure.row;
  vkCoreTestFailLookup(failure.name, status);
  EXPECT_EQ(vkCorePluginInit(Loaded().plugin), status);
  EXPECT_FALSE(FilterRegistered());
  EXPECT_EQ(vkMultSourceCount(), 0);
  EXPECT_EQ(vkCoreTestTotalCalls(), 0) << "a core function ran after a failed lookup";

  vkCoreTestReset();
  EXPECT_EQ(vkCorePluginDone(Loaded().plugin), 0);
  EXPECT_EQ(vkCoreTestCallCount("GPb_fltrm_filter_unregister"), failure.row > 2 ? 1 : 0);
  EXPECT_EQ(vkCoreTestCallCount("GPb_mult_source_unregister"), failure.row > 30 ? 1 : 0);
  EXPECT_EQ(vkCoreTestTotalCalls(), (failure.row > 2 ? 1 : 0) + (failure.row > 30 ? 1 : 0));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LookupFailureTest,
    ::testing::Values(LookupFailure{1, "CORE.GPb_fltrm_filter_register"},
                      LookupFailure{2, "CORE.GPb_fltrm_filter_unregister"},
                      LookupFailure{3, "CORE.GPb_fltrm_ctrl_get"},
                      LookupFailure{4, "CORE.GPr_color_space_level_get"},  // bound, not called
                      LookupFailure{28, "CORE.OS_pointer_is_valid"},       // bound, not called
                      LookupFailure{30, "CORE.GPb_mult_source_unregister"},
                      LookupFailure{31, "CORE.iVk_image_create_DIB"},
                      LookupFailure{46, "CORE.iVk_mult_duration_get"}),
    [](const auto& info) { return "Row" + std::to_string(info.param.row); });

// A lookup of the test's own that forwards to the core, recording each request, optionally
// failing one row or substituting one function.
struct LookupRecorder {
  struct Call {
    std::string name, tag;
    void* slot;
  };
  std::vector<Call> calls;
  size_t failAtCall = 0;  // 1-based; 0 = never
  static LookupRecorder* active;

  static int64_t Lookup(const char* name, void* slot, const char* tag) {
    active->calls.push_back({name, tag, slot});
    if (active->calls.size() == active->failAtCall) return -99;
    const int64_t status = vkCoreLookup(name, slot, tag);
    if (status == 0 && std::strcmp(name, "CORE.GPb_fltrm_filter_register") == 0) {
      if (substituteRegister) std::memcpy(slot, &substituteRegister, sizeof(void*));
    }
    return status;
  }
  static inline int64_t (*substituteRegister)(VkFilterControlFn) = nullptr;
};
LookupRecorder* LookupRecorder::active = nullptr;

class RecordedLookupTest : public ShellTest {
 protected:
  void TearDown() override {
    LookupRecorder::substituteRegister = nullptr;
    LookupRecorder::active = nullptr;
    ShellTest::TearDown();
  }
  LookupRecorder recorder;
};

TEST_F(RecordedLookupTest, BindsFortySixDistinctSlotsWithTheirRequesterTags) {
  LookupRecorder::active = &recorder;
  ASSERT_EQ(Loaded().init(&LookupRecorder::Lookup), 0);
  ASSERT_EQ(recorder.calls.size(), 46u);
  for (size_t i = 0; i < recorder.calls.size(); ++i) {
    const auto& call = recorder.calls[i];
    const size_t row = i + 1;
    EXPECT_EQ(call.name.rfind("CORE.", 0), 0u) << call.name;
    const char* tag = row == 4 ? "MULTIMEDIA" : (row >= 16 && row <= 21) ? "LZW" : "MULT";
    EXPECT_EQ(call.tag, tag) << "row " << row << " " << call.name;
    for (size_t j = 0; j < i; ++j) {
      EXPECT_NE(call.slot, recorder.calls[j].slot) << call.name << " shares a slot";
      EXPECT_NE(call.name, recorder.calls[j].name);
    }
  }
  EXPECT_EQ(recorder.calls[0].name, "CORE.GPb_fltrm_filter_register");
  EXPECT_EQ(recorder.calls[45].name, "CORE.iVk_mult_duration_get");
}

TEST_F(RecordedLookupTest, LaterRowsAreNotLookedUpAfterAFailure) {
  LookupRecorder::active = &recorder;
  recorder.failAtCall = 17;
  EXPECT_EQ(Loaded().init(&LookupRecorder::Lookup), -99);
  EXPECT_EQ(recorder.calls.size(), 17u);
}

TEST_F(RecordedLookupTest, FilterRegistrationRefusedLeavesNothingElseDone) {
  LookupRecorder::active = &recorder;
  LookupRecorder::substituteRegister = [](VkFilterControlFn) -> int64_t { return -4242; };
  const ULONG comBefore = VkComInitCount();
  EXPECT_EQ(Loaded().init(&LookupRecorder::Lookup), -4242);
  EXPECT_EQ(vkCoreTestCallCount("AF_memm_unique_tag_get"), 0);
  EXPECT_EQ(vkCoreTestCallCount("AF_memm_alloc"), 0);
  EXPECT_EQ(vkMultSourceCount(), 0);
  EXPECT_EQ(VkComInitCount(), comBefore);
}

// The state record or its lock cannot be made: -1000 with the filter registered and the
// source not; the work callbacks then refuse without touching a lock.
struct StateFailure {
  const char* label;
  void (*arm)();
  int64_t lockAllocations;
  int64_t recordFrees;
};
class StateFailureTest : public ShellTest, public ::testing::WithParamInterface<StateFailure> {};

TEST_P(StateFailureTest, InitReturnsMinus1000WithOnlyTheFilterRegistered) {
  GetParam().arm();
  EXPECT_EQ(vkCorePluginInit(Loaded().plugin), -1000);
  EXPECT_TRUE(FilterRegistered());
  EXPECT_EQ(vkMultSourceCount(), 0);
  EXPECT_EQ(vkCoreTestCallCount("OS_sync_cs_allocate"), GetParam().lockAllocations);
  EXPECT_EQ(vkCoreTestCallCount("AF_memm_free"), GetParam().recordFrees);

  vkCoreTestReset();
  vkErrorClear();
  VkFilterInfo info{};
  ASSERT_EQ(vkFilterFind(kFormatId, &info), 0);
  EXPECT_EQ(info.detect(0), 0);
  for (const int64_t status : CallStatusCallbacks()) EXPECT_NE(status, 0);
  EXPECT_EQ(vkCoreTestCallCount("OS_sync_cs_enter"), 0);
  EXPECT_EQ(vkCoreTestCallCount("OS_sync_cs_leave"), 0);
  const auto records = ErrorRecords();
  ASSERT_EQ(records.size(), 3u);
  for (const auto& record : records) EXPECT_EQ(record.code, -1000);

  // Done unregisters the filter and (harmlessly) the source that was never registered.
  vkCoreTestReset();
  EXPECT_EQ(vkCorePluginDone(Loaded().plugin), 0);
  EXPECT_FALSE(FilterRegistered());
  EXPECT_EQ(vkCoreTestCallCount("GPb_fltrm_filter_unregister"), 1);
  EXPECT_EQ(vkCoreTestCallCount("GPb_mult_source_unregister"), 1);
  EXPECT_EQ(vkCoreTestCallCount("OS_sync_cs_free"), 0);
  EXPECT_EQ(vkCoreTestCallCount("AF_memm_free"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, StateFailureTest,
    ::testing::Values(StateFailure{"RecordAllocation", [] { vkCoreTestFailAlloc(1); }, 0, 0},
                      StateFailure{"LockCreation", [] { vkCoreTestFailLock(1); }, 1, 1}),
    [](const auto& info) { return std::string(info.param.label); });

// Done brings every state back to "loaded"; a second done calls no core function; init
// works again afterwards.
struct StartState {
  const char* label;
  void (*arm)();  // nullptr: no init at all
  int64_t initStatus;
};
class DoneFromStateTest : public ShellTest, public ::testing::WithParamInterface<StartState> {};

TEST_P(DoneFromStateTest, ReturnsToLoadedAndInitWorksAgain) {
  const StartState& start = GetParam();
  if (start.arm) {
    start.arm();
    ASSERT_EQ(vkCorePluginInit(Loaded().plugin), start.initStatus);
  }
  vkCoreTestReset();
  EXPECT_EQ(vkCorePluginDone(Loaded().plugin), 0);
  if (!start.arm) {
    EXPECT_EQ(vkCoreTestTotalCalls(), 0);
  }
  EXPECT_FALSE(FilterRegistered());
  EXPECT_EQ(vkMultSourceCount(), 0);

  vkCoreTestReset();
  EXPECT_EQ(vkCorePluginDone(Loaded().plugin), 0);
  EXPECT_EQ(vkCoreTestTotalCalls(), 0) << "a second done reached the core";

  vkErrorClear();
  ASSERT_EQ(vkCorePluginInit(Loaded().plugin), 0);
  EXPECT_TRUE(FilterRegistered());
  EXPECT_EQ(vkMultSourceCount(), 1);
  EXPECT_EQ(vkErrorCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    States, DoneFromStateTest,
    ::testing::Values(StartState{"NeverInitialised", nullptr, 0},
                      StartState{"PartlyBound",
                                 [] { vkCoreTestFailLookup("CORE.AF_memm_alloc", -5); }, -5},
                      StartState{"FilterOnly", [] { vkCoreTestFailAlloc(1); }, -1000},
                      StartState{"Initialised", [] {}, 0}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(LifecycleTest, ComAlreadyInOtherModeIsRecordedButInitSucceeds) {
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  EXPECT_EQ(vkCorePluginInit(Loaded().plugin), 0);
  EXPECT_EQ(vkMultSourceCount(), 1);
  const auto records = ErrorRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].code, -4750);
  EXPECT_EQ(records[0].level, 1);
  EXPECT_STREQ(records[0].text, "Could not initialize COM");
  EXPECT_EQ(vkCorePluginDone(Loaded().plugin), 0);
  EXPECT_EQ(VkComInitCount(), 1u) << "done took back the host's own COM initialisation";
  CoUninitialize();
}

}  // namespace
}  // namespace shelltest
