/*
 * Turns a file path into a filter whose output pins carry the file's streams. FileSource::Create
 * probes the path and keeps the result in a shared SourceFile, from which the constructor picks
 * either one container pin or the elementary pins. In the container case a ContainerSplitter built
 * on the same SourceFile supplies the elementary pins, and its input pin connects only to a
 * container pin that shares that object.
 */
#include "dshow/file_source.h"

#include <new>

#include "dshow/dshow_codes.h"

namespace vkp::dshow {

namespace {

bool IsContainerStream(const engine::FileInfo& info) {
  return info.container == engine::ContainerKind::Avi ||
         info.container == engine::ContainerKind::Mpeg1System;
}

// The splitter's input: takes the container stream of the file it was made for.
class SplitterInputPin final : public RolePin {
 public:
  SplitterInputPin(BaseFilter& owner, std::shared_ptr<const SourceFile> file)
      : RolePin(owner, PINDIR_INPUT, u"Input", PinRole::SplitterInput), file_(std::move(file)) {}

 protected:
  HRESULT CheckPeer(IPin* peer) const override {
    // Foreign pins and other pin kinds come out of the cast as null and are refused. Files are
    // compared by object, not path: two sources opened on one path do not match.
    const auto* source = dynamic_cast<const ContainerStreamPin*>(AsOwnPin(peer));
    return source && source->File() == file_ ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT CheckMediaType(const AM_MEDIA_TYPE& type) const override {
    const MediaType own = ContainerStreamType(file_->info.container);
    // The format block is not compared. S_FALSE passes a FAILED() test, so a caller has to compare
    // with S_OK to notice a refusal.
    return type.majortype == own->majortype && type.subtype == own->subtype ? S_OK : S_FALSE;
  }

 private:
  const std::shared_ptr<const SourceFile> file_;
};

}  // namespace

FileSource::FileSource(std::shared_ptr<const SourceFile> file) : BaseFilter(kClsidFileSource) {
  if (IsContainerStream(file->info)) {
    AddPin(std::make_unique<ContainerStreamPin>(*this, file));
    return;
  }
  for (auto& pin : MakeElementaryPins(*this, file)) AddPin(std::move(pin));
}

HRESULT FileSource::Create(const std::string& utf8Path, ComPtr<FileSource>* source) {
  auto file = std::make_shared<SourceFile>();
  file->utf8Path = utf8Path;
  engine::OpenedFilePtr opened;
  if (const HRESULT hr = engine::ProbeFile(utf8Path, &file->info, &opened); FAILED(hr)) return hr;
  {
    MutexLock lock(file->mutex);
    file->opened = std::move(opened);
  }
  // The filter starts with one reference, which Adopt below takes over without adding another.
  auto* created = new (std::nothrow) FileSource(std::move(file));
  if (!created) return E_OUTOFMEMORY;
  *source = ComPtr<FileSource>::Adopt(created);
  return S_OK;
}

ContainerSplitter::ContainerSplitter(std::shared_ptr<const SourceFile> file)
    : BaseFilter(kClsidContainerSplitter), file_(std::move(file)) {
  // Both steps use the member because the parameter has already been moved from.
  AddPin(std::make_unique<SplitterInputPin>(*this, file_));
  for (auto& pin : MakeElementaryPins(*this, file_)) AddPin(std::move(pin));
}

ComPtr<ContainerSplitter> ContainerSplitter::Create(std::shared_ptr<const SourceFile> file) {
  return ComPtr<ContainerSplitter>::Adopt(new (std::nothrow) ContainerSplitter(std::move(file)));
}

const char16_t* ContainerSplitter::DefaultName() const {
  // Relies on the splitter being made only for the two container kinds that FileSource offers as a
  // stream; whatever is not AVI is named as MPEG-1.
  return file_->info.container == engine::ContainerKind::Avi ? u"AVI Splitter"
                                                             : u"MPEG-1 Stream Splitter";
}

}  // namespace vkp::dshow
