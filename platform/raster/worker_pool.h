// Worker threads of the renderer: a job is a count of items taken one by one from an atomic counter.
//
// A frame runs several jobs back to back (per draw, then the tiles), and waking a sleeping thread costs
// more than a small job (on a virtual machine an idle core may even be lent away, losing its caches). So
// workers wait for the next job spinning for a while, and sleep only when none comes.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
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
  void Take(int worker, uint32_t generation);

  std::vector<std::thread> threads_;
  // The job being run: written by Run before generation_ moves on, read by workers once they see it move.
  std::atomic<const std::function<void(int, int)>*> job_{nullptr};
  std::atomic<int> count_{0};
  // Items are claimed from the current generation only (generation << 32 | next item), so a worker that
  // notices a job late can never take an item of the next one.
  alignas(64) std::atomic<uint64_t> next_{0};
  alignas(64) std::atomic<int> completed_{0};  // items run (or given up after a failure)
  alignas(64) std::atomic<uint32_t> generation_{0};
  alignas(64) std::atomic<int> sleepers_{0};
  std::atomic<bool> callerSleeping_{false};
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::exception_ptr failure_;  // under mutex_
};

}  // namespace platform::raster
