// Worker threads of the renderer: a job is a count of items taken one by one from an atomic counter.
#include "raster/worker_pool.h"

#include <chrono>

namespace platform::raster {
namespace {

// How long an idle worker (or the caller waiting for the last items) spins before it sleeps: longer than
// the gaps between the jobs of a frame and, at interactive rates, between frames. After the first
// microseconds it yields between looks, so that on a machine with fewer free cores than workers the
// threads that still have items get the cores.
constexpr auto kSpinTime = std::chrono::microseconds(1500);
constexpr auto kPauseTime = std::chrono::microseconds(20);

inline void Pause() { __builtin_ia32_pause(); }

// Spins until ready() or kSpinTime has passed; true when ready.
template <typename Ready>
bool SpinUntil(Ready ready) {
  const auto start = std::chrono::steady_clock::now();
  bool yielding = false;
  for (int i = 1;; ++i) {
    if (ready()) return true;
    if (yielding) {
      std::this_thread::yield();
    } else {
      Pause();
    }
    if ((i & 63) == 0) {
      const auto spent = std::chrono::steady_clock::now() - start;
      if (spent > kSpinTime) return ready();
      yielding = spent > kPauseTime;
    }
  }
}

}  // namespace

WorkerPool::WorkerPool(int threads) {
  for (int i = 1; i < threads; ++i) threads_.emplace_back([this, i] { Work(i); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_.store(true, std::memory_order_seq_cst);
  }
  wake_.notify_all();
  for (auto& thread : threads_) thread.join();
}

void WorkerPool::Take(int worker, uint32_t generation) {
  // When the claim below succeeds for `generation`, these were written for it: Run moves the counter to
  // the next generation before it writes the next job's (and these loads see that move if they see those).
  const std::function<void(int, int)>* job = job_.load(std::memory_order_acquire);
  const uint32_t count = static_cast<uint32_t>(count_.load(std::memory_order_acquire));
  int done = 0;
  for (;;) {
    uint64_t next = next_.load(std::memory_order_relaxed);
    do {
      if ((next >> 32) != generation || static_cast<uint32_t>(next) >= count) goto finished;
    } while (!next_.compare_exchange_weak(next, next + 1, std::memory_order_acquire, std::memory_order_relaxed));
    try {
      (*job)(static_cast<int>(static_cast<uint32_t>(next)), worker);
      ++done;
    } catch (...) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!failure_) failure_ = std::current_exception();
      }
      // Close the job: the items nobody has taken count as finished.
      const uint64_t closed = (uint64_t{generation} << 32) | count;
      uint64_t seen = next_.load(std::memory_order_relaxed);
      while ((seen >> 32) == generation && static_cast<uint32_t>(seen) < count &&
             !next_.compare_exchange_weak(seen, closed, std::memory_order_relaxed)) {
      }
      const bool closedHere = (seen >> 32) == generation && static_cast<uint32_t>(seen) < count;
      done += 1 + (closedHere ? static_cast<int>(count - static_cast<uint32_t>(seen)) : 0);
      break;
    }
  }
finished:
  if (done && completed_.fetch_add(done, std::memory_order_acq_rel) + done == static_cast<int>(count) &&
      callerSleeping_.load(std::memory_order_seq_cst)) {
    std::lock_guard<std::mutex> lock(mutex_);
    done_.notify_one();
  }
}

void WorkerPool::Run(int count, const std::function<void(int, int)>& job) {
  if (count <= 0) return;
  if (threads_.empty() || count == 1) {
    for (int i = 0; i < count; ++i) job(i, 0);
    return;
  }
  const uint32_t generation = generation_.load(std::memory_order_relaxed) + 1;
  // First the counter leaves the last generation (with nothing to take yet): a worker that noticed the last
  // job late must not claim from it with this job's function or count.
  next_.store((uint64_t{generation} << 32) | UINT32_MAX, std::memory_order_relaxed);
  job_.store(&job, std::memory_order_release);
  count_.store(count, std::memory_order_release);
  completed_.store(0, std::memory_order_relaxed);
  next_.store(uint64_t{generation} << 32, std::memory_order_release);
  // Publishes the job; a worker that went to sleep before this sees it under the mutex.
  generation_.store(generation, std::memory_order_seq_cst);
  if (sleepers_.load(std::memory_order_seq_cst) > 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    wake_.notify_all();
  }
  Take(0, generation);
  auto finished = [&] { return completed_.load(std::memory_order_acquire) == count; };
  if (!SpinUntil(finished)) {
    std::unique_lock<std::mutex> lock(mutex_);
    callerSleeping_.store(true, std::memory_order_seq_cst);
    done_.wait(lock, finished);
    callerSleeping_.store(false, std::memory_order_relaxed);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (failure_) {
    std::exception_ptr failure = failure_;
    failure_ = nullptr;
    std::rethrow_exception(failure);
  }
}

void WorkerPool::Work(int worker) {
  uint32_t seen = 0;
  for (;;) {
    auto ready = [&] {
      return stopping_.load(std::memory_order_relaxed) || generation_.load(std::memory_order_acquire) != seen;
    };
    if (!SpinUntil(ready)) {
      std::unique_lock<std::mutex> lock(mutex_);
      sleepers_.fetch_add(1, std::memory_order_seq_cst);
      wake_.wait(lock, [&] {
        return stopping_.load(std::memory_order_seq_cst) || generation_.load(std::memory_order_seq_cst) != seen;
      });
      sleepers_.fetch_sub(1, std::memory_order_relaxed);
    }
    if (stopping_.load(std::memory_order_acquire)) return;
    seen = generation_.load(std::memory_order_acquire);
    Take(worker, seen);
  }
}

}  // namespace platform::raster
