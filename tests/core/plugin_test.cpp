// Plug-in loading through real dlopen of the fake plug-ins.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "vkcore/testing.h"
#include "vkcore/vkcore.h"

namespace {

// Exercises the core's plug-in calls against a fake shared library: loading in one call, the
// single steps, refusals, and a query that a loaded plug-in answers. The fixture keeps its own
// dlopen reference to that library, so the tests and the core work on one set of globals; that is
// how a test sets what init returns and counts the calls of done. Registration is judged from
// outside, by looking up the format id below.
constexpr int64_t kFakeFormatId = 9001;

// The test's own reference to the fake plug-in: keeps it loaded between the core's
// loads, so its controls persist.
class FakePluginControls {
 public:
  // A failed dlopen leaves a null handle, which loaded() reports; SetInitResult and DoneCalls need
  // a handle that is not null.
  FakePluginControls() : library_(dlopen(FAKE_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL)) {}
  ~FakePluginControls() {
    if (library_) dlclose(library_);
  }
  bool loaded() const { return library_ != nullptr; }
  void SetInitResult(int64_t result) {
    reinterpret_cast<void (*)(int64_t)>(dlsym(library_, "FakePluginSetInitResult"))(result);
  }
  int64_t DoneCalls() {
    return reinterpret_cast<int64_t (*)()>(dlsym(library_, "FakePluginDoneCalls"))();
  }

 private:
  void* library_;
};

class PluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vkErrorClear();
    ASSERT_TRUE(controls_.loaded()) << dlerror();
    // The library may have stayed loaded since an earlier test, so a result set there must not
    // carry over.
    controls_.SetInitResult(0);
  }
  FakePluginControls controls_;
};

TEST_F(PluginTest, LoadBindsThroughTheLookupAndUnloadCallsDone) {
  VkPluginHandle plugin = 0;
  ASSERT_EQ(vkCorePluginLoad(FAKE_PLUGIN_PATH, &plugin), 0);
  ASSERT_NE(plugin, 0u);
  VkFilterInfo filter{};
  ASSERT_EQ(vkFilterFind(kFakeFormatId, &filter), 0);
  EXPECT_STREQ(filter.name, "FAKEPLUGIN");
  EXPECT_STREQ(filter.patterns, "*.fake");

  VkPluginInfo info{};
  ASSERT_EQ(vkCorePluginInfo(plugin, &info), 0);
  EXPECT_STREQ(info.name, "FAKEPLUGIN");
  // Version 1.2.3 gives 100 + 20 + 3 = 123.
  EXPECT_EQ(info.major * 100 + info.minor * 10 + info.update, 123);
  EXPECT_STREQ(info.description, "fake plug-in for core tests");

  // The counter runs on while the library stays loaded, so only its increase is compared.
  const int64_t doneBefore = controls_.DoneCalls();
  EXPECT_EQ(vkCorePluginUnload(plugin), 0);
  EXPECT_EQ(controls_.DoneCalls(), doneBefore + 1);
  EXPECT_NE(vkFilterFind(kFakeFormatId, nullptr), 0);
  EXPECT_NE(vkCorePluginInfo(plugin, &info), 0) << "handle is stale after unload";
}

TEST_F(PluginTest, FailedInitIsUndoneAndReturnsInitsStatus) {
  controls_.SetInitResult(-77);
  const int64_t doneBefore = controls_.DoneCalls();
  // Starts non-zero so that the check for 0 below proves a failed load clears the handle.
  VkPluginHandle plugin = 99;
  EXPECT_EQ(vkCorePluginLoad(FAKE_PLUGIN_PATH, &plugin), -77);
  EXPECT_EQ(plugin, 0u);
  EXPECT_EQ(controls_.DoneCalls(), doneBefore + 1);
  EXPECT_NE(vkFilterFind(kFakeFormatId, nullptr), 0) << "done unregistered the filter";
}

