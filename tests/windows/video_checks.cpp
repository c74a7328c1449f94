// Frames through the component on a real DirectShow, against ffmpeg's decode of the same
// file: counts and duration, every frame in sequence, by steps of 1 to 4 and by seeks both
// ways. MPEG files only open, are detected and decode in order from the start: Wine's MPEG
// splitter loses the last frames and lands late after a seek, and its Stop can hang near the
// end, so nothing of that is asserted and no MPEG case goes near the end.
#include <cmath>
#include <vector>

#include "video_files.h"
#include "wintest.h"

namespace wintest {
namespace {

// The component loaded, the file open and its reference read.
struct OpenVideo {
  ComponentSession session;
  MultFile file;
  Reference reference;
  bool ready = false;

  explicit OpenVideo(const VideoFile& video) {
    if (!session.loaded() || !LoadReference(video.name, &reference)) return;
    const int64_t status = file.Open(MediaPath(video.name));
    if (status != 0) {
      Fail(Say(video.name, " does not open: status ", status));
      return;
    }
    ready = true;
  }
  uint64_t count() const { return reference.frames.size(); }
};

bool FrameIs(OpenVideo& open, const VideoFile& video, uint64_t index, uint64_t lateness = 0) {
  return FetchedFrameIs(open.file, video, open.reference, index, lateness);
}

bool FramesAre(const VideoFile& video, const std::vector<uint64_t>& indices,
               uint64_t lateness = 0) {
  OpenVideo open(video);
  if (!open.ready) return false;
  for (uint64_t index : indices)
    if (!FrameIs(open, video, index, lateness)) return false;
  return true;
}

std::vector<uint64_t> Sequential(uint64_t count) {
  std::vector<uint64_t> indices;
  for (uint64_t i = 0; i < count; ++i) indices.push_back(i);
  return indices;
}
std::vector<uint64_t> Stepped(uint64_t count) {
  std::vector<uint64_t> indices;
  for (uint64_t i = 0, step = 1; i < count; i += step, step = step % 4 + 1) indices.push_back(i);
  return indices;
}
// Seeks (backward, or more than four ahead), each followed by a step or two; `last` is the
// furthest target. A seek right after the last frame is the hard case on Wine: the last
// frame's release races the Stop of the seek, and the EC_COMPLETE the old run posted stays
// queued through Stop, SetPositions and Run, so the step after the seek would read it as the
// end of the stream unless the component drains the queue before each run.
std::vector<uint64_t> Seeking(uint64_t count, uint64_t lateness) {
  const uint64_t last = count - 1 - lateness;
  return {last,     0, 1, count / 2,     count / 2 + 2, last,          5,  6,    last - 3,
          last - 1, 1, 2, count / 3 + 7, count / 3,     count / 3 + 1, 12, last, 3,
          4};
}

uint64_t ReferenceCount(const VideoFile& video) {
  Reference reference;
  return LoadReference(video.name, &reference) ? reference.frames.size() : 0;
}

bool CountsAndDurationAgree(const VideoFile& video) {
  OpenVideo open(video);
  if (!open.ready) return false;
  int64_t frames = 0, durationMs = 0, frameTime = 0;
  int32_t hasVideo = 0;
  if (iVk_mult_has_video(open.file.handle(), &hasVideo) != 0 || hasVideo != 1)
    return Fail("no video");
  if (iVk_mult_duration_get(open.file.handle(), &frames, 0) != 0 ||
      iVk_mult_duration_get(open.file.handle(), &durationMs, 1) != 0 ||
      iVk_mult_frame_time_get(open.file.handle(), &frameTime) != 0)
    return Fail("count, duration or frame time not answered");
  if (frames != open.reference.probedFrames || static_cast<uint64_t>(frames) != open.count())
    return Fail(Say(frames, " frames; ffprobe counts ", open.reference.probedFrames,
                    ", ffmpeg decodes ", open.count()));
  if (frameTime <= 0) return Fail(Say("frame time ", frameTime));
  // The duration covers the counted frames, within one frame.
  const double expectedMs = frames * frameTime / 10000.0;
  if (std::fabs(durationMs - expectedMs) > frameTime / 10000.0)
    return Fail(
        Say("duration ", durationMs, " ms for ", frames, " frames of ", frameTime, " (100 ns)"));
  return true;
}

// MPEG: the file is detected and opens with video, and the first half decodes in order.
bool MpegDecodesInOrder(const VideoFile& video) {
  {
    ComponentSession session;
    if (!session.loaded()) return false;
    int32_t code = 0;
    if (iVk_mult_detect_file_format(MediaPath(video.name).c_str(), 0, &code) != 0 || code == 0)
      return Fail(Say(video.name, " is not detected"));
  }
  OpenVideo open(video);
  if (!open.ready) return false;
  int32_t hasVideo = 0;
  if (iVk_mult_has_video(open.file.handle(), &hasVideo) != 0 || hasVideo != 1)
    return Fail("no video");
  for (uint64_t index = 0; index < open.count() / 2; ++index)
    if (!FrameIs(open, video, index)) return false;
  return true;
}

}  // namespace

void AddVideoCases(std::vector<Case>& cases) {
  for (const VideoFile& video : kVideoFiles) {
    const std::string file = video.name;
    if (video.kind == Kind::kMpeg) {
      cases.push_back({"video.in_order." + file, [&video] { return MpegDecodesInOrder(video); }});
      continue;
    }
    cases.push_back({"video.counts." + file, [&video] { return CountsAndDurationAgree(video); }});
    cases.push_back({"video.sequential." + file,
                     [&video] { return FramesAre(video, Sequential(ReferenceCount(video))); }});
    cases.push_back({"video.stepped." + file,
                     [&video] { return FramesAre(video, Stepped(ReferenceCount(video))); }});
    cases.push_back({"video.seeks." + file, [&video] {
                       return FramesAre(video, Seeking(ReferenceCount(video), video.seekLateness),
                                        video.seekLateness);
                     }});
  }
}

}  // namespace wintest
