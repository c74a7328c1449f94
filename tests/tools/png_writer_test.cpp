// vkmult's PNG output: a write that did not happen in full is an error that says why, and
// leaves no partial file behind.
#include "png_writer.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

namespace {

namespace fs = std::filesystem;

// Noise does not compress: the PNG is about as large as the pixels.
std::string Noise(int width, int height) {
  std::mt19937 random(7);
  std::string rgb(static_cast<size_t>(width) * height * 3, '\0');
  for (char& byte : rgb) byte = static_cast<char>(random());
  return rgb;
}

// The message WritePng threw, or "" when it wrote.
std::string WriteError(const std::string& path, const std::string& rgb, int width, int height) {
  try {
    vkmult::WritePng(path, width, height, rgb);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

class PngWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("vkmult_png_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(PngWriterTest, WritesAFileThatReadsBack) {
  const fs::path out = dir_ / "ok.png";
  EXPECT_EQ(WriteError(out, Noise(33, 7), 33, 7), "");
  std::ifstream in(out, std::ios::binary);
  char signature[8] = {};
  in.read(signature, 8);
  EXPECT_EQ(std::string(signature + 1, 3), "PNG");
  EXPECT_GT(fs::file_size(out), 33u * 7 * 3);
}

TEST_F(PngWriterTest, FailuresSayWhyAndLeaveNothing) {
  std::ofstream(dir_ / "plain_file") << "x";
  fs::create_directories(dir_ / "a_directory");
  const struct {
    const char* name;
    std::string path;
    const char* why;
  } cases[] = {
      {"full device", "/dev/full", "No space left on device"},
      {"under a file", dir_ / "plain_file" / "out.png", "Not a directory"},
      {"a directory", dir_ / "a_directory", "Is a directory"},
      {"missing folder", dir_ / "missing" / "out.png", "No such file or directory"},
  };
  const std::string rgb = Noise(64, 64);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string error = WriteError(c.path, rgb, 64, 64);
    EXPECT_NE(error.find("cannot write " + c.path), std::string::npos) << error;
    EXPECT_NE(error.find(c.why), std::string::npos) << error;
  }
  EXPECT_TRUE(fs::exists("/dev/full"));  // a device is never removed
}

// A regular file that fills up half-way (here: the file size limit) is removed, not left as
// a truncated PNG.
TEST_F(PngWriterTest, PartialFileIsRemoved) {
  const fs::path out = dir_ / "partial.png";
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit limited = saved;
  limited.rlim_cur = 10000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  const std::string error = WriteError(out, Noise(200, 200), 200, 200);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
  std::signal(SIGXFSZ, SIG_DFL);
  EXPECT_NE(error.find("File too large"), std::string::npos) << error;
  EXPECT_FALSE(fs::exists(out));
}

}  // namespace
