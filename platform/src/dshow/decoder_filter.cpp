/*
 * Builds the filter that decodes one elementary stream and ties its streaming to the graph's run
 * state. Create opens a video or audio engine, wraps it in a DecodedStream and gives that to a new
 * filter, whose constructor adds an input and an output pin. OnRun starts the pump towards the
 * connected peer and OnStopStreaming stops it; the pump reports back through StreamEnded and
 * StreamFailed, which pass the news on to the graph site.
 */
#include "dshow/decoder_filter.h"

#include <new>
#include <optional>

#include "dshow/dshow_codes.h"
#include "vkplatform/settings.h"

namespace vkp::dshow {

namespace {

class DecoderInputPin final : public RolePin {
 public:
  explicit DecoderInputPin(DecoderFilter& owner)
      : RolePin(owner, PINDIR_INPUT, u"Input", PinRole::DecoderInput), decoder_(owner) {}

 protected:
  // Only the elementary pin of the stream this decoder's engine was opened on.
  HRESULT CheckPeer(IPin* peer) const override {
    // A peer of another class casts to null and is refused just like a pin of another file or
    // slot.
    const auto* source = dynamic_cast<const ElementaryStreamPin*>(AsOwnPin(peer));
    return source && decoder_.AcceptsStream(source->File().get(), source->StreamSlot())
               ? S_OK
               : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT CheckMediaType(const AM_MEDIA_TYPE& type) const override {
    return type.majortype == MEDIATYPE_Video || type.majortype == MEDIATYPE_Audio ? S_OK : S_FALSE;
  }

 private:
  const DecoderFilter& decoder_;
};

class DecoderOutputPin final : public RolePin {
 public:
  DecoderOutputPin(BaseFilter& owner, MediaType decoded)
      : RolePin(owner, PINDIR_OUTPUT, u"Output", PinRole::Other), decoded_(std::move(decoded)) {}
  // The one type is fixed when the filter is made, and each call returns a copy.
  std::vector<MediaType> OfferedTypes() const override { return {decoded_}; }

