// The output pins through which a file's data leaves the file source and the container
// splitter. They speak a private transport (the data stays inside the media engine), so
// they connect only to the platform's splitter and decoder input pins; the graph manager's
// intelligent connection inserts those filters when asked to reach anything else.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "annotated_mutex.h"
#include "dshow/pin.h"
#include "engine/media_engine.h"

namespace vkp::dshow {

// What a source filter learnt about its file; shared by every filter built on it.
struct SourceFile {
  std::string utf8Path;
  engine::FileInfo info;

  // The probe's open file, for the first decoder made on this file (video or sound) to take over
  // (each later engine opens the file itself). Any thread.
  engine::OpenedFilePtr TakeOpened() const {
    MutexLock lock(mutex);
    return std::move(opened);
  }
  mutable Mutex mutex;
  mutable engine::OpenedFilePtr opened GUARDED_BY(mutex);
};

// What kinds of pins a private-transport connection needs at the other end.
enum class PinRole { Other, ContainerOutput, ElementaryOutput, SplitterInput, DecoderInput };

// A pin that knows its role; the platform's other pins are PinRole::Other.
class RolePin : public Pin {
 public:
  RolePin(BaseFilter& owner, PIN_DIRECTION direction, std::u16string name, PinRole role)
      : Pin(owner, direction, std::move(name)), role_(role) {}
  PinRole Role() const { return role_; }

 private:
  const PinRole role_;
};

// The role of the platform pin behind `pin`; PinRole::Other for any other pin.
PinRole RoleOf(IPin* pin);

// MEDIATYPE_Stream with the container's subtype (AVI, MPEG-1 system): the whole file.
class ContainerStreamPin final : public RolePin {
 public:
  ContainerStreamPin(BaseFilter& owner, std::shared_ptr<const SourceFile> file);
  const std::shared_ptr<const SourceFile>& File() const { return file_; }
  std::vector<MediaType> OfferedTypes() const override;

 protected:
  HRESULT CheckPeer(IPin* peer) const override;

 private:
  const std::shared_ptr<const SourceFile> file_;
};

// One elementary stream (a FOURCC-based video or audio subtype).
class ElementaryStreamPin final : public RolePin {
 public:
  ElementaryStreamPin(BaseFilter& owner, std::shared_ptr<const SourceFile> file, size_t streamSlot,
                      std::u16string name);
  const std::shared_ptr<const SourceFile>& File() const { return file_; }
  // Index into File()->info.streams.
  size_t StreamSlot() const { return slot_; }
  const engine::StreamInfo& Stream() const { return file_->info.streams[slot_]; }
  std::vector<MediaType> OfferedTypes() const override;

 protected:
  HRESULT CheckPeer(IPin* peer) const override;

 private:
  const std::shared_ptr<const SourceFile> file_;
  const size_t slot_;
};

// One ElementaryStreamPin per stream: video first, then audio, then the others, each group
// in the file's order; named "Video", "Audio", "Other" (then "Video 2", ...).
std::vector<std::unique_ptr<Pin>> MakeElementaryPins(BaseFilter& owner,
                                                     const std::shared_ptr<const SourceFile>& file);

}  // namespace vkp::dshow
