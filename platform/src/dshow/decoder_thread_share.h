// How many decoder threads a video stream opens with when the setting leaves it to the
// platform (VkPlatformSetDecoderThreads(0), VK_DECODER_THREADS unset or 0): alone in the
// process it takes FFmpeg's default (a thread per core, plus one); with others open it takes
// its share of the cores, so that N instances do not start N full sets of threads that fight
// for the same cores and multiply the memory of their frame contexts.
#pragma once

namespace vkp::dshow {

// setting: VkPlatformGetDecoderThreads() (a positive count is an explicit override);
// cores: available to the process; openDecoders: video decoders open, this one included.
// Returns the thread count to open the decoder with (0 = FFmpeg's default).
int DecoderThreadsFor(int setting, int cores, int openDecoders);

// Cores that one of `openDecoders` decoders may count on for decoding and converting.
int CoreShare(int cores, int openDecoders);

// Counts an open video decoder for as long as it lives (movable; a moved-from share no longer
// counts). The count is read when a decoder opens: decoders opened earlier keep the threads
// they started with, since FFmpeg cannot change them on an open decoder.
class DecoderThreadShare {
 public:
  DecoderThreadShare();
  ~DecoderThreadShare();
  DecoderThreadShare(DecoderThreadShare&& other) noexcept;
  DecoderThreadShare& operator=(DecoderThreadShare&& other) noexcept;
  DecoderThreadShare(const DecoderThreadShare&) = delete;
  DecoderThreadShare& operator=(const DecoderThreadShare&) = delete;

  // Video decoders counted in the process at the moment it was taken, itself included.
  int OpenWhenTaken() const { return openWhenTaken_; }

 private:
  bool counted_ = true;
  int openWhenTaken_ = 0;
};

// Video decoders counted now.
int OpenVideoDecoders();

}  // namespace vkp::dshow
