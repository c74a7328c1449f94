// Paths that are not plain media files: each is refused at once, before anything blocks, with
// the HRESULT callers expect and a reason a person can read (the same line goes to the log).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "engine/log_sink.h"
#include "engine/media_engine.h"
#include "reference.h"
#include "vkplatform/dshow.h"

namespace {

// Every file these tests create sits in this one folder, so it can be wiped in one go. The wipe
// happens once for the suite, so tests must not reuse each other's file names.
std::string Dir() {
  return vktest::TestMediaDir() + "/unusual";
}

// The temporary stream is closed at the end of the statement, so the bytes are in the file before
// the caller goes on to chmod, truncate or probe it.
void Write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

class UnusualPathTest : public ::testing::Test {
 protected:
  // Clears what an earlier run left behind: mkfifo, symlink, mkdir and bind all fail with an error
  // if their name already exists.
  static void SetUpTestSuite() {
    std::filesystem::remove_all(Dir());
    std::filesystem::create_directories(Dir());
  }
  void SetUp() override {
    vkp::engine::SetLogReceiverForTesting([this](const std::string& line) { log_ += line + "\n"; });
  }
  // The receiver installed in SetUp captures this, so it has to be replaced before the fixture
  // object is destroyed.
  void TearDown() override { vkp::engine::SetLogReceiverForTesting({}); }

  std::string log_;
};

TEST_F(UnusualPathTest, RefusedWithTheirReason) {
  const std::string d = Dir();
  // Nothing ever opens this FIFO for writing, so an ordinary blocking open for reading would hang
  // the test instead of failing it.
  ASSERT_EQ(mkfifo((d + "/fifo.avi").c_str(), 0600), 0);
  ASSERT_EQ(symlink("no_such_target.avi", (d + "/dangling.avi").c_str()), 0);
  // A relative link target is resolved from the link's own folder, so this reaches the FIFO beside
  // it whatever the working directory is.
  ASSERT_EQ(symlink("fifo.avi", (d + "/link_to_fifo.avi").c_str()), 0);
  ASSERT_EQ(mkdir((d + "/folder.avi").c_str(), 0700), 0);
  Write(d + "/text.avi", std::string(4096, 'x'));
  // The fixed seed gives the same noise on every run.
  std::mt19937 rng(7);
  std::string noise(65536, '\0');
  for (char& c : noise) c = char(rng());
  Write(d + "/noise.avi", noise);
  Write(d + "/empty.avi", "");
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sockPath = d + "/socket.avi";
  // sun_path is a small fixed array; the strict comparison keeps one byte for the terminating NUL.
  // With a longer path no socket is bound and /dev/null takes its row in the table.
  const bool haveSocket = sockPath.size() < sizeof addr.sun_path;
  if (haveSocket) {
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sockPath.c_str());
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  }

