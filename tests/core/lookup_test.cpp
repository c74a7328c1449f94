// The lookup callback and the test hooks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vkcore/testing.h"
#include "vkcore/vkcore.h"

namespace {

// Pairs the full lookup name of a core function with the address the linker gives it. The tests
// ask vkCoreLookup for the name and compare the slot it fills with this address, so a name wired
// to the wrong function fails as clearly as a missing one.
struct Binding {
  const char* name;
  void* address;
};

// Written out here rather than taken from the core, so a name the core lost is caught.
#define BINDING(fn)                             \
  Binding {                                     \
    "CORE." #fn, reinterpret_cast<void*>(&::fn) \
  }
// The macro builds the string and the address from one token, so the two halves of an entry cannot
// drift apart. A function added to the core needs a line here and a new count in the resolving
// test.
const std::vector<Binding> kBindings = {
    BINDING(GPb_fltrm_filter_register),
    BINDING(GPb_fltrm_filter_unregister),
    BINDING(GPb_fltrm_ctrl_get),
    BINDING(GPr_color_space_level_get),
    BINDING(IO_raster_set),
    BINDING(IO_get_file_name),
    BINDING(AF_error_check),
    BINDING(AF_memm_alloc),
    BINDING(AF_memm_realloc),
    BINDING(AF_memm_free),
    BINDING(AF_memm_free_all),
    BINDING(AF_memm_unique_tag_get),
    BINDING(DIB_width_get),
    BINDING(DIB_height_get),
    BINDING(DIBStd_raster_size_get),
    BINDING(DIB_info_delete),
    BINDING(DIB_palette_pointer_get),
    BINDING(DIB_palette_size_get),
    BINDING(DIB_palette_alloc),
    BINDING(DIB_info_create_cnvt_res),
    BINDING(IO_DIB_create_ex),
    BINDING(AF_err_record_set),
    BINDING(IO_attribute_set),
    BINDING(OS_sync_cs_allocate),
    BINDING(OS_sync_cs_enter),
    BINDING(OS_sync_cs_leave),
    BINDING(OS_sync_cs_free),
    BINDING(OS_pointer_is_valid),
    BINDING(GPb_mult_source_register),
    BINDING(GPb_mult_source_unregister),
    BINDING(iVk_image_create_DIB),
    BINDING(iVk_image_delete),
    BINDING(iVk_DIB_raster_set_ex),
    BINDING(iVk_IP_swap_red_blue),
    BINDING(iVk_image_DIB_palette_pntr_get),
    BINDING(iVk_image_dimensions_get),
    BINDING(iVk_image_is_valid),
    BINDING(GPb_image_row_pointer_get),
    BINDING(iVk_DIB_raster_size_get_ex),
    BINDING(iVk_mult_detect_file_format),
    BINDING(iVk_mult_frame_image_get),
    BINDING(iVk_mult_frame_duration_get),
    BINDING(iVk_mult_close),
    BINDING(iVk_mult_is_valid),
    BINDING(iVk_mult_open_file),
    BINDING(iVk_mult_duration_get),
};
#undef BINDING

// A non-null marker that is only compared, not dereferenced. It tells a slot that was left alone
// from one that was overwritten with null.
void* const kUntouched = reinterpret_cast<void*>(0x5a5a);

// Resets the hooks on both sides of a test, because armed failures and call counts would otherwise
// carry over into the next one. The exact totals checked below rely on this clean start.
class LookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vkCoreTestReset();
    vkErrorClear();
  }
  void TearDown() override { vkCoreTestReset(); }
};

TEST_F(LookupTest, EveryCoreFunctionResolvesForEveryRequesterTag) {
  // Guards the table itself: an entry dropped by accident would otherwise just shrink the loop
  // below.
  ASSERT_EQ(kBindings.size(), 46u);
  for (const char* tag : {"MULT", "MULTIMEDIA", "LZW"}) {
    for (const auto& binding : kBindings) {
      // Starts from null on each round, so an address left by the previous lookup cannot pass for
      // a result.
      void* slot = nullptr;
      EXPECT_EQ(vkCoreLookup(binding.name, &slot, tag), 0) << binding.name << " / " << tag;
      EXPECT_EQ(slot, binding.address) << binding.name << " / " << tag;
    }
  }
}

