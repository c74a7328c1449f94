// The platform's media engine: demuxing, frame-exact positioning, decoding and conversion
// with FFmpeg's libraries, with no COM in sight. The DirectShow objects (source filter,
// decoders, Sample Grabber feed) are built on it.
//
// Media time is in 100-ns units and 0 is the first video frame (or the first audio sample
// of an audio-only file), whatever the container's start time.
//
// Threading: one object is used by one thread at a time; distinct objects are independent
// (each has its own demuxer on the file: its own open, or the one a probe handed on).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/sample_buffer.h"
#include "vkplatform/win32.h"

namespace vkp::engine {

enum class ContainerKind {
  Avi,          // RIFF AVI: the source offers one MEDIATYPE_Stream/MEDIASUBTYPE_Avi pin
  Mpeg1System,  // MPEG-1 system stream: one MEDIATYPE_Stream/MEDIASUBTYPE_MPEG1System pin
  Elementary,   // anything else: the source offers one pin per elementary stream
};

enum class StreamKind { Video, Audio, Other };

struct StreamInfo {
  int index = -1;  // the demuxer's stream index
  StreamKind kind = StreamKind::Other;
  uint32_t fourcc = 0;               // codec tag (or one derived from the codec), for subtype GUIDs
  std::string codecName;             // FFmpeg's codec name, for diagnostics
  bool decodable = false;            // a decoder exists and opens for this stream
  int width = 0, height = 0;         // video
  int sampleRate = 0, channels = 0;  // audio
};

// What one opening of a file tells: its container and its streams. Cheap enough to make
// per source filter.
struct FileInfo {
  ContainerKind container = ContainerKind::Elementary;
  std::vector<StreamInfo> streams;
  // Index into `streams` of the first decodable video / audio stream, -1 if none.
  int firstVideo = -1;
  int firstAudio = -1;
};

// A file as ProbeFile left it open (its header read, its streams analysed), for the first
// engine made on the file to take over instead of reading the header again: an MP4's sample
// tables alone cost milliseconds per hour of film at every open. An engine handed one of
// another path, or of a file changed since the probe, opens the file itself.
// Ownership: moved; freed by its holder when no engine takes it. Threading: one thread at a
// time.
class OpenedFile;
struct OpenedFileDeleter {
  void operator()(OpenedFile* file) const;
};
using OpenedFilePtr = std::unique_ptr<OpenedFile, OpenedFileDeleter>;

// Opens the file just far enough to describe it. Failures: the file missing
// (HRESULT_FROM_WIN32_FILE_NOT_FOUND), unreadable (E_ACCESSDENIED), no demuxer recognises it
// (VFW_E_UNKNOWN_FILE_TYPE). With `opened`, a success hands the open file on there (left
// empty on failure, and when the description came from the last probes' kept ones, see
// ProbeFile in probe_file.cpp: the engine then opens the file itself).
HRESULT ProbeFile(const std::string& utf8Path, FileInfo* info, OpenedFilePtr* opened = nullptr);
// Drops the kept descriptions, so that the next probe of every file opens it (tests, and
// benchmarks playing a new process).
void ForgetProbedFiles();

// Why the last ProbeFile or engine Create on this thread was refused, in a few words ("not
// found", "not a regular file (a FIFO)", "no known container (Invalid data found when
// processing input)", "no decodable video"); empty after one that succeeded, except that a
// ProbeFile finding no decodable video succeeds and says so here. The same line goes to the
// platform's log.
std::string LastOpenFailure();

// Delivered video layout: packed B,G,R bytes, rows padded to 4 bytes, bottom row first.
struct VideoFormat {
  int width = 0;
  int height = 0;                      // positive: bottom-up rows
  uint32_t stride = 0;                 // bytes per row, multiple of 4
  uint32_t sizeImage = 0;              // stride * height
  int64_t avgTimePerFrame = 0;         // 100 ns; the slot width (never 0 here, see below)
  int64_t duration = 0;                // 100 ns: exactly frameCount x avgTimePerFrame
  uint64_t frameCount = 0;             // frames counted from the index (never a header guess)
  bool containerCountsFrames = false;  // AVI: TIME_FORMAT_FRAME is supported
};

// Behaviour of the FFmpeg implementation:
//  - Colour: swscale with each frame's own matrix and range tags, as the ffmpeg tool does, so
//    frames equal `ffmpeg -pix_fmt bgr24` flipped bottom-up. Untagged YUV is BT.601
//    (swscale's default); yuvj formats are full range. Palettised video uses the stream's
//    palettes, including changes, also after a seek.
//  - Frames are slots: frame n is the n-th picture in presentation order, the one sequential
//    reading delivers n-th, and "the frame displayed at media time t" is the frame in slot
//    round(t / avgTimePerFrame), whatever gaps or rate changes the file's timestamps have. In
//    AVI slot n is chunk n, so an empty chunk repeats the picture before it; truncated files
//    count the frames that exist.
//  - avgTimePerFrame: the stream's frame time when every picture keeps to it, else (variable
//    rate, gaps) the mean over the pictures' span; it is never 0 here (a stream stating no rate
//    and carrying no timestamps is taken as 25 fps). A stream without a frame rate (0) would
//    keep time semantics instead: the frame displayed at t would be the last one starting at
//    or before t. duration is exactly frameCount x avgTimePerFrame, so duration /
//    avgTimePerFrame, truncated, is frameCount.
//  - A display-matrix rotation is not applied (DirectShow does not apply it either).
//  - AVI files without an index, and Cinepak, have no trustworthy keyframes: a backward seek
//    decodes from the first frame.
// A decoded picture not yet converted: it holds a reference on the decoder's frame. Opaque
// outside the engine; reused from one picture to the next.
class DecodedPicture;
struct DecodedPictureDeleter {
  void operator()(DecodedPicture* picture) const;
};
using PicturePtr = std::unique_ptr<DecodedPicture, DecodedPictureDeleter>;

class VideoEngine {
 public:
  // Opens its own demuxer on the file (or takes over `opened`, see OpenedFile) and a decoder
  // for stream `streamIndex` (a StreamInfo index). Builds the frame index in one demux pass.
  // decoderThreads: 0 = FFmpeg's default.
  static HRESULT Create(const std::string& utf8Path, int streamIndex, int decoderThreads,
                        std::unique_ptr<VideoEngine>* engine, OpenedFilePtr opened = nullptr);
  virtual ~VideoEngine() = default;

