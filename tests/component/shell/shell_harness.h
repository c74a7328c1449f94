// Shared set-up of the shell tests: the component loaded through the real core, its exports
// resolved for the few tests that call them directly, and error-stack reading.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vkcore/testing.h"
#include "vkcore/vkcore.h"

namespace shelltest {

// Path of the component under test (VK_COMPONENT); empty when unset.
std::string ComponentPath();

// The component as one loaded library for the whole test program: opened through the core
// once, never closed, so its statics (FILENAME storage) persist between tests as they do in
// a host process.
struct Component {
  VkPluginHandle plugin = 0;
  void* library = nullptr;  // dlopen handle of the same library, for direct export calls
  VkPluginAttachFn attach = nullptr;
  VkPluginInfoGetFn infoGet = nullptr;
  VkPluginInitFn init = nullptr;
  VkPluginDoneFn done = nullptr;
};
// Loads on first use; fails the calling test when the library cannot be opened.
const Component& Loaded();

// The calling thread's error stack, oldest first.
std::vector<VkErrorRecord> ErrorRecords();

struct ExpectedRecord {
  const char* file;
  int64_t line;
  int64_t code;
  const char* text;  // nullptr: the record carries no text
};
// The stack holds exactly one record and it matches (level 0 and both values 0).
void ExpectSingleRecord(const ExpectedRecord& expected);

inline constexpr const char kMultreadPath[] = "..\\..\\..\\..\\Common\\Components\\MULT\\multread";

// Every test starts with clean core hooks and an empty error stack, and leaves the
// component done (loaded state) whatever happened.
class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

}  // namespace shelltest
