// The packets of a video stream as the container's own index lists them, read without a demux
// pass: AVI's idx1/OpenDML index and MP4/MOV sample tables, which libavformat has loaded by the
// time the file is open. Only where the index says all that a demux pass would (every packet's
// position, size, timestamps and key flag, nothing the data alone tells) and agrees with the
// file; otherwise the caller makes the pass.
//
// Threading: uses the demuxer it is given and nothing else.
#pragma once

#include <string>

#include "engine/packet_list.h"

namespace vkp::engine {

// The list ReadPackets would give for `streamIndex` of the file `utf8Path`, which `ctx` has
// open, from the container's index. False (and `ctx` untouched) when the index cannot give
// exactly that.
bool ContainerPackets(const std::string& utf8Path, AVFormatContext* ctx, int streamIndex,
                      ContainerKind container, PacketList* list);

}  // namespace vkp::engine