 private:
  const MediaType decoded_;
};

}  // namespace

// The parameter `file` is moved from first, so isVideo_ reads file_, which the class declares
// before it; likewise pump_ refers to *stream_ and needs it built already.
DecoderFilter::DecoderFilter(std::shared_ptr<const SourceFile> file, size_t streamSlot,
                             std::unique_ptr<DecodedStream> stream, MediaType decodedType)
    : BaseFilter(kClsidDecoder),
      file_(std::move(file)),
      slot_(streamSlot),
      isVideo_(file_->info.streams[streamSlot].kind == engine::StreamKind::Video),
      stream_(std::move(stream)),
      pump_(std::make_unique<StreamPump>(*stream_)) {
  AddPin(std::make_unique<DecoderInputPin>(*this));
  AddPin(std::make_unique<DecoderOutputPin>(*this, std::move(decodedType)));
}

DecoderFilter::~DecoderFilter() {
  // The pump refers to *stream_ and calls this filter as its listener, so it goes while both are
  // still whole.
  pump_.reset();
}

HRESULT DecoderFilter::Create(std::shared_ptr<const SourceFile> file, size_t streamSlot,
                              ComPtr<DecoderFilter>* decoder) {
  // at() throws for a slot out of range, so the constructor's unchecked index only sees a slot
  // that exists.
  const engine::StreamInfo& info = file->info.streams.at(streamSlot);
  std::unique_ptr<DecodedStream> stream;
  MediaType decoded;
  int64_t frameTime = 0;
  uint64_t frameCount = 0;
  bool countsFrames = false;
  std::optional<DecoderThreadShare> threadShare;  // video only
  if (info.kind == engine::StreamKind::Video) {
    std::unique_ptr<engine::VideoEngine> engine;
    // Counted before the decoder opens, so that instances opened together see each other.
    DecoderThreadShare share;
    const int setting = VkPlatformGetDecoderThreads();
    const int cores = AvailableCores();
    // With setting 0 on 16 cores, a lone decoder gets 0 (FFmpeg's choice) and the second one
    // opened gets 8.
    const int decoderThreads = DecoderThreadsFor(setting, cores, share.OpenWhenTaken());
    if (const HRESULT hr = engine::VideoEngine::Create(file->utf8Path, info.index, decoderThreads,
                                                       &engine, file->TakeOpened());
        FAILED(hr))
      return hr;
    // The conversion plans with this instance's share of the cores, unless the count of
    // decoder threads was set explicitly.
    const int planCores = setting > 0 ? cores : CoreShare(cores, share.OpenWhenTaken());
    const engine::VideoFormat& format = engine->Format();
    // With setting 0, automatic placement and frame threads on 16 cores, the second decoder plans
    // with 8 cores and still converts ahead on 4 slices; the third plans with 5, below
    // kCoresToSpare, and converts at delivery on one thread.
    const ConversionPlan plan = PlanConversion(VkPlatformGetConversionPlacement(), decoderThreads,
                                               engine->FrameThreadedDecoder(), planCores,
                                               int64_t(format.width) * int64_t(format.height));
    // Keeps the count beyond this block; the failure return above instead destroys the local share
    // and so gives its place back.
    threadShare = std::move(share);
    decoded = Rgb24Type(format);
    frameTime = format.avgTimePerFrame;
    frameCount = format.frameCount;
    countsFrames = format.containerCountsFrames;
    stream = MakeVideoStream(std::move(engine), plan);
  } else if (info.kind == engine::StreamKind::Audio) {
    std::unique_ptr<engine::AudioEngine> engine;
    if (const HRESULT hr =
            engine::AudioEngine::Create(file->utf8Path, info.index, &engine, file->TakeOpened());
        FAILED(hr))
      return hr;
    decoded = PcmType(engine->Format());
    stream = MakeAudioStream(std::move(engine));
  } else {
    return VFW_E_UNSUPPORTED_STREAM;
  }
  if (!decoded.Valid()) return E_OUTOFMEMORY;
  auto* created = new (std::nothrow)
      DecoderFilter(std::move(file), streamSlot, std::move(stream), std::move(decoded));
  if (!created) return E_OUTOFMEMORY;
  created->frameTime_ = frameTime;
  created->frameCount_ = frameCount;
  created->countsFrames_ = countsFrames;
  created->threadShare_ = std::move(threadShare);
  // Until a caller sets another stop time, the whole stream plays.
  created->pump_->SetStopTime(created->Duration());
  *decoder = ComPtr<DecoderFilter>::Adopt(created);
  return S_OK;
}

const char16_t* DecoderFilter::DefaultName() const {
  return isVideo_ ? u"Video Decoder" : u"Audio Decoder";
}

bool DecoderFilter::IsRendering() const {
  const Pin* output = FirstPin(PINDIR_OUTPUT);
  return output && output->IsConnected();
}

// Files are compared by address, so the same path opened as two SourceFile objects does not match.
bool DecoderFilter::AcceptsStream(const SourceFile* file, size_t streamSlot) const {
  return file == file_.get() && streamSlot == slot_;
}

HRESULT DecoderFilter::OnRun() {
  const Pin* output = FirstPin(PINDIR_OUTPUT);
  if (!output || !output->IsConnected()) return S_OK;  // feeds nothing: nothing to stream
  // The peer is looked up anew at each run.
  return pump_->Start(AsOwnPin(output->Peer()), *this);
}

void DecoderFilter::OnStopStreaming() {
  pump_->Stop();
}

// The output feeds a pin that is not the platform's, so the end stops here.
void DecoderFilter::StreamEnded() {
  // Without a site there is no graph to tell, and the end is dropped.
  if (GraphSite* site = Site()) site->ReportStreamEnd();
}

// The failure code travels as the event's first parameter.
void DecoderFilter::StreamFailed(HRESULT hr) {
  if (GraphSite* site = Site()) site->PostEvent(EC_ERRORABORT, hr, 0);
}

}  // namespace vkp::dshow
