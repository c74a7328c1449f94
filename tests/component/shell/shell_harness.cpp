/*
 * Opens the component through the core once for the whole program, resolves its exports, and turns
 * the error stack into records a test can compare. The fixture reaches the component through
 * Loaded() before each test body, then resets the core and clears the stack on both sides of it,
 * so the records a test reads are its own.
 */
#include "shell_harness.h"

#include <dlfcn.h>

#include <cstdlib>

namespace shelltest {

std::string ComponentPath() {
  const char* path = std::getenv("VK_COMPONENT");
  return path ? path : "";
}

namespace {

template <typename Fn>
Fn Export(void* library, const char* name) {
  // An export that is not found comes back null, which Loaded() reports.
  return reinterpret_cast<Fn>(dlsym(library, name));
}

Component OpenComponent() {
  Component component;
  const std::string path = ComponentPath();
  if (path.empty() || vkCorePluginOpen(path.c_str(), &component.plugin) != 0) return component;
  // The core already holds the library; this only takes a second reference to it.
  component.library = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  // Leaving here keeps a non-zero plugin with null exports, so only the second expectation in
  // Loaded() fails.
  if (!component.library) return component;
  component.attach = Export<VkPluginAttachFn>(component.library, "CPb_MULT_attach");
  component.infoGet = Export<VkPluginInfoGetFn>(component.library, "CPb_MULT_info_get");
  component.init = Export<VkPluginInitFn>(component.library, "CPb_MULT_init");
  component.done = Export<VkPluginDoneFn>(component.library, "CPb_MULT_done");
  return component;
}

}  // namespace

const Component& Loaded() {
  // Initialised once, so a failed open is kept and not retried; the expectations below run on
  // every call and fail each caller.
  static const Component component = OpenComponent();
  EXPECT_NE(component.plugin, 0u) << "cannot open the component at '" << ComponentPath() << "'";
  EXPECT_TRUE(component.done && component.init && component.infoGet && component.attach)
      << "component exports missing";
  return component;
}

std::vector<VkErrorRecord> ErrorRecords() {
  std::vector<VkErrorRecord> records(static_cast<size_t>(vkErrorCount()));
  for (size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(vkErrorGet(static_cast<int64_t>(i), &records[i]), 0);
  }
  return records;
}

void ExpectSingleRecord(const ExpectedRecord& expected) {
  const std::vector<VkErrorRecord> records = ErrorRecords();
  // The fatal check returns before records[0] is read from an empty vector.
  ASSERT_EQ(records.size(), 1u);
  const VkErrorRecord& record = records[0];
  EXPECT_STREQ(record.file, expected.file);
  EXPECT_EQ(record.line, expected.line);
  EXPECT_EQ(record.code, expected.code);
  EXPECT_EQ(record.level, 0);
  EXPECT_EQ(record.value, 0);
  EXPECT_EQ(record.value2, 0);
  if (expected.text) {
    EXPECT_TRUE(record.hasText);
    EXPECT_STREQ(record.text, expected.text);
  } else {
    EXPECT_FALSE(record.hasText) << "unexpected text '" << record.text << "'";
  }
}

void ShellTest::SetUp() {
  ASSERT_NE(Loaded().plugin, 0u);
  vkCoreTestReset();
  vkErrorClear();
}

void ShellTest::TearDown() {
  // TearDown also runs after a failed SetUp, when there may be no plugin to finish.
  if (Loaded().plugin) vkCorePluginDone(Loaded().plugin);
  vkCoreTestReset();
  vkErrorClear();
}

}  // namespace shelltest
