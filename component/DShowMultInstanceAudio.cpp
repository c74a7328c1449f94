// The audio half of the instance. PCM reading is not built yet: the audio graph is never
// created, so every instance reports no sound (HasAudio 0) and the reading operations fail
// as they do for a file without sound. The open still learns whether a file without video
// offers sound, so that such a file opens instead of being refused.
#include "DShowMultSource.h"
#include "GraphHelpers.h"
#include "core_table.h"

namespace {

// Whether the file's sound connects to a Sample Grabber that accepts only PCM, in a
// throw-away graph that is never run.
bool AudioConnectsToPcm(const char* path) {
  ComRef<IGraphBuilder> graph;
  ComRef<IMediaControl> control;
  ComRef<IBaseFilter> source;
  if (FAILED(CreateGraphForFile(path, graph.Out(), control.Out(), source.Out()))) return false;
  ComRef<IBaseFilter> grabberFilter;
  ComRef<ISampleGrabber> grabber;
  return SUCCEEDED(CreateSampleGrabber(grabberFilter.Out(), grabber.Out())) &&
         SUCCEEDED(graph->AddFilter(grabberFilter.Get(), VK_WIDE("Sample Grabber (audio)"))) &&
         SUCCEEDED(SetGrabberMediaType(grabber.Get(), MEDIATYPE_Audio, MEDIASUBTYPE_PCM)) &&
         SUCCEEDED(ConnectFilters(graph.Get(), source.Get(), grabberFilter.Get()));
}

}  // namespace

void CVkDSMultInstance::OpenAudioGraph() {
  if (m_bAudioOpened) return;
  m_bAudioOpened = 1;  // attempted at most once per instance
}

bool CVkDSMultInstance::OpenHasAudio() {
  return AudioConnectsToPcm(m_szFileName);
}

int32_t CVkDSMultInstance::HasAudio() {
  OpenAudioGraph();
  return m_bHasAudio;
}

void CVkDSMultInstance::GetAudioFormat(uint64_t* samplesPerSec, uint64_t* bitsPerSample,
                                       uint64_t* channels) {
  OpenAudioGraph();
  if (!m_bHasAudio) DShowFail(778, -1);
  if (samplesPerSec) *samplesPerSec = m_nOutSamplesPerSec;
  if (bitsPerSample) *bitsPerSample = m_nOutBitsPerSample;
  if (channels) *channels = m_nOutChannels;
}

void CVkDSMultInstance::ReadAudio(void*, uint64_t*) {
  OpenAudioGraph();
  if (!m_bHasAudio) DShowFail(825, -1);
}

void CVkDSMultInstance::SeekAudio(int64_t) {
  OpenAudioGraph();
  if (!m_bHasAudio) DShowFail(930, -1);
}
