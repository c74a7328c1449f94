// The source filter AddSourceFilter picks for a file: an AVI or MPEG-1 system file offers
// its whole container on one MEDIATYPE_Stream pin; any other container offers one pin per
// elementary stream (see stream_pins.h for the order).
#pragma once

#include <memory>
#include <string>

#include "dshow/base_filter.h"
#include "dshow/com_ptr.h"
#include "dshow/stream_pins.h"

namespace vkp::dshow {

class FileSource final : public BaseFilter {
 public:
  // Probes the file. Failures are the probe's: missing, unreadable, not recognised.
  static HRESULT Create(const std::string& utf8Path, ComPtr<FileSource>* source);

 private:
  explicit FileSource(std::shared_ptr<const SourceFile> file);
};

// The splitter the graph puts behind a MEDIATYPE_Stream pin: one elementary pin per stream.
class ContainerSplitter final : public BaseFilter {
 public:
  // Null when out of memory.
  static ComPtr<ContainerSplitter> Create(std::shared_ptr<const SourceFile> file);
  // "AVI Splitter" or "MPEG-1 Stream Splitter".
  const char16_t* DefaultName() const;

 private:
  explicit ContainerSplitter(std::shared_ptr<const SourceFile> file);
  const std::shared_ptr<const SourceFile> file_;
};

}  // namespace vkp::dshow