TEST_F(LookupTest, RefusalsLeaveTheSlotUntouched) {
  struct Case {
    const char* name;
    const char* tag;
  };
  // The first four rows pair a good name with a bad tag, the others a good tag with a bad name.
  // Together they show exact matching: case counts in the tag, the prefix is required, and a
  // longer name such as AF_error_check2 does not match its beginning.
  const Case cases[] = {
      {"CORE.AF_error_check", "XYZ"},
      {"CORE.AF_error_check", ""},
      {"CORE.AF_error_check", "mult"},
      {"CORE.AF_error_check", nullptr},
      {"CORE.no_such_function", "MULT"},
      {"AF_error_check", "MULT"},
      {"CORE.", "MULT"},
      {"CORE.GPb_fltrm_ctrl_set", "MULT"},
      {"CORE.AF_error_check2", "MULT"},
      {nullptr, "MULT"},
  };
  for (const auto& c : cases) {
    void* slot = kUntouched;
    EXPECT_NE(vkCoreLookup(c.name, &slot, c.tag), 0)
        << (c.name ? c.name : "(null)") << " / " << (c.tag ? c.tag : "(null)");
    EXPECT_EQ(slot, kUntouched);
  }
  EXPECT_NE(vkCoreLookup("CORE.AF_error_check", nullptr, "MULT"), 0);
}

TEST_F(LookupTest, ArmedLookupFailureAnswersItsStatusUntilReset) {
  // The hook takes the full name with its prefix, and the status given here comes back from the
  // lookup unchanged.
  vkCoreTestFailLookup("CORE.DIB_palette_alloc", -4242);
  void* slot = kUntouched;
  EXPECT_EQ(vkCoreLookup("CORE.DIB_palette_alloc", &slot, "LZW"), -4242);
  EXPECT_EQ(slot, kUntouched);
  // Other names are unaffected.
  EXPECT_EQ(vkCoreLookup("CORE.DIB_palette_size_get", &slot, "LZW"), 0);
  vkCoreTestReset();
  EXPECT_EQ(vkCoreLookup("CORE.DIB_palette_alloc", &slot, "LZW"), 0);
  // After the reset the real address must come back, not merely a success status.
  EXPECT_EQ(slot, reinterpret_cast<void*>(&DIB_palette_alloc));
}

TEST_F(LookupTest, CallCountersCountEachFunctionAndReset) {
  AF_error_check();
  AF_error_check();
  iVk_image_is_valid(0);
  EXPECT_EQ(vkCoreTestCallCount("AF_error_check"), 2);
  EXPECT_EQ(vkCoreTestCallCount("iVk_image_is_valid"), 1);
  EXPECT_EQ(vkCoreTestCallCount("iVk_mult_close"), 0);
  // Two calls plus one make 3, so neither the vkErrorClear in SetUp, which runs after the reset,
  // nor the counter queries themselves are counted.
  EXPECT_EQ(vkCoreTestTotalCalls(), 3);
  // -1 marks a name the counters don't know, whereas a known function without calls answers 0.
  // Names are given here without the prefix.
  EXPECT_EQ(vkCoreTestCallCount("not_a_core_function"), -1);
  // A call through a looked-up pointer is the same function, so it counts too.
  void* slot = nullptr;
  ASSERT_EQ(vkCoreLookup("CORE.AF_error_check", &slot, "MULT"), 0);
  // The slot is a plain void pointer, so it is cast back to the function's own type before the
  // call. The count goes from 2 to 3.
  reinterpret_cast<decltype(&AF_error_check)>(slot)();
  EXPECT_EQ(vkCoreTestCallCount("AF_error_check"), 3);
  vkCoreTestReset();
  EXPECT_EQ(vkCoreTestTotalCalls(), 0);
}

TEST_F(LookupTest, ArmedAllocationAndLockFailuresHitTheNthCallOnly) {
  const uint32_t tag = AF_memm_unique_tag_get("test", 1);
  // Counting starts when the hook is armed: the second allocation from here fails and the third
  // works again without a reset.
  vkCoreTestFailAlloc(2);
  void* first = AF_memm_alloc(tag, 16, "test", 1);
  void* second = AF_memm_alloc(tag, 16, "test", 2);
  void* third = AF_memm_alloc(tag, 16, "test", 3);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(second, nullptr);
  EXPECT_NE(third, nullptr);
  AF_memm_free_all(tag);

  vkCoreTestFailLock(1);
  // Preset to a non-zero value, so the zero seen afterwards proves that the failed allocation
  // wrote to the handle.
  VkLockHandle lock = 123;
  OS_sync_cs_allocate(tag, &lock);
  EXPECT_EQ(lock, 0u);
  ASSERT_EQ(OS_sync_cs_allocate(tag, &lock), 0);
  EXPECT_NE(lock, 0u);
  EXPECT_EQ(OS_sync_cs_free(tag, lock), 0);
}

}  // namespace
