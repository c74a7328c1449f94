// Matching a core image against a frame of ffmpeg's decode.
#include "video_files.h"

#include <vector>

#include "wintest.h"

namespace wintest {

// Compares an image's pixels with the reference frame the caller names and, if they differ, with
// up to `lateness` frames after it. The fetching variant first gets the image through the
// multimedia API, then runs the same comparison.
bool ImageIsFrame(VkImageHandle image, const VideoFile& video, const Reference& reference,
                  uint64_t index, uint64_t lateness, const std::string& what) {
  int64_t width = 0, height = 0;
  const std::vector<uint8_t> pixels = ImagePixels(image, &width, &height);
  // `why` keeps the mismatch with the target frame; later tries write to `whyLater`, so the FAIL
  // line explains the frame that was asked for.
  std::string why, whyLater;
  if (FrameMatches(pixels, width, height, reference, index, video.tolerance, &why)) return true;
  // Index 10 with lateness 2 tries frames 11 and 12; lateness 0 tries none.
  for (uint64_t landed = index + 1; landed <= index + lateness; ++landed) {
    if (FrameMatches(pixels, width, height, reference, landed, video.tolerance, &whyLater))
      return true;
  }
  return Fail(Say(video.name, " ", what, ": ", why));
}

bool FetchedFrameIs(const MultFile& file, const VideoFile& video, const Reference& reference,
                    uint64_t index, uint64_t lateness) {
  VkImageHandle image = 0;
  const int64_t status = iVk_mult_frame_image_get(file.handle(), index, &image);
  if (status != 0) return Fail(Say(video.name, " frame ", index, ": status ", status));
  return ImageIsFrame(image, video, reference, index, lateness, Say("frame ", index));
}

}  // namespace wintest
