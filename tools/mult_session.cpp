/*
 * Wraps the core's C calls in objects that own their handles, and turns failing statuses into
 * exceptions carrying the thread's error records. Plugin keeps the component loaded for its
 * lifetime, MultFile does the same for one open file, and DefaultComponentPath chooses which
 * library to load.
 */
#include "mult_session.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace vkmult {

std::string TakeErrors() {
  std::string text;
  // The count is taken once, since the stack is cleared only after the loop; a record that cannot
  // be fetched is skipped.
  for (int64_t i = 0, n = vkErrorCount(); i < n; ++i) {
    VkErrorRecord r{};
    if (vkErrorGet(i, &r) != 0) continue;
    text += "  error " + std::to_string(r.code) + " at " + r.file + ":" + std::to_string(r.line);
    if (r.value) text += " (value " + std::to_string(r.value) + ")";
    if (r.hasText) text += std::string(": ") + r.text;
    text += "\n";
  }
  vkErrorClear();
  return text;
}

namespace {
[[noreturn]] void Fail(const std::string& what, int64_t status) {
  // The status stays on the first line and the records follow it, because main prints only the
  // first line unless --verbose is given.
  throw std::runtime_error(what + " (status " + std::to_string(status) + ")\n" + TakeErrors());
}
}  // namespace

Plugin::Plugin(const std::string& path) {
  if (int64_t s = vkCorePluginLoad(path.c_str(), &handle_)) Fail("cannot load " + path, s);
  if (int64_t s = vkCorePluginInfo(handle_, &info_)) Fail("cannot describe " + path, s);
}

Plugin::~Plugin() {
  vkCorePluginUnload(handle_);
}

std::string DefaultComponentPath() {
  // An empty VK_COMPONENT counts as unset.
  if (const char* env = std::getenv("VK_COMPONENT"); env && *env) return env;
  char exe[PATH_MAX] = {};
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) {
    // readlink adds no terminator, so the length comes from its result.
    std::string dir(exe, static_cast<size_t>(n));
    // Drops the program name: /opt/x/tools/vkmult becomes /opt/x/tools, and the first candidate is
    // then /opt/x/tools/../component/libvkmultimedia.so.
    dir.erase(dir.find_last_of('/'));
    std::string beside = dir + "/../component/libvkmultimedia.so";
    if (access(beside.c_str(), R_OK) == 0) return beside;
#ifdef VK_INSTALLED_COMPONENT
    // Joined to the "/" at compile time, so the macro must be a string literal, holding a path
    // relative to the program's folder.
    std::string installed = dir + "/" VK_INSTALLED_COMPONENT;
    if (access(installed.c_str(), R_OK) == 0) return installed;
#endif
  }
  return "libvkmultimedia.so";
}

MultFile::MultFile(const std::string& path) {
  // An invalid handle is a failure even when the status is 0.
  if (int64_t s = iVk_mult_open_file(path.c_str(), &handle_); s || !iVk_mult_is_valid(handle_))
    Fail("cannot open " + path, s);
}

MultFile::~MultFile() {
  if (iVk_mult_is_valid(handle_)) iVk_mult_close(handle_);
}

uint64_t MultFile::FrameCount() const {
  int64_t frames = 0;
  // The last argument picks the unit: 0 for frames here, 1 for milliseconds in DurationMs.
  if (int64_t s = iVk_mult_duration_get(handle_, &frames, 0)) Fail("no frame count", s);
  return static_cast<uint64_t>(frames);
}

int64_t MultFile::DurationMs() const {
  int64_t ms = 0;
  if (int64_t s = iVk_mult_duration_get(handle_, &ms, 1)) Fail("no duration", s);
  return ms;
}

int64_t MultFile::FrameTime() const {
  int64_t t = 0;
  if (int64_t s = iVk_mult_frame_time_get(handle_, &t)) Fail("no frame time", s);
  return t;
}

bool MultFile::HasVideo() const {
  int32_t video = 0;
  if (int64_t s = iVk_mult_has_video(handle_, &video)) Fail("no stream information", s);
  return video != 0;
}

void MultFile::Frame(uint64_t index, int* width, int* height, std::string* rgb) const {
  VkImageHandle image = 0;
  if (int64_t s = iVk_mult_frame_image_get(handle_, index, &image))
    Fail("cannot read frame " + std::to_string(index), s);
  int64_t w = 0, h = 0;
  int32_t bpp = 0;
  // The copy below takes 3 bytes per pixel, so any other depth is refused.
  if (int64_t s = iVk_image_dimensions_get(image, &w, &h, &bpp); s || bpp != 24)
    Fail("unexpected frame image", s);
  *width = static_cast<int>(w);
  *height = static_cast<int>(h);
  const size_t rowBytes = static_cast<size_t>(w) * 3;
  rgb->resize(rowBytes * static_cast<size_t>(h));
  // Copying row by row through row pointers leaves out any padding in the source; a 640-pixel row
  // is 1920 bytes.
  for (int64_t y = 0; y < h; ++y) {
    const void* row = GPb_image_row_pointer_get(image, y);
    // The row call returns no status, so -1 stands in for one.
    if (!row) Fail("no row " + std::to_string(y), -1);
    std::memcpy(rgb->data() + rowBytes * static_cast<size_t>(y), row, rowBytes);
  }
}

}  // namespace vkmult
