#include "engine/container_index.h"

namespace vkp::engine {

bool ContainerPackets(const std::string&, AVFormatContext*, int, ContainerKind, PacketList*) {
  return false;
}

}  // namespace vkp::engine
