/*
 * Passes frames from one caller to a pool of writer threads through a bounded queue. One mutex
 * guards the jobs, the busy count and the first failure; PNG writing itself runs outside it. A
 * single condition variable serves every wait, so changes wake all threads. Finish must come
 * before destruction if the queued files are wanted.
 */
#include "png_write_queue.h"

#include <algorithm>

#include "png_writer.h"

namespace vkmult {

PngWriteQueue::PngWriteQueue(unsigned writers) {
  writers = std::max(1u, writers);
  limit_ = writers * kJobsPerWriter;
  writers_.reserve(writers);
  for (unsigned i = 0; i < writers; ++i) writers_.emplace_back([this] { Work(); });
}

PngWriteQueue::~PngWriteQueue() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    jobs_.clear();
  }
  changed_.notify_all();
  for (auto& writer : writers_) writer.join();
}

unsigned PngWriteQueue::DefaultWriters() {
  return std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u);
}

void PngWriteQueue::ThrowFailure() {
  if (failure_) std::rethrow_exception(failure_);
}

void PngWriteQueue::Write(std::string path, int width, int height, std::string rgb) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Jobs being written count too, so 4 writers allow 8 frames in all; a failure also ends the
  // wait, as the queue may never accept more.
  changed_.wait(lock, [&] { return failure_ || jobs_.size() + busy_ < limit_; });
  ThrowFailure();
  jobs_.push_back({std::move(path), width, height, std::move(rgb)});
  lock.unlock();
  changed_.notify_all();
}

void PngWriteQueue::Finish() {
  std::unique_lock<std::mutex> lock(mutex_);
  // Files being written are finished even after a failure: none is touched once this returns.
  changed_.wait(lock, [&] { return busy_ == 0 && (failure_ || jobs_.empty()); });
  ThrowFailure();
}

void PngWriteQueue::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
    if (jobs_.empty()) return;  // stopping
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    // Raised under the same lock as the pop, so Finish cannot mistake a job in hand for finished
    // work.
    ++busy_;
    lock.unlock();
    // An exception leaving a thread would end the program, so it is kept for the caller.
    std::exception_ptr failed;
    try {
      WritePng(job.path, job.width, job.height, job.rgb);
    } catch (...) {
      failed = std::current_exception();
    }
    lock.lock();
    --busy_;
    if (failed && !failure_) {
      failure_ = failed;
      jobs_.clear();  // as a loop that stops at its first failure writes nothing after it
    }
    changed_.notify_all();
  }
}

}  // namespace vkmult