  virtual const VideoFormat& Format() const = 0;
  // The next frame delivered is slot round(t / avgTimePerFrame), clamped to the first frame
  // below 0; at or past duration the stream ends. Decodes forward from the keyframe it needs
  // (proving each picture against the index, retrying from a few earlier keyframes), dropping
  // earlier pictures. Always S_OK; a frame that cannot be produced shows in NextFrame.
  virtual HRESULT Seek(int64_t mediaTime) = 0;
  // Writes the next frame (Format().sizeImage bytes) and its media time, n x avgTimePerFrame
  // for slot n (restarting at 0 after a seek is the caller's business). S_FALSE at the end of
  // the stream; E_FAIL when a picture the index holds cannot be produced (LastFailure says
  // why): the stream ends there, and a seek makes the engine start again anywhere. When the
  // demuxer's seeks go astray (a damaged index or chunk header) the engine reads forward from
  // a fresh demuxer instead.
  HRESULT NextFrame(uint8_t* buffer, int64_t* mediaTime);
  // NextFrame in two halves, so that the conversion can run on another thread, next to the
  // reader of the bytes: NextPicture decodes the next frame into *picture (reusing the object
  // it holds, if any) without converting it; ConvertPicture writes a picture NextPicture gave
  // (Format().sizeImage bytes). The picture keeps its decoder frame until NextPicture reuses
  // it or it is destroyed. ConvertPicture touches only the conversion state, so it may run
  // while another thread calls NextPicture; calls of ConvertPicture come from one thread at a
  // time. E_FAIL when the picture is empty or its format cannot be converted.
  virtual HRESULT NextPicture(PicturePtr* picture, int64_t* mediaTime) = 0;
  virtual HRESULT ConvertPicture(DecodedPicture& picture, uint8_t* buffer) = 0;
  // Whether the decoder runs frame threads (which keep cores busy beside the reader); the
  // reader decides from it where and on how many threads to convert.
  virtual bool FrameThreadedDecoder() const = 0;
  // Slice threads of ConvertPicture from now on (0: as many as there are CPUs). Until set:
  // 1 beside a frame-threaded decoder, otherwise the decoder's thread setting.
  virtual void SetConversionThreads(int threads) = 0;
  // Why the last NextPicture that delivered no frame before the end of the stream gave up
  // (which frame, from which keyframe, how many attempts, FFmpeg's own message); empty when
  // nothing was given up since the engine was made. The same line goes to the platform's log
  // when it happens. Read it on the thread that calls NextPicture, or while none does.
  virtual std::string LastFailure() const = 0;
  // Pictures the decoder has made since the engine was made: what positioning cost. Random
  // access leaves the non-reference pictures that display before the target undecoded where
  // the codec allows it (MPEG-1/2, H.264, HEVC, MPEG-4 Part 2 with presentation times;
  // MPEG-1/2 also without). Read it on the thread that calls NextPicture, or while none does.
  virtual uint64_t DecodedPictures() const = 0;
};

// Delivered audio layout: interleaved integer PCM, 8-bit unsigned or 16-bit signed as the
// source has it (wider and float formats become 16-bit).
struct AudioFormat {
  int sampleRate = 0;
  int channels = 0;
  int bitsPerSample = 0;  // 8 or 16
  int64_t duration = 0;   // 100 ns
  // Media time just past the last sample: beyond `duration` when the sound starts after the
  // first video frame, so that a stream's end is not cut short there.
  int64_t endTime = 0;
};

// Behaviour of the FFmpeg implementation: reading from Create delivers every decoded sample,
// so audio that starts before the first video frame comes first with negative media times
// (Seek accepts them too). The length is the decoded sample count, counted in a demux pass.
// After a mid-stream seek (decoded with pre-roll) the samples equal a linear decode for PCM,
// ADPCM, MP3 and AAC without noise substitution; MP2 differs by up to 1 LSB (its synthesis
// filter carries rounding feedback from the stream start), and AAC bands coded as noise (PNS)
// carry other noise of the same power (the decoder's noise generator runs from the stream
// start; a restarted one is elsewhere in its sequence): a few LSB, more where noise carries
// much of the signal (27 LSB in the last frame of a test tone that stops). More pre-roll
// changes neither. Streams whose packets all decode to the same count but carry inexact stamps
// (block ADPCM in AVI, timed by the header's rounded byte rate; DVD LPCM, stamped at the first
// audio frame in each packet) are timed by that count, so their seeks land on the sample too.
class AudioEngine {
 public:
  // Opens its own demuxer on the file (or takes over `opened`, see OpenedFile).
  static HRESULT Create(const std::string& utf8Path, int streamIndex,
                        std::unique_ptr<AudioEngine>* engine, OpenedFilePtr opened = nullptr);
  virtual ~AudioEngine() = default;

  virtual const AudioFormat& Format() const = 0;
  // The next bytes delivered start at the sample at media time t (with decoder pre-roll and
  // trimming by decoded timestamp). For t at or before the first sample's time (INT64_MIN,
  // say) it rewinds to the very first sample: the bytes and times that follow are those of a
  // fresh engine, without reopening the file where the demuxer can be sent back provably.
  virtual HRESULT Seek(int64_t mediaTime) = 0;
  // Replaces `pcm` with the next chunk of PCM (whole sample frames) and gives the chunk's
  // media time. S_FALSE at the end of the stream.
  virtual HRESULT NextChunk(SampleBuffer* pcm, int64_t* mediaTime) = 0;
  // NextChunk appending to `pcm` instead of replacing it (gathering chunks into one sample
  // without a copy in between); at the end `pcm` keeps what it held.
  virtual HRESULT AppendChunk(SampleBuffer* pcm, int64_t* mediaTime) = 0;
};

}  // namespace vkp::engine