  // Reasons are matched as substrings. The socket row leaves out the kind in parentheses because
  // its path may be /dev/null instead.
  const struct {
    std::string path;
    HRESULT expected;
    const char* reason;
  } cases[] = {
      {d + "/missing.avi", HRESULT_FROM_WIN32_FILE_NOT_FOUND, "not found"},
      {d + "/missing/inside.avi", HRESULT_FROM_WIN32_FILE_NOT_FOUND, "not found"},
      {d + "/text.avi/inside.avi", HRESULT_FROM_WIN32_PATH_NOT_FOUND, "not a folder"},
      {d + "/dangling.avi", HRESULT_FROM_WIN32_FILE_NOT_FOUND, "dangling symbolic link"},
      {d + "/folder.avi", E_ACCESSDENIED, "a directory"},
      {d + "/fifo.avi", VFW_E_UNKNOWN_FILE_TYPE, "not a regular file (a FIFO)"},
      {d + "/link_to_fifo.avi", VFW_E_UNKNOWN_FILE_TYPE, "not a regular file (a FIFO)"},
      {"/dev/zero", VFW_E_UNKNOWN_FILE_TYPE, "not a regular file (a character device)"},
      {haveSocket ? sockPath : "/dev/null", VFW_E_UNKNOWN_FILE_TYPE, "not a regular file"},
      {d + "/text.avi", VFW_E_UNKNOWN_FILE_TYPE, "no known container"},
      {d + "/noise.avi", VFW_E_UNKNOWN_FILE_TYPE, "no known container"},
      {d + "/empty.avi", VFW_E_UNKNOWN_FILE_TYPE, "no known container"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Several cases share a reason, so without this an earlier case's line could satisfy the
    // checks below.
    log_.clear();
    vkp::engine::FileInfo info;
    EXPECT_EQ(vkp::engine::ProbeFile(c.path, &info), c.expected);
    EXPECT_NE(vkp::engine::LastOpenFailure().find(c.reason), std::string::npos)
        << vkp::engine::LastOpenFailure();
    EXPECT_NE(log_.find(c.path + ": "), std::string::npos) << log_;
    EXPECT_NE(log_.find(c.reason), std::string::npos) << log_;
    std::unique_ptr<vkp::engine::VideoEngine> video;
    EXPECT_EQ(vkp::engine::VideoEngine::Create(c.path, 0, 1, &video), c.expected);
    EXPECT_FALSE(video);
  }
  close(sock);
}

TEST_F(UnusualPathTest, UnreadableFileIsRefusedForPermission) {
  // Root bypasses permission bits, so the chmod below would not stop the read.
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  const std::string path = Dir() + "/unreadable.avi";
  Write(path, "RIFF");
  ASSERT_EQ(chmod(path.c_str(), 0), 0);
  vkp::engine::FileInfo info;
  EXPECT_EQ(vkp::engine::ProbeFile(path, &info), E_ACCESSDENIED);
  EXPECT_EQ(vkp::engine::LastOpenFailure(), "no permission to read it");
}

// A valid AVI head on a sparse 2 GiB file: the demuxer would walk the zeros to the end; the
// header scan bound refuses it after a few dozen MiB instead.
TEST_F(UnusualPathTest, SparseFileIsRefusedAtTheHeaderScanBound) {
  std::ifstream in(vktest::TestMedia("mjpeg_pcm16.avi"), std::ios::binary);
  std::string head(4096, '\0');
  in.read(head.data(), std::streamsize(head.size()));
  const std::string path = Dir() + "/sparse_2GiB.avi";
  Write(path, head);
  // Extends the file from 4096 bytes to 2 * 1,073,741,824 = 2,147,483,648; the added range reads
  // as zeros. That is one more than a 32-bit int holds, hence the LL.
  ASSERT_EQ(truncate(path.c_str(), 2LL << 30), 0);
  vkp::engine::FileInfo info;
  EXPECT_EQ(vkp::engine::ProbeFile(path, &info), VFW_E_UNKNOWN_FILE_TYPE);
  EXPECT_NE(vkp::engine::LastOpenFailure().find("32 MiB"), std::string::npos)
      << vkp::engine::LastOpenFailure();
  unlink(path.c_str());
}

// A regular file reached through a symbolic link opens, and a success leaves no reason.
TEST_F(UnusualPathTest, SymbolicLinkToMediaOpens) {
  const std::string link = Dir() + "/link.avi";
  char target[PATH_MAX];
  // The link lives in another folder, so a relative media path would resolve wrongly from there;
  // realpath makes it absolute.
  ASSERT_NE(realpath(vktest::TestMedia("mjpeg_pcm16.avi").c_str(), target), nullptr);
  ASSERT_EQ(symlink(target, link.c_str()), 0);
  vkp::engine::FileInfo info;
  // Fails on purpose first, so that the empty reason checked at the end shows the success cleared
  // it, not that none was ever set.
  ASSERT_EQ(vkp::engine::ProbeFile(Dir() + "/missing.avi", &info),
            HRESULT_FROM_WIN32_FILE_NOT_FOUND);
  EXPECT_EQ(vkp::engine::ProbeFile(link, &info), S_OK);
  EXPECT_GE(info.firstVideo, 0);
  EXPECT_EQ(vkp::engine::LastOpenFailure(), "");
}

}  // namespace
