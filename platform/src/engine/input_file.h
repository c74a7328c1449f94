// Opening a media file with libavformat under bounded probing, and opening decoders,
// with failures mapped to the HRESULTs callers expect. Shared by ProbeFile and the engines.
// Threading: free functions with no shared state; callable from any thread.
#pragma once

#include <string>

#include "engine/ffmpeg_ptr.h"
#include "engine/media_engine.h"

namespace vkp::engine {

// Bounds on how much of a file libavformat may read to recognise it and find its streams:
// junk and truncated files then fail (or succeed) quickly instead of being read whole.
inline constexpr int64_t kProbeBytes = 5 * 1024 * 1024;
inline constexpr int64_t kAnalyzeMicroseconds = 5 * 1000 * 1000;

// Opens `utf8Path` and reads its stream parameters. On success *ctx owns the demuxer.
// Failures: HRESULT_FROM_WIN32_FILE_NOT_FOUND / _PATH_NOT_FOUND (missing), E_ACCESSDENIED
// (unreadable or a directory), VFW_E_UNKNOWN_FILE_TYPE (no demuxer recognises it).
HRESULT OpenInput(const std::string& utf8Path, FormatContextPtr* ctx);

// The container kind as the source filter presents it: AVI and MPEG-1 system streams get a
// single byte-stream pin, everything else one pin per elementary stream.
ContainerKind DetectContainer(const std::string& utf8Path, const AVFormatContext* ctx);

// Opens a decoder for `stream` with `threads` decoding threads (0 = FFmpeg's default).
// On success *codec owns it; VFW_E_UNSUPPORTED_STREAM when no decoder exists or opens.
HRESULT OpenDecoder(const AVStream* stream, int threads, CodecContextPtr* codec);

// 100-ns units from a stream timestamp (or duration) in time base `tb`.
int64_t ToMediaUnits(int64_t value, AVRational tb);
// A stream timestamp in time base `tb` from 100-ns units.
int64_t FromMediaUnits(int64_t units, AVRational tb);

}  // namespace vkp::engine