TEST_F(PluginTest, StepwiseLifecycleAndFailedLookupDuringInit) {
  VkPluginHandle plugin = 0;
  ASSERT_EQ(vkCorePluginOpen(FAKE_PLUGIN_PATH, &plugin), 0);
  EXPECT_EQ(vkFilterFind(kFakeFormatId, nullptr), VK_ERR_NOT_FOUND) << "open calls nothing";
  EXPECT_EQ(vkCorePluginAttach(plugin), 0);
  // Makes the lookup of this one name fail, and init must return the same -31. The handle stays
  // attached, so after the reset a second init succeeds without a new open.
  vkCoreTestFailLookup("CORE.GPb_fltrm_filter_unregister", -31);
  EXPECT_EQ(vkCorePluginInit(plugin), -31);
  vkCoreTestReset();
  EXPECT_EQ(vkCorePluginInit(plugin), 0);
  EXPECT_EQ(vkFilterFind(kFakeFormatId, nullptr), 0);
  EXPECT_EQ(vkCorePluginDone(plugin), 0);
  EXPECT_EQ(vkCorePluginClose(plugin), 0);
  EXPECT_NE(vkCorePluginClose(plugin), 0);
}

TEST_F(PluginTest, LibrariesThatAreNotPluginsAreRefusedWithARecord) {
  for (const char* path : {FAKE_PLUGIN_INCOMPLETE_PATH, "/nonexistent/libnothing.so"}) {
    vkErrorClear();
    VkPluginHandle plugin = 5;
    EXPECT_EQ(vkCorePluginOpen(path, &plugin), VK_ERR_PLUGIN) << path;
    EXPECT_EQ(plugin, 0u);
    EXPECT_EQ(vkErrorCount(), 1);
  }
  EXPECT_NE(vkCorePluginOpen(nullptr, nullptr), 0);
}

}  // namespace

// The index source comes from whichever loaded plug-in's platform answers; with none loaded,
// or an answer this core does not know, it is unknown.
TEST_F(PluginTest, IndexSourceIsAskedOfTheLoadedPlugin) {
  int32_t source = -1;
  EXPECT_EQ(iVk_mult_index_source_get(nullptr, &source), VK_ERR_NULL_ARGUMENT);
  EXPECT_EQ(iVk_mult_index_source_get("answer 1", nullptr), VK_ERR_NULL_ARGUMENT);
  vkErrorClear();
  // The fixture's dlopen already has the library in the process, yet the answer is unknown: only a
  // load through the core counts.
  ASSERT_EQ(iVk_mult_index_source_get("answer 1", &source), 0);
  EXPECT_EQ(source, VK_MULT_INDEX_UNKNOWN) << "no plug-in loaded";

  VkPluginHandle plugin = 0;
  ASSERT_EQ(vkCorePluginLoad(FAKE_PLUGIN_PATH, &plugin), 0);
  // Answers 1 to 3 each have a meaning; 0, 4 and -1 lie outside and give unknown with status 0,
  // not an error.
  const std::pair<const char*, int32_t> cases[] = {
      {"answer 1", VK_MULT_INDEX_CONTAINER}, {"answer 2", VK_MULT_INDEX_CACHE},
      {"answer 3", VK_MULT_INDEX_PASS},      {"answer 0", VK_MULT_INDEX_UNKNOWN},
      {"answer 4", VK_MULT_INDEX_UNKNOWN},   {"answer -1", VK_MULT_INDEX_UNKNOWN}};
  for (const auto& [path, expected] : cases) {
    source = -1;
    EXPECT_EQ(iVk_mult_index_source_get(path, &source), 0) << path;
    EXPECT_EQ(source, expected) << path;
  }
  EXPECT_EQ(vkCorePluginUnload(plugin), 0);
  ASSERT_EQ(iVk_mult_index_source_get("answer 1", &source), 0);
  EXPECT_EQ(source, VK_MULT_INDEX_UNKNOWN) << "plug-in unloaded";
}
