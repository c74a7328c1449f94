// The packets of a video stream as the container's own index lists them, read without a demux
// pass: AVI's idx1/OpenDML index and MP4/MOV sample tables, which libavformat has loaded by the
// time the file is open. Only where the index says all that a demux pass would (every packet's
// position, size, timestamps and key flag, and nothing that only the data tells: palettes, GOP
// headers, the B-frame marks a parser sets) and agrees with the file: the first and last
// packets are read and must be exactly the listed ones, and nothing may follow the last.
// Otherwise the caller makes the pass.
//
// Threading: uses the demuxer it is given and nothing else.
#pragma once

#include <string>

#include "engine/packet_list.h"

namespace vkp::engine {

// Whether a demux pass learns something about `stream` from its packets' data that no index
// tells: palettes, MPEG-1/2 GOP headers, and in AVI (`avi`) the B-frame marks of a parser.
bool PacketsTellMore(const AVStream* stream, bool avi);

// The list ReadPackets would give for `streamIndex` of the file `utf8Path`, which `ctx` has
// open at its start, from the container's index. False when the index cannot give exactly that;
// `*readPackets` then says whether `ctx` has been read (and is no longer at the start).
bool ContainerPackets(const std::string& utf8Path, AVFormatContext* ctx, int streamIndex,
                      ContainerKind container, PacketList* list, bool* readPackets);

}  // namespace vkp::engine
