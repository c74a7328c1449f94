// The audio graph's Sample Grabber callback: copies decoded PCM straight into the buffer a
// ReadAudio handed over, keeps the overflow of the sample that ends a read in the instance's
// spill buffer, and between reads blocks the streaming thread until the next read (so the
// decoder is never more than one sample ahead of the reader).
//
// Threading: SampleCB runs on the audio graph's streaming thread. It touches the reader's
// buffer, the read counts and the spill buffer only while holding the instance's audio lock
// with m_bAudioReading set; ReadAudio takes its buffer back under the same lock, so nothing is
// written into a buffer after the read that owned it returned.
#pragma once

#include "SampleGrabberCB.h"

class CSampleGrabberCBAudio final : public CSampleGrabberCBCommon {
 public:
  using CSampleGrabberCBCommon::CSampleGrabberCBCommon;
  // Always S_OK. Returns at once, dropping the sample, while m_bAudioStop is set.
  STDMETHODIMP SampleCB(double sampleTime, IMediaSample* sample) override;
};
