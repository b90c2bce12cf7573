// Worker threads of the renderer: a job is a count of items taken one by one from an atomic counter.
#pragma once

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::raster {

class WorkerPool {
 public:
  // `threads` workers in all, the calling thread being worker 0.
  explicit WorkerPool(int threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  int Size() const { return static_cast<int>(threads_.size()) + 1; }
  // Calls job(item, worker) for every item in [0, count) and returns when all have finished. An exception
  // thrown by a job (memory running out) stops the remaining items and is rethrown here, on the caller.
  void Run(int count, const std::function<void(int item, int worker)>& job);

 private:
  void Work(int worker);
  void Take(int worker);

  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  const std::function<void(int, int)>* job_ = nullptr;
  int count_ = 0;
  std::atomic<int> next_{0};
  uint64_t generation_ = 0;
  int busy_ = 0;
  bool stopping_ = false;
  std::exception_ptr failure_;
};

}  // namespace platform::raster
