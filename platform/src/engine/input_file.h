// Opening a media file with libavformat under bounded probing, and opening decoders,
// with failures mapped to the HRESULTs callers expect. Shared by ProbeFile and the engines.
// Threading: free functions with no shared state; callable from any thread.
#pragma once

#include <string>

#include "engine/ffmpeg_ptr.h"
#include "engine/file_version.h"
#include "engine/media_engine.h"

namespace vkp::engine {

// Bounds on how much of a file libavformat may read to recognise it and find its streams:
// junk and truncated files then fail (or succeed) quickly instead of being read whole.
inline constexpr int64_t kProbeBytes = 5 * 1024 * 1024;
inline constexpr int64_t kAnalyzeMicroseconds = 5 * 1000 * 1000;
// Bytes that opening a file and analysing its streams may read in all before the open is
// refused. The probe and analysis bounds above do not cover a demuxer's header reading, which
// on a damaged header may walk the whole file (66 s for a 2 GiB sparse file with an AVI head).
// 32 MiB holds the probe and the largest AVI index a real file has (about 2 million chunks).
inline constexpr int64_t kHeaderScanBytes = 32 * 1024 * 1024;

// The smallest MP4 movie header whose edit lists are checked for the demuxer's plain reading
// of them (Mp4EditsOnlyShift): below it (some 7000 samples) the rebuild the full reading makes
// costs too little to be worth a look (a 10 s film's header is 3 KiB).
inline constexpr uint64_t kPlainEditsHeaderBytes = 64 * 1024;

// Who reads a long file's index (a plain MP4's sample tables, an AVI's index chunks): the
// demuxer (every user of its packets) or we (the probe and the video engine; see own_input.h).
enum class IndexReading { Demuxer, Ours };

// Opens `utf8Path` and reads its stream parameters. On success *ctx owns the demuxer.
// Failures: HRESULT_FROM_WIN32_FILE_NOT_FOUND / _PATH_NOT_FOUND (missing), E_ACCESSDENIED
// (unreadable or a directory), VFW_E_UNKNOWN_FILE_TYPE (not a regular file, no demuxer
// recognises it, or the header scan bound was reached). Every failure leaves its reason in
// LastOpenFailure and the log; the reason is cleared on entry.
HRESULT OpenInput(const std::string& utf8Path, FormatContextPtr* ctx,
                  IndexReading tables = IndexReading::Demuxer);

// What ProbeFile hands on: the open demuxer and the file as it was when it was opened.
class OpenedFile {
 public:
  // Opens `utf8Path` as OpenInput does, with our reading of a long file's index.
  static HRESULT Open(const std::string& utf8Path, OpenedFilePtr* opened);
  // The demuxer, for the probe to read from (it stays owned here).
  AVFormatContext* get() const { return ctx_.get(); }

 private:
  friend HRESULT TakeOrOpenInput(const std::string&, OpenedFilePtr, FormatContextPtr*,
                                 IndexReading);
  std::string path_;
  FileVersion version_;
  bool versionKnown_ = false;
  FormatContextPtr ctx_;
};

// The demuxer of `opened` when it is of `utf8Path`, the file has not changed since it was
// opened (LastOpenFailure is then cleared, as an open would) and its tables were read as
// `tables` allows, else OpenInput with `tables`.
HRESULT TakeOrOpenInput(const std::string& utf8Path, OpenedFilePtr opened, FormatContextPtr* ctx,
                        IndexReading tables = IndexReading::Demuxer);

// Records a refused open of `utf8Path` (LastOpenFailure, the log) and returns hr.
HRESULT RefuseOpen(HRESULT hr, const std::string& utf8Path, const std::string& why);
// Records what an open that succeeds cannot use (LastOpenFailure, the log).
void NoteOpenProblem(const std::string& utf8Path, const std::string& what);
void ClearOpenFailure();
// FFmpeg's text for one of its error codes.
std::string ErrorText(int averror);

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
