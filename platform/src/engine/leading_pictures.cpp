#include "engine/leading_pictures.h"

#include "engine/input_file.h"

namespace vkp::engine {

namespace {

// Packets fed past the keyframe before its picture is taken never to come.
constexpr int kMaxDelay = 64;

// The indexed packet a decoded picture came from, -1 if unknown.
int PictureOf(const FrameIndex& index, const AVFrame* frame) {
  int id = frame->pkt_pos >= 0 ? index.PacketAtPosition(frame->pkt_pos) : -1;
  if (id < 0 && frame->best_effort_timestamp != AV_NOPTS_VALUE)
    id = index.PacketAtPts(frame->best_effort_timestamp);
  return id;
}

}  // namespace

std::vector<int> LeadingPictures(const std::string& utf8Path, int streamIndex,
                                 const FrameIndex& index) {
  const int key = index.FirstKeyframe();
  if (key <= 0) return {};
  const int64_t keyPos = index.packets()[static_cast<size_t>(key)].pos;
  const bool closedGop = index.packets()[static_cast<size_t>(key)].closedGop;
  if (keyPos < 0) return {};
  FormatContextPtr ctx;
  CodecContextPtr codec;
  if (FAILED(OpenInput(utf8Path, &ctx)) || streamIndex >= static_cast<int>(ctx->nb_streams) ||
      FAILED(OpenDecoder(ctx->streams[streamIndex], 1, &codec)))
    return {};
  PacketPtr packet(av_packet_alloc());
  FramePtr frame(av_frame_alloc());
  if (!packet || !frame) return {};
  std::vector<int> shown;
  int fed = 0, errors = 0;
  bool ended = false;
  while (fed <= key + kMaxDelay) {
    const int err = avcodec_receive_frame(codec.get(), frame.get());
    if (err == 0) {
      const bool isKey = frame->pkt_pos == keyPos;
      const int id = isKey ? key : PictureOf(index, frame.get());
      // The B-frames of a closed GOP, stored after its keyframe, are counted by the index.
      if (!isKey && !(closedGop && id > key)) shown.push_back(id);
      av_frame_unref(frame.get());
      if (isKey) return shown;
      continue;
    }
    if (err == AVERROR_EOF || (err == AVERROR(EAGAIN) && ended)) break;
    if (err != AVERROR(EAGAIN)) {  // a damaged packet: the decoder goes on
      if (++errors > kMaxDelay) return {};
      continue;
    }
    if (av_read_frame(ctx.get(), packet.get()) < 0) {
      ended = true;
      avcodec_send_packet(codec.get(), nullptr);
      continue;
    }
    PacketUnref unref(packet.get());
    if (packet->stream_index != streamIndex || packet->size <= 0 ||
        index.OutsideStreamData(packet->pos))
      continue;
    ++fed;
    if (avcodec_send_packet(codec.get(), packet.get()) == AVERROR(ENOMEM)) return {};
  }
  return {};
}

}  // namespace vkp::engine
