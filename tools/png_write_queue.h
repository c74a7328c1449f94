// PNG files written on a few threads beside the frame reader: compressing a frame costs
// several times its decode, so `vkmult frames` would otherwise spend most of its time with
// one core busy.
//
// Threading: Write and Finish are called from one thread; the writers are the queue's own.
// Memory is bounded: at most kJobsPerWriter frames per writer wait or are being written.
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vkmult {

class PngWriteQueue {
 public:
  static constexpr size_t kJobsPerWriter = 2;

  // `writers` threads (at least 1).
  explicit PngWriteQueue(unsigned writers);
  // Joins the writers; files still queued are not written, and errors are dropped (Finish
  // reports them).
  ~PngWriteQueue();
  PngWriteQueue(const PngWriteQueue&) = delete;
  PngWriteQueue& operator=(const PngWriteQueue&) = delete;

  // Queues one file (WritePng's arguments), waiting while the queue is full. Throws the first
  // write failure seen so far (WritePng's error); after one, nothing more is written.
  void Write(std::string path, int width, int height, std::string rgb);
  // Waits until every queued file is written, or until the files being written are done after
  // a failure, which it then throws.
  void Finish();

  // Writers for this machine: half its cores, 1 to 4.
  static unsigned DefaultWriters();

 private:
  struct Job {
    std::string path;
    int width = 0, height = 0;
    std::string rgb;
  };
  void Work();
  void ThrowFailure();  // with mutex_ held

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Job> jobs_;
  size_t busy_ = 0;  // jobs taken and not yet done
  size_t limit_ = 0;
  bool stopping_ = false;
  std::exception_ptr failure_;
  std::vector<std::thread> writers_;
};

}  // namespace vkmult
