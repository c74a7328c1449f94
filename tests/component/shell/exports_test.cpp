// The component's four exports: what info_get answers and that nothing else is visible.
#include <dlfcn.h>

#include <cctype>
#include <cstring>
#include <set>
#include <sstream>

#include "reference.h"
#include "shell_harness.h"

namespace shelltest {
namespace {

using ExportsTest = ShellTest;

// The compiler's date stamp: "Mmm dd yyyy", the day padded with a space.
bool IsCompilerDate(const char* date) {
  static constexpr const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
  const auto digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
  // The length is tested first, so the fixed positions read below lie inside the string.
  if (std::strlen(date) != 11 || date[3] != ' ' || date[6] != ' ') return false;
  const std::string month(date, 3);
  const size_t at = std::string(kMonths).find(month);
  const bool dayOk = (date[4] == ' ' || (date[4] >= '1' && date[4] <= '3')) && digit(date[5]);
  // A month must start at a multiple of three: "Mar" is found at 6, while "anF" is found at 1 and
  // rejected. The npos test is needed because npos is itself divisible by three.
  return at != std::string::npos && at % 3 == 0 && dayOk && digit(date[7]) && digit(date[8]) &&
         digit(date[9]) && digit(date[10]);
}

TEST_F(ExportsTest, InfoGetFillsEveryWantedValue) {
  const char* name = nullptr;
  const char* date = nullptr;
  const char* description = nullptr;
  // Starting at -1 shows that the update number, expected to be 0, was really written.
  int32_t major = -1, minor = -1, update = -1;
  ASSERT_EQ(Loaded().infoGet(&name, &major, &minor, &update, &date, &description), 0);
  EXPECT_STREQ(name, "MULTIMEDIA");
  EXPECT_EQ(major, 20);
  EXPECT_EQ(minor, 4);
  EXPECT_EQ(update, 0);
  EXPECT_STREQ(description, "Veltrane Korvane20 MULTIMEDIA component");
  // Fatal, because IsCompilerDate takes the length of the string and cannot be given null.
  ASSERT_NE(date, nullptr);
  EXPECT_TRUE(IsCompilerDate(date)) << date;

  // The core reads the same values.
  VkPluginInfo info{};
  ASSERT_EQ(vkCorePluginInfo(Loaded().plugin, &info), 0);
  EXPECT_STREQ(info.name, "MULTIMEDIA");
  EXPECT_STREQ(info.date, date);
}

TEST_F(ExportsTest, InfoGetSkipsNullPointers) {
  EXPECT_EQ(Loaded().infoGet(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);

  const char* name = nullptr;
  int32_t minor = -1;
  const char* description = nullptr;
  // Null pointers between wanted ones must neither stop the filling nor shift a value into the
  // wrong output.
  EXPECT_EQ(Loaded().infoGet(&name, nullptr, &minor, nullptr, nullptr, &description), 0);
  EXPECT_STREQ(name, "MULTIMEDIA");
  EXPECT_EQ(minor, 4);
  EXPECT_STREQ(description, "Veltrane Korvane20 MULTIMEDIA component");
}

TEST_F(ExportsTest, AttachDoesNothing) {
  EXPECT_EQ(vkCorePluginAttach(Loaded().plugin), 0);
  EXPECT_EQ(vkCoreTestTotalCalls(), 0);
  EXPECT_EQ(vkMultSourceCount(), 0);
}

// Symbols the toolchain may export on its own from inline library code; none is ours.
bool IsLibrarySymbol(std::string demangled) {
  for (const char* kind :
       {"typeinfo name for ", "typeinfo for ", "vtable for ", "VTT for ", "guard variable for "}) {
    // Removes the description so that the name behind it decides: "vtable for std::x" counts as a
    // library symbol, while the vtable of a component class stays and would fail the test.
    if (demangled.rfind(kind, 0) == 0) demangled.erase(0, std::strlen(kind));
  }
  for (const char* ns : {"std::", "__gnu_cxx::", "__cxxabiv1::", "__"}) {
    // Matches only at the start, so a component function that merely takes a std:: argument still
    // counts as ours.
    if (demangled.rfind(ns, 0) == 0) return true;
  }
  return demangled == "_init" || demangled == "_fini";
}

TEST_F(ExportsTest, ExportsExactlyTheFourEntryPoints) {
  std::string listing;
  // Lists the dynamic symbol table, defined symbols only, with C++ names demangled for the prefix
  // tests in IsLibrarySymbol.
  ASSERT_EQ(vktest::RunCapture({"nm", "-D", "--defined-only", "-C", ComponentPath()}, &listing), 0);
  std::set<std::string> ours;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    // "<address> <type> <name...>"
    std::istringstream fields(line);
    std::string address, type, name;
    fields >> address >> type;
    // Demangled names can contain spaces, so the rest of the line is taken whole; reading with >>
    // would cut "vtable for x" down to "vtable".
    std::getline(fields >> std::ws, name);
    if (!name.empty() && !IsLibrarySymbol(name)) ours.insert(name);
  }
  // Comparing whole sets catches a missing export as well as an extra one.
  EXPECT_EQ(ours, (std::set<std::string>{"CPb_MULT_attach", "CPb_MULT_done", "CPb_MULT_info_get",
                                         "CPb_MULT_init"}))
      << listing;

  // And the runtime linker agrees: internal names do not resolve.
  for (const char* internal : {"g_core", "g_componentState", "kCoreTable", "g_dshowMultSource",
                               "_Z19DShowMultSourceInitv", "_Z17MultFilterControlljPvlS_j"}) {
    // dlsym looks up raw symbol names, so the two functions are listed in mangled form, unlike in
    // the demangled listing above.
    EXPECT_EQ(dlsym(Loaded().library, internal), nullptr) << internal;
  }
}

}  // namespace
}  // namespace shelltest
