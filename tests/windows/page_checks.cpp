// A video file as a multi-page image through the core's file-format side on a real
// DirectShow, as an application loads a page: detection, page count, the page description,
// and page loads whose pixels are ffmpeg's decode of frame page - 1, with the frame delay and
// resolution attributes. Every load opens the file afresh and positions on its frame.
#include <cstring>

#include "video_files.h"
#include "vkcore/vkio.h"
#include "wintest.h"

namespace wintest {
namespace {

constexpr int64_t kFormatId = 67;
constexpr char kMultread[] = "..\\..\\..\\..\\Common\\Components\\MULT\\multread";

// An I/O context deleted on scope exit.
class IoContext {
 public:
  explicit IoContext(const std::string& fileName) {
    if (vkIoCreate(fileName.c_str(), &io_) != 0) io_ = 0;
  }
  ~IoContext() {
    if (io_) vkIoDelete(io_);
  }
  IoContext(const IoContext&) = delete;
  IoContext& operator=(const IoContext&) = delete;
  VkIoContext get() const { return io_; }

 private:
  VkIoContext io_ = 0;
};

struct PagedFile {
  const VideoFile& video;
  intptr_t delayMs;  // the frame delay attribute
};

const PagedFile kPagedFiles[] = {
    {kVideoFiles[0], 40},  // MJPEG, 25 fps
    {kVideoFiles[1], 40},  // MPEG-4 with B-frames, 25 fps
    {kVideoFiles[2], 40},  // uncompressed, 25 fps
};

// Loads `page` and checks it is frame `frame` (or up to the file's seek lateness after it),
// with every row delivered and both attributes set.
bool PageIs(VkIoContext io, const PagedFile& paged, const Reference& reference, uint32_t page,
            uint64_t frame) {
  const VideoFile& video = paged.video;
  const int64_t status = vkFormatPageLoad(kFormatId, io, nullptr, page);
  if (status != 0) return Fail(Say(video.name, " page ", page, ": status ", status));
  VkImageHandle image = 0;
  if (vkIoPageImageGet(io, &image) != 0) return Fail(Say("page ", page, " has no image"));
  // Pages 1 to 5 are reached by steps from the start, which land exactly; later ones by a
  // seek, which may land late in some files.
  const uint64_t lateness = frame < 5 ? 0 : video.seekLateness;
  if (!ImageIsFrame(image, video, reference, frame, lateness, Say("page ", page))) return false;
  VkIoPageState state{};
  if (vkIoPageStateGet(io, &state) != 0 || state.rowsDelivered != reference.height ||
      state.bitDepth != 24 || state.hasResolution != 1 || state.resolution.xDenominator != 1 ||
      state.resolution.unit != 2)
    return Fail(Say("page ", page, ": ", state.rowsDelivered, " rows of ", reference.height, ", ",
                    state.bitDepth, " bits, resolution set ", state.hasResolution));
  intptr_t delay = 0;
  if (vkIoAttributeGet(io, VK_IO_ATTR_FRAME_DELAY_MS, &delay) != 0 || delay != paged.delayMs)
    return Fail(Say("page ", page, ": frame delay ", delay, " ms, expected ", paged.delayMs));
  return true;
}

bool PagesAreFramesWithTheirDelay(const PagedFile& paged) {
  const VideoFile& video = paged.video;
  ComponentSession session;
  Reference reference;
  if (!session.loaded() || !LoadReference(video.name, &reference)) return false;
  const auto frames = static_cast<uint32_t>(reference.frames.size());
  IoContext io(MediaPath(video.name));
  if (!io.get()) return Fail("no I/O context");

  int64_t format = 0;
  if (vkFormatDetect(io.get(), &format) != 0 || format != kFormatId)
    return Fail(Say("detected as format ", format));
  int32_t pages = 0;
  if (vkFormatPageCount(kFormatId, io.get(), nullptr, &pages) != 0 ||
      pages != static_cast<int32_t>(frames))
    return Fail(Say(pages, " pages, ffmpeg decodes ", frames, " frames"));
  VkDibInfoHandle info = 0;
  if (vkFormatInfo(kFormatId, io.get(), nullptr, &info) != 0) return Fail("no information");
  VkDibInfoDescription description{};
  const int64_t described = vkDibInfoGet(info, &description);
  DIB_info_delete(info);
  if (described != 0 || description.width != reference.width ||
      description.height != reference.height || description.bitDepth != 24)
    return Fail(Say("described as ", description.width, "x", description.height, ", ",
                    description.bitDepth, " bits"));

  // Shuffled, so every load positions afresh; pages 0 and 1 are both frame 0. The last page
  // a file's seek lateness allows comes first.
  const uint32_t last = frames - static_cast<uint32_t>(video.seekLateness);
  const struct {
    uint32_t page;
    uint64_t frame;
  } loads[] = {{last, last - 1}, {1, 0}, {7, 6}, {0, 0}, {frames / 2, frames / 2 - 1}, {2, 1}};
  for (const auto& load : loads)
    if (!PageIs(io.get(), paged, reference, load.page, load.frame)) return false;
  if (vkErrorCount() != 0) return Fail("page loads left error records");
  return true;
}

// Records of the filter itself at `line` with `code`.
int64_t MultreadRecordsAt(int64_t line, int64_t code) {
  int64_t found = 0;
  for (int64_t i = 0; i < vkErrorCount(); ++i) {
    VkErrorRecord record{};
    if (vkErrorGet(i, &record) == 0 && std::strcmp(record.file, kMultread) == 0 &&
        record.line == line && record.code == code)
      ++found;
  }
  return found;
}

// Pages past the last, up to the largest page number, are refused without a page image; a
// file that is not a video is neither detected nor paged.
bool PagesBeyondTheFileAreRefused() {
  ComponentSession session;
  Reference reference;
  if (!session.loaded() || !LoadReference(kVideoFiles[0].name, &reference)) return false;
  const auto frames = static_cast<uint32_t>(reference.frames.size());
  IoContext io(MediaPath(kVideoFiles[0].name));
  for (uint32_t page : {frames + 1, 4294967295u}) {
    vkErrorClear();
    const int64_t status = vkFormatPageLoad(kFormatId, io.get(), nullptr, page);
    VkImageHandle image = 0;
    if (status != 1 || MultreadRecordsAt(512, -2005) != 1 ||
        vkIoPageImageGet(io.get(), &image) == 0)
      return Fail(Say("page ", page, " of ", frames, ": status ", status));
  }
  vkErrorClear();

  IoContext text(MediaPath("not_media.avi"));
  int64_t format = -1;
  if (vkFormatDetect(text.get(), &format) != 0 || format != 0)
    return Fail(Say("a text file detected as format ", format));
  const int64_t status = vkFormatPageLoad(kFormatId, text.get(), nullptr, 1);
  VkImageHandle image = 0;
  if (status == 0 || vkIoPageImageGet(text.get(), &image) == 0)
    return Fail(Say("a text file's page 1: status ", status));
  vkErrorClear();
  return true;
}

// MPEG: the first pages (reached by steps from the start) with the 29.97 fps frame delay.
// Nothing near the end: Wine's MPEG splitter loses the tail.
bool MpegFirstPagesAreItsFrames() {
  const PagedFile paged{kVideoFiles[3], 33};
  ComponentSession session;
  Reference reference;
  if (!session.loaded() || !LoadReference(paged.video.name, &reference)) return false;
  IoContext io(MediaPath(paged.video.name));
  int64_t format = 0;
  if (vkFormatDetect(io.get(), &format) != 0 || format != kFormatId)
    return Fail(Say("detected as format ", format));
  for (uint32_t page : {1u, 4u, 2u})
    if (!PageIs(io.get(), paged, reference, page, page - 1)) return false;
  return true;
}

}  // namespace

void AddPageCases(std::vector<Case>& cases) {
  for (const PagedFile& paged : kPagedFiles) {
    cases.push_back({"pages.frames." + std::string(paged.video.name),
                     [&paged] { return PagesAreFramesWithTheirDelay(paged); }});
  }
  cases.push_back({"pages.refused.mjpeg_pcm16.avi", PagesBeyondTheFileAreRefused});
  cases.push_back({"pages.first.mpeg1_system_mp2.mpg", MpegFirstPagesAreItsFrames});
}

}  // namespace wintest
