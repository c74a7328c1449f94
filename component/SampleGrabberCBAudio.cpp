// The audio sample callback: one copy per byte into the reader's buffer, the spill buffer for
// what does not fit, and the wait for the next read.
#include "SampleGrabberCBAudio.h"

#include <cstring>
#include <mutex>

#include "DShowMultSource.h"

namespace {

using AudioLock = std::unique_lock<std::mutex>;

// Blocks until a read has handed its buffer over (returns true with `lock` held) or a stop is
// requested (false, lock not held). A release that found no buffer (a read already taken
// back, or a stop's release seen late) just waits again.
bool WaitForReader(CVkDSMultInstance* inst, AudioLock& lock) {
  for (;;) {
    if (inst->m_bAudioStop.load()) return false;
    lock.lock();
    if (inst->m_bAudioReading.load() && !inst->m_bAudioStop.load()) return true;
    lock.unlock();
    WaitForSingleObject(inst->m_hAudioResumeEvent, INFINITE);
  }
}

// The reader's buffer is full: hands it back. Under the lock, so that this signal always
// comes before the next read's reset of the data event and cannot end that read.
void EndRead(CVkDSMultInstance* inst) {
  inst->m_bAudioReading.store(0);
  SetEvent(inst->m_hAudioDataEvent);
}

// Makes room for `bytes` in the (empty) spill buffer; false when it cannot grow, which leaves
// its storage and capacity as they were.
bool SpillRoom(CVkDSMultInstance* inst, uint64_t bytes) {
  if (inst->m_nSpillCapacity >= bytes) return true;
  void* grown = HeapReAlloc(GetProcessHeap(), 0, inst->m_pSpillBuffer, static_cast<size_t>(bytes));
  if (!grown) return false;
  inst->m_pSpillBuffer = static_cast<uint8_t*>(grown);
  inst->m_nSpillCapacity = bytes;
  return true;
}

// Bytes at the front of `sample` that lie before the seek target: a sample stamped `start`
// (100-ns units, before 0) holds that many sample frames before it, rounded to the nearest.
uint64_t PrerollBytes(const CVkDSMultInstance* inst, IMediaSample* sample) {
  REFERENCE_TIME start = 0, end = 0;
  if (!inst->m_bAudioCutPreroll.load() || FAILED(sample->GetTime(&start, &end)) || start >= 0)
    return 0;
  const uint64_t ahead = static_cast<uint64_t>(-start);
  const uint64_t frames = (ahead * inst->m_nSamplesPerSec + 5000000) / 10000000;
  return frames * (inst->m_nChannels * inst->m_nBitsPerSample / 8);
}

}  // namespace

STDMETHODIMP CSampleGrabberCBAudio::SampleCB(double, IMediaSample* sample) {
  CVkDSMultInstance* inst = m_pInstance;
  if (inst->m_bAudioStop.load()) return S_OK;  // stopping: dropped, nothing touched
  const LONG length = sample->GetActualDataLength();
  const uint64_t whole = length > 0 ? static_cast<uint64_t>(length) : 0;
  // Wholly before the seek target: dropped at once, so a preroll does not wait for readers.
  const uint64_t preroll = PrerollBytes(inst, sample);
  if (preroll > 0 && preroll >= whole) return S_OK;
  if (inst->m_bAudioStarted.load() == 0) {
    inst->m_bAudioStarted.store(1);
    SetEvent(inst->m_hAudioStartedEvent);
  }
  AudioLock lock(inst->m_audioLock, std::defer_lock);
  if (!WaitForReader(inst, lock)) return S_OK;
  const uint64_t n = whole - preroll;
  BYTE* data = nullptr;
  // No bytes to be had: the sample is dropped and the read stays open for the next one.
  if (FAILED(sample->GetPointer(&data)) || (!data && n > 0)) return S_OK;
  data += preroll;

  uint64_t offset = 0;
  for (;;) {
    const uint64_t room = inst->m_nReadCapacity - inst->m_nReadFilled;
    const uint64_t rest = n - offset;
    // A sample that fills the buffer exactly leaves the read open: only one that does not
    // fit ends it, so a read's count is its capacity unless the stream ends first.
    if (rest <= room) {
      if (rest > 0) std::memcpy(inst->m_pReadBuffer + inst->m_nReadFilled, data + offset, rest);
      inst->m_nReadFilled += rest;
      return S_OK;
    }
    if (room > 0) std::memcpy(inst->m_pReadBuffer + inst->m_nReadFilled, data + offset, room);
    inst->m_nReadFilled += room;
    offset += room;
    const uint64_t over = n - offset;
    if (SpillRoom(inst, over)) {
      std::memcpy(inst->m_pSpillBuffer, data + offset, over);
      inst->m_nSpillFilled += over;
      EndRead(inst);
      return S_OK;
    }
    // The spill buffer cannot grow: rather than lose the overflow, hold the sample and hand
    // the rest of it to the next read (its spill is empty, so the order is kept).
    EndRead(inst);
    lock.unlock();
    if (!WaitForReader(inst, lock)) return S_OK;
  }
}
