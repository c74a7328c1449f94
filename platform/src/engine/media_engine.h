// The platform's media engine: demuxing, frame-exact positioning, decoding and conversion
// with FFmpeg's libraries, with no COM in sight. The DirectShow objects (source filter,
// decoders, Sample Grabber feed) are built on it.
//
// Media time is in 100-ns units and 0 is the first video frame (or the first audio sample
// of an audio-only file), whatever the container's start time.
//
// Threading: one object is used by one thread at a time; distinct objects are independent
// (each opens its own demuxer on the file).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vkplatform/win32.h"

namespace vkp::engine {

enum class ContainerKind {
  Avi,           // RIFF AVI: the source offers one MEDIATYPE_Stream/MEDIASUBTYPE_Avi pin
  Mpeg1System,   // MPEG-1 system stream: one MEDIATYPE_Stream/MEDIASUBTYPE_MPEG1System pin
  Elementary,    // anything else: the source offers one pin per elementary stream
};

enum class StreamKind { Video, Audio, Other };

struct StreamInfo {
  int index = -1;          // the demuxer's stream index
  StreamKind kind = StreamKind::Other;
  uint32_t fourcc = 0;     // codec tag (or one derived from the codec), for subtype GUIDs
  std::string codecName;   // FFmpeg's codec name, for diagnostics
  bool decodable = false;  // a decoder exists and opens for this stream
  int width = 0, height = 0;              // video
  int sampleRate = 0, channels = 0;       // audio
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

// Opens the file just far enough to describe it. Failures: the file missing
// (HRESULT_FROM_WIN32_FILE_NOT_FOUND), unreadable (E_ACCESSDENIED), no demuxer recognises it
// (VFW_E_UNKNOWN_FILE_TYPE).
HRESULT ProbeFile(const std::string& utf8Path, FileInfo* info);

// Delivered video layout: packed B,G,R bytes, rows padded to 4 bytes, bottom row first.
struct VideoFormat {
  int width = 0;
  int height = 0;                    // positive: bottom-up rows
  uint32_t stride = 0;               // bytes per row, multiple of 4
  uint32_t sizeImage = 0;            // stride * height
  int64_t avgTimePerFrame = 0;       // 100 ns; 0 when the stream has no frame rate
  int64_t duration = 0;              // 100 ns, exact for constant-rate streams
  uint64_t frameCount = 0;           // frames counted from the index (never a header guess)
  bool containerCountsFrames = false;  // AVI: TIME_FORMAT_FRAME is supported
};

// Behaviour of the FFmpeg implementation:
//  - Colour: swscale with each frame's own matrix and range tags, as the ffmpeg tool does, so
//    frames equal `ffmpeg -pix_fmt bgr24` flipped bottom-up. Untagged YUV is BT.601
//    (swscale's default); yuvj formats are full range. Palettised video uses the stream's
//    palettes, including changes, also after a seek.
//  - Frame n is the picture displayed at n x frame time. In AVI an empty chunk repeats the
//    picture before it; truncated files count the frames that exist.
//  - Variable frame rate: Seek(t) gives the frame displayed at t (the last one starting at or
//    before t, with 0.5 ms for rounding); NextFrame reports each frame's own time;
//    avgTimePerFrame is duration / frameCount. Constant rate: t maps to the nearest frame.
//  - A display-matrix rotation is not applied (DirectShow does not apply it either).
//  - AVI files without an index, and Cinepak, have no trustworthy keyframes: a backward seek
//    decodes from the first frame.
class VideoEngine {
 public:
  // Opens its own demuxer on the file and a decoder for stream `streamIndex` (a StreamInfo
  // index). Builds the frame index in one demux pass. decoderThreads: 0 = FFmpeg's default.
  static HRESULT Create(const std::string& utf8Path, int streamIndex, int decoderThreads,
                        std::unique_ptr<VideoEngine>* engine);
  virtual ~VideoEngine() = default;

  virtual const VideoFormat& Format() const = 0;
  // The next frame delivered is the one displayed at media time t (clamped to [0, duration)):
  // seek to the keyframe at or before it, decode forward, drop earlier frames.
  virtual HRESULT Seek(int64_t mediaTime) = 0;
  // Writes the next frame (Format().sizeImage bytes) and its media time (restarting at 0
  // after a seek is the caller's business). S_FALSE at the end of the stream.
  virtual HRESULT NextFrame(uint8_t* buffer, int64_t* mediaTime) = 0;
};

// Delivered audio layout: interleaved integer PCM, 8-bit unsigned or 16-bit signed as the
// source has it (wider and float formats become 16-bit).
struct AudioFormat {
  int sampleRate = 0;
  int channels = 0;
  int bitsPerSample = 0;  // 8 or 16
  int64_t duration = 0;   // 100 ns
};

// Behaviour of the FFmpeg implementation: reading from Create delivers every decoded sample,
// so audio that starts before the first video frame comes first with negative media times
// (Seek accepts them too). The length is the decoded sample count, counted in a demux pass.
class AudioEngine {
 public:
  static HRESULT Create(const std::string& utf8Path, int streamIndex,
                        std::unique_ptr<AudioEngine>* engine);
  virtual ~AudioEngine() = default;

  virtual const AudioFormat& Format() const = 0;
  // The next bytes delivered start at the sample at media time t (with decoder pre-roll and
  // trimming by decoded timestamp).
  virtual HRESULT Seek(int64_t mediaTime) = 0;
  // Replaces `pcm` with the next chunk of PCM (whole sample frames) and gives the chunk's
  // media time. S_FALSE at the end of the stream.
  virtual HRESULT NextChunk(std::vector<uint8_t>* pcm, int64_t* mediaTime) = 0;
};

}  // namespace vkp::engine
