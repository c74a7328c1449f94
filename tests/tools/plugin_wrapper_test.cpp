// vkmult's plug-in wrapper: a plug-in whose information cannot be read is refused and does
// not stay loaded.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "mult_session.h"

namespace {

TEST(PluginWrapperTest, PluginThatCannotDescribeItselfIsUnloaded) {
  EXPECT_THROW(vkmult::Plugin plugin(INFO_FAILING_PLUGIN_PATH), std::runtime_error);
  void* stillLoaded = dlopen(INFO_FAILING_PLUGIN_PATH, RTLD_NOW | RTLD_NOLOAD);
  EXPECT_EQ(stillLoaded, nullptr) << "the plug-in stayed loaded";
  if (stillLoaded) dlclose(stillLoaded);
}

}  // namespace
