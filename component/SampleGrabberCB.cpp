// Sample Grabber callbacks: the video frame copy and its handshake with the consumer.
#include "SampleGrabberCB.h"

#include "DShowMultSource.h"
#include "core_table.h"

STDMETHODIMP CSampleGrabberCBCommon::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  if (IsEqualIID(riid, IID_ISampleGrabberCB) || IsEqualIID(riid, IID_IUnknown)) {
    *object = static_cast<ISampleGrabberCB*>(this);
    return S_OK;
  }
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CSampleGrabberCBCommon::AddRef() {
  return 2;
}

STDMETHODIMP_(ULONG) CSampleGrabberCBCommon::Release() {
  return 1;
}

STDMETHODIMP CSampleGrabberCBCommon::BufferCB(double, BYTE*, LONG) {
  return E_NOTIMPL;
}

STDMETHODIMP CSampleGrabberCB::SampleCB(double, IMediaSample* sample) {
  CVkDSMultInstance* inst = m_pInstance;
  if (inst->m_bDiscard.load()) return S_OK;  // stopping: no copy, no signal, no parking
  if (inst->m_bFirstSample.load() == 0) {
    inst->m_bFirstSample.store(1);
    SetEvent(inst->m_hStartedEvent);
  }
  BYTE* data = nullptr;
  bool copied = false;
  if (SUCCEEDED(sample->GetPointer(&data)) && data && inst->m_nHeight > 0) {
    // The rows are read only when the sample really holds the whole picture.
    const int64_t needed = (inst->m_nHeight - 1) * inst->m_nStride + inst->m_nWidth * 3;
    if (sample->GetActualDataLength() >= needed) {
      for (int64_t i = 0; i < inst->m_nHeight; ++i) {
        const int64_t row = inst->m_bBottomUp ? inst->m_nHeight - 1 - i : i;
        g_core.iVk_DIB_raster_set_ex(inst->m_hImage, row, data + i * inst->m_nStride, 2, 1);
      }
      g_core.iVk_IP_swap_red_blue(inst->m_hImage);  // DirectShow's B,G,R to R,G,B
      copied = true;
    }
  }
  // The handshake goes on either way (one signal, then parked), but the consumer must know
  // that this frame did not reach m_hImage, or it would hand out the previous picture.
  inst->m_bFrameUnreadable.store(copied ? 0 : 1);
  SetEvent(inst->m_hFrameReadyEvent);
  // Parked until the consumer asks for the next frame (or a stop releases it): the graph
  // never decodes more than one frame ahead and m_hImage stays still while it is read.
  WaitForSingleObject(inst->m_hContinueEvent, INFINITE);
  return S_OK;
}
