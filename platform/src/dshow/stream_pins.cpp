/*
 * Builds the output pins through which a file's data leaves, and decides what each offers and whom
 * it may connect to. MakeElementaryPins turns the stream list of one SourceFile into pins that
 * share ownership of that file. Each pin offers a single type derived from the file's info, and
 * CheckPeer judges the other end by its RoleOf alone.
 */
#include "dshow/stream_pins.h"

#include "dshow/base_filter.h"
#include "dshow/dshow_codes.h"

namespace vkp::dshow {

PinRole RoleOf(IPin* pin) {
  // A null from AsOwnPin stays null through dynamic_cast, so it ends as Other, like a platform pin
  // that is no RolePin; both CheckPeer methods refuse that role.
  const auto* own = dynamic_cast<const RolePin*>(AsOwnPin(pin));
  return own ? own->Role() : PinRole::Other;
}

ContainerStreamPin::ContainerStreamPin(BaseFilter& owner, std::shared_ptr<const SourceFile> file)
    : RolePin(owner, PINDIR_OUTPUT, u"Output", PinRole::ContainerOutput), file_(std::move(file)) {}

std::vector<MediaType> ContainerStreamPin::OfferedTypes() const {
  return {ContainerStreamType(file_->info.container)};
}

HRESULT ContainerStreamPin::CheckPeer(IPin* peer) const {
  return RoleOf(peer) == PinRole::SplitterInput ? S_OK : VFW_E_NO_ACCEPTABLE_TYPES;
}

ElementaryStreamPin::ElementaryStreamPin(BaseFilter& owner, std::shared_ptr<const SourceFile> file,
                                         size_t streamSlot, std::u16string name)
    : RolePin(owner, PINDIR_OUTPUT, std::move(name), PinRole::ElementaryOutput),
      file_(std::move(file)),
      slot_(streamSlot) {}

std::vector<MediaType> ElementaryStreamPin::OfferedTypes() const {
  return {ElementaryStreamType(Stream())};
}

HRESULT ElementaryStreamPin::CheckPeer(IPin* peer) const {
  return RoleOf(peer) == PinRole::DecoderInput ? S_OK : VFW_E_NO_ACCEPTABLE_TYPES;
}

namespace {

std::u16string NumberedName(const char16_t* base, int ordinal) {
  std::u16string name(base);
  if (ordinal > 1) {
    name += u' ';
    // Decimal digits are ASCII, so widening each char gives valid UTF-16.
    for (char c : std::to_string(ordinal)) name += char16_t(c);
  }
  return name;
}

}  // namespace

std::vector<std::unique_ptr<Pin>> MakeElementaryPins(
    BaseFilter& owner, const std::shared_ptr<const SourceFile>& file) {
  std::vector<std::unique_ptr<Pin>> pins;
  struct Group {
    engine::StreamKind kind;
    const char16_t* name;
  };
  constexpr Group kOrder[] = {{engine::StreamKind::Video, u"Video"},
                              {engine::StreamKind::Audio, u"Audio"},
                              {engine::StreamKind::Other, u"Other"}};
  const auto& streams = file->info.streams;
  for (const Group& group : kOrder) {
    int ordinal = 0;
    for (size_t slot = 0; slot < streams.size(); ++slot) {
      if (streams[slot].kind != group.kind) continue;
      // The slot is the index in the file's list, not the pin's position: streams audio, video,
      // audio give Video (slot 1), Audio (slot 0), Audio 2 (slot 2).
      pins.push_back(std::make_unique<ElementaryStreamPin>(owner, file, slot,
                                                           NumberedName(group.name, ++ordinal)));
    }
  }
  return pins;
}

}  // namespace vkp::dshow
