// vkmult page: one page of a video file through the core's file-format side, the path an
// application's "load page" takes (detect, page count, page load into an I/O context).
#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>

#include "commands.h"
#include "vkcore/vkio.h"

namespace vkmult {
namespace {

struct PageOptions {
  std::string path;
  uint32_t page = 1;
  std::string out;
};

[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what + "\n" + TakeErrors());
}

// An I/O context named after the file, deleted on scope exit.
class IoContext {
 public:
  explicit IoContext(const std::string& path) {
    if (int64_t s = vkIoCreate(path.c_str(), &io_))
      Fail("cannot make an I/O context (status " + std::to_string(s) + ")");
  }
  ~IoContext() { vkIoDelete(io_); }
  IoContext(const IoContext&) = delete;
  IoContext& operator=(const IoContext&) = delete;
  VkIoContext get() const { return io_; }

 private:
  VkIoContext io_ = 0;
};

// Why page `page` did not load: not a video, or a page the file does not have.
[[noreturn]] void ExplainFailedLoad(const PageOptions& o, VkIoContext io, int64_t status) {
  const std::string records = TakeErrors();
  int64_t format = 0;
  if (vkFormatDetect(io, &format) != 0 || format != kMultimediaFormatId)
    Fail(o.path + ": not a video file the component can read");
  int32_t pages = 0;
  if (vkFormatPageCount(kMultimediaFormatId, io, nullptr, &pages) == 0 &&
      o.page > static_cast<uint32_t>(std::max(pages, 0)))
    Fail("page " + std::to_string(o.page) + " out of range: " + o.path + " has " +
         std::to_string(pages) + " pages");
  vkErrorClear();
  throw std::runtime_error("cannot load page " + std::to_string(o.page) + " (status " +
                           std::to_string(status) + ")\n" + records);
}

// One page load, as an application that knows the format does; the file is examined further
// only to explain a failure.
int RunPage(const PageOptions& o) {
  RequireReadableFile(o.path);
  if (o.page == 0) throw std::runtime_error("page 0 out of range: pages count from 1");
  vkErrorClear();  // the filter's callbacks judge success by the error count
  IoContext io(o.path);
  if (int64_t s = vkFormatPageLoad(kMultimediaFormatId, io.get(), nullptr, o.page))
    ExplainFailedLoad(o, io.get(), s);
  VkImageHandle image = 0;
  if (int64_t s = vkIoPageImageGet(io.get(), &image))
    Fail("page " + std::to_string(o.page) + " has no image (status " + std::to_string(s) + ")");
  if (vkImageSavePng(image, o.out.c_str()) != 0) Fail("cannot write " + o.out);
  VkIoPageState state{};
  vkIoPageStateGet(io.get(), &state);
  intptr_t delayMs = 0;
  vkIoAttributeGet(io.get(), VK_IO_ATTR_FRAME_DELAY_MS, &delayMs);
  std::printf("page %u (%lldx%lld, %lld ms) written to %s\n", o.page,
              static_cast<long long>(state.width), static_cast<long long>(state.height),
              static_cast<long long>(delayMs), o.out.c_str());
  return 0;
}

}  // namespace

Command AddPageCommand(CLI::App& app) {
  auto options = std::make_shared<PageOptions>();
  auto* sub = app.add_subcommand(
      "page", "Write page P (from 1; page P is frame P-1) as PNG, read as an image page");
  sub->add_option("file", options->path, "a video file")->required();
  sub->add_option("page", options->page, "page number, from 1")->required();
  sub->add_option("out", options->out, "PNG file to write")->required();
  return {sub, [options](const CommandContext&) { return RunPage(*options); }, true};
}

}  // namespace vkmult
