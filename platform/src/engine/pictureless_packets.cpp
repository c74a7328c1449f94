#include "engine/pictureless_packets.h"

#include <algorithm>

#include "engine/file_facts.h"
#include "engine/file_version.h"
#include "engine/input_file.h"

namespace vkp::engine {

namespace {

// A VOP start code and header with nothing coded fits in this; a coded picture does not.
constexpr int kPlaceholderBytes = 8;
// The first placeholder must come within this many packets (the test decodes up to it twice).
constexpr size_t kMaxProbePackets = 512;
// The test's answer, kept for the file (1: no pictures of placeholders): each of its two decodes
// opens the file afresh, which on a two-hour AVI is the demuxer reading the whole index.
constexpr char kKind[] = "mp4p";

// Pictures a fresh decoder makes of the stream's first `count` packets, drained; -1 on failure.
int PicturesOfFirst(const std::string& path, int stream, const FrameIndex& index, size_t count) {
  FormatContextPtr ctx;
  CodecContextPtr codec;
  if (FAILED(OpenInput(path, &ctx)) || stream >= static_cast<int>(ctx->nb_streams) ||
      FAILED(OpenDecoder(ctx->streams[stream], 1, &codec)))
    return -1;
  PacketPtr packet(av_packet_alloc());
  FramePtr frame(av_frame_alloc());
  if (!packet || !frame) return -1;
  int pictures = 0;
  auto receive = [&]() {
    for (;;) {
      const int err = avcodec_receive_frame(codec.get(), frame.get());
      if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return;
      if (err == 0) ++pictures;
      av_frame_unref(frame.get());
      if (err < 0 && err != AVERROR_INVALIDDATA) return;
    }
  };
  size_t fed = 0;
  while (fed < count && av_read_frame(ctx.get(), packet.get()) >= 0) {
    PacketUnref unref(packet.get());
    if (packet->stream_index != stream || packet->size <= 0 || index.OutsideStreamData(packet->pos))
      continue;
    // Read from the start, the demuxer gives the index pass's packets in its order.
    if (packet->size != index.packets()[fed].size) return -1;
    ++fed;
    if (avcodec_send_packet(codec.get(), packet.get()) == AVERROR(ENOMEM)) return -1;
    receive();
  }
  if (fed < count) return -1;
  avcodec_send_packet(codec.get(), nullptr);
  receive();
  return pictures;
}

}  // namespace

std::vector<int> PicturelessPackets(const std::string& utf8Path, int streamIndex,
                                    const FrameIndex& index) {
  const int first = index.FirstKeyframe();
  if (index.identity() != FrameIdentity::ByCount || first < 0) return {};
  // The first placeholder decides whether there are any to list: only then is a long film's
  // whole index read.
  const auto& packets = index.packets();
  size_t i = static_cast<size_t>(first) + 1;
  while (i < std::min(packets.size(), kMaxProbePackets) && packets[i].size > kPlaceholderBytes) ++i;
  if (i >= std::min(packets.size(), kMaxProbePackets)) return {};
  std::vector<int> placeholders;
  for (; i < packets.size(); ++i)
    if (packets[i].size <= kPlaceholderBytes) placeholders.push_back(static_cast<int>(i));
  std::vector<int64_t> known;
  if (KnownFacts(utf8Path, streamIndex, kKind, 1, &known) && (known[0] == 0 || known[0] == 1))
    return known[0] == 1 ? placeholders : std::vector<int>{};
  FileVersion before;
  const bool versioned = FileVersionOf(utf8Path, &before);
  const int64_t readFrom = WallClockNs();
  const size_t upTo = static_cast<size_t>(placeholders.front());
  const int without = PicturesOfFirst(utf8Path, streamIndex, index, upTo);
  const int with = PicturesOfFirst(utf8Path, streamIndex, index, upTo + 1);
  if (without < 0 || with < 0) return {};  // not an answer to keep
  if (versioned) KeepFacts(utf8Path, streamIndex, kKind, before, readFrom, {with == without});
  if (with != without) return {};
  return placeholders;
}

}  // namespace vkp::engine
