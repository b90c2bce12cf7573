// Machine code for the compiled path: kernels made by the kernel compiler (jit/kernel_compiler.cpp, LLVM's
// ORC JIT), kept for the process by the steps they were made from, since every draw translates its shaders
// afresh. The compiler is a module of its own, loaded with dlopen when the first kernel is wanted.
//
// A draw either waits for its kernels or, with KernelTiming::kBackground, runs its steps while the cache's
// thread makes them; a later draw takes a kernel once it is ready. Kernels give the same bits as the steps,
// so a picture never depends on when a kernel arrived.
//
// An exit never waits for the module to load or a kernel to be made: a short run would otherwise pay for all
// of LLVM. See ExitWatch.
#include <dlfcn.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "settings/settings.h"
#include "shader/execute.h"
#include "shader/kernel_module.h"

namespace platform::shader {

namespace {

// PLATFORM_JIT: 0 no kernels, wait: draws wait for theirs, background: draws run their steps until theirs
// are made. Unset: what the program chose (SetDefaultKernelTiming), else wait.
struct TimingSetting {
  std::atomic<KernelTiming> timing{KernelTiming::kWait};
  bool fromEnvironment = false;
  TimingSetting() {
    switch (settings::Get().jit) {
      case settings::Jit::kUnset: return;
      case settings::Jit::kOff: timing = KernelTiming::kOff; break;
      case settings::Jit::kWait: timing = KernelTiming::kWait; break;
      case settings::Jit::kBackground: timing = KernelTiming::kBackground; break;
    }
    fromEnvironment = true;
  }
};
TimingSetting& Timing() {
  static TimingSetting setting;
  return setting;
}

std::atomic<uint64_t> kernelsAttached{0};
std::atomic<uint64_t> kernelsDeferred{0};

#ifdef PLATFORM_SHADER_JIT

// The compiler module: beside the program first (a program moved with its module, or the installed viewer),
// then in the installed private folder seen from a program in bin/, else where it was built.
MakeKernelFunction LoadCompiler() {
  std::vector<std::string> candidates;
  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length > 0) {
    std::string folder(self, static_cast<size_t>(length));
    folder.erase(folder.find_last_of('/') + 1);
    candidates.push_back(folder + PLATFORM_SHADER_KERNEL_MODULE_NAME);
    candidates.push_back(folder + PLATFORM_SHADER_KERNEL_MODULE_FROM_BIN "/" PLATFORM_SHADER_KERNEL_MODULE_NAME);
  }
  candidates.push_back(PLATFORM_SHADER_KERNEL_MODULE);
  for (size_t i = 0; i < candidates.size(); ++i) {
    const std::string& path = candidates[i];
    if (std::find(candidates.begin(), candidates.begin() + i, path) != candidates.begin() + i ||
        access(path.c_str(), R_OK) != 0) {
      continue;
    }
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
      // The steps run instead; say why once, as the module is there but unusable (LLVM missing, say).
      std::fprintf(stderr, "platform: no shader kernels: %s\n", dlerror());
      continue;
    }
    if (void* make = dlsym(module, kMakeKernelSymbol)) return reinterpret_cast<MakeKernelFunction>(make);
  }
  return nullptr;
}

// One kernel's entry: made once, by the first draw that wants it or by the cache's thread.
struct Entry {
  enum class State { kQueued, kMaking, kReady } state = State::kQueued;
  CompiledShader::Kernel kernel = nullptr;
  // What the kernel is made from, while it waits for the thread (the draw's own shader is gone by then).
  std::unique_ptr<ExecutableShader> shader;
  KernelRequest request;
};

class KernelCache {
 public:
  CompiledShader::Kernel Find(const ExecutableShader& shader, uint32_t inlineSamplers, uint32_t alphaSamplers,
                              uint64_t uniformInputs, bool packColors, bool wait, bool* pending) {
    *pending = false;
    std::string key = Key(shader, inlineSamplers, alphaSamplers, uniformInputs, packColors);
    std::unique_lock<std::mutex> lock(mutex_);
    auto found = entries_.find(key);
    if (found == entries_.end()) {
      if (entries_.size() >= kMaxKernels) return nullptr;
      found = entries_.emplace(std::move(key), Entry{}).first;
      Entry& entry = found->second;
      entry.request.inlineSamplers = inlineSamplers;
      entry.request.alphaSamplers = alphaSamplers;
      entry.request.uniformInputs = uniformInputs;
      entry.request.packColors = packColors;
      entry.request.componentsRead = ComponentsRead;
      if (!wait) {
        entry.shader = std::make_unique<ExecutableShader>(shader);
        entry.request.shader = entry.shader.get();
        queue_.push_back(&entry);
        StartThread();
        changed_.notify_all();
        *pending = true;
        return nullptr;
      }
      entry.request.shader = &shader;
      Make(entry, lock);
      return entry.kernel;
    }
    Entry& entry = found->second;
    if (entry.state == Entry::State::kReady) return entry.kernel;
    if (!wait) {
      *pending = true;
      return nullptr;
    }
    if (entry.state == Entry::State::kQueued) {
      // Queued by a draw that did not wait: this one makes it now.
      Make(entry, lock);
    } else {
      changed_.wait(lock, [&] { return entry.state == Entry::State::kReady; });
    }
    return entry.kernel;
  }

  void WaitUntilIdle() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return (queue_.empty() || paused_ || held_ || stopping_) && making_ == 0; });
  }

  void Pause(bool paused) {
    std::lock_guard<std::mutex> lock(mutex_);
    paused_ = paused;
    changed_.notify_all();
  }

  void Hold(bool held) {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = held;
    changed_.notify_all();
  }

  // The process is exiting: nothing more is made. True when the module is being loaded or a kernel made
  // right now, which the exit must not wait for.
  bool StopForExit() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    changed_.notify_all();
    return making_ > 0;
  }

 private:
  static constexpr size_t kMaxKernels = 512;

  // Everything a kernel is built from, field by field (a step's padding bytes are undefined).
  static std::string Key(const ExecutableShader& shader, uint32_t inlineSamplers, uint32_t alphaSamplers,
                         uint64_t uniformInputs, bool packColors) {
    std::string key(1, shader.pixel ? 'p' : 'v');
    key += shader.compiled.valid ? 's' : 'f';
    auto put = [&](const auto& value) { key.append(reinterpret_cast<const char*>(&value), sizeof value); };
    put(inlineSamplers);
    put(alphaSamplers);
    put(uniformInputs);
    put(packColors);
    // A program with flow control: its instructions, field by field.
    if (!shader.compiled.valid) {
      for (const ExecutableInstruction& in : shader.code) {
        put(in.opcode);
        put(in.compare);
        put(in.sourceCount);
        put(in.destination.kind);
        put(in.destination.index);
        put(in.destination.mask);
        put(in.destination.saturate);
        put(in.destination.relativeLoop);
        const ExecutableSource* sources[] = {&in.source[0], &in.source[1], &in.source[2], &in.source[3], &in.predicate};
        for (const ExecutableSource* source : sources) {
          put(source->kind);
          put(source->modifier);
          put(source->swizzle);
          put(source->index);
          put(source->relative);
          put(source->relativeComponent);
        }
        put(in.predicated);
        put(in.target);
        put(in.sampler);
        put(in.textureMode);
      }
    }
    for (const CompiledStep& step : shader.compiled.steps) {
      put(step.opcode);
      put(step.mask);
      put(step.saturate);
      put(step.hoisted);
      put(step.resolved);
      put(step.sampler);
      put(step.textureMode);
      for (SourceModifier m : step.modifier) put(m);
      for (uint32_t d : step.destination) put(d);
      for (const auto& source : step.source)
        for (uint32_t c : source) put(c);
    }
    return key;
  }

  // Makes `entry`'s kernel with the lock released; entries are never erased, so the reference holds.
  void Make(Entry& entry, std::unique_lock<std::mutex>& lock) {
    entry.state = Entry::State::kMaking;
    if (stopping_) {
      entry.state = Entry::State::kReady;
      return;
    }
    ++making_;
    lock.unlock();
    const MakeKernelFunction make = Compiler();
    CompiledShader::Kernel kernel = make ? make(&entry.request) : nullptr;
    lock.lock();
    --making_;
    entry.kernel = kernel;
    entry.state = Entry::State::kReady;
    entry.shader.reset();
    entry.request.shader = nullptr;
    changed_.notify_all();
  }

  MakeKernelFunction Compiler() {
    std::call_once(loaded_, [this] {
      compiler_ = LoadCompiler();
      // Registered after the module's own exit handlers, so it runs before them: LLVM is never torn down
      // under a kernel being made.
      if (compiler_) std::atexit([] { Instance().Stop(); });
    });
    return compiler_;
  }

  void StartThread() {
    if (threadStarted_) return;
    threadStarted_ = true;
    // A process that exits while the module is still being loaded makes nothing after that.
    std::atexit([] {
      KernelCache& cache = Instance();
      std::lock_guard<std::mutex> lock(cache.mutex_);
      cache.stopping_ = true;
      cache.changed_.notify_all();
    });
    std::thread([this] { Run(); }).detach();
  }

  void Run() {
    // Below the renderer's workers: a draw that runs its steps meanwhile should not wait for a core.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return stopping_ || (!paused_ && !held_ && !queue_.empty()); });
      if (stopping_) return;
      Entry* entry = queue_.front();
      queue_.pop_front();
      if (entry->state == Entry::State::kQueued) {
        Make(*entry, lock);
      } else {
        changed_.notify_all();  // made meanwhile by a draw that waited: the queue may be empty now
      }
    }
  }

  void Stop() {
    std::unique_lock<std::mutex> lock(mutex_);
    stopping_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return making_ == 0; });
  }

 public:
  static KernelCache& Instance() {
    static KernelCache* cache = new KernelCache();  // kept to the end: kernels may run in other threads' exits
    return *cache;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::unordered_map<std::string, Entry> entries_;
  std::deque<Entry*> queue_;
  int making_ = 0;
  bool paused_ = false;
  bool held_ = false;  // until the first frame is shown
  bool stopping_ = false;
  bool threadStarted_ = false;
  std::once_flag loaded_;
  MakeKernelFunction compiler_ = nullptr;
};

// The exit of the thread that ends the process. Waiting for the compiler there is what it must avoid: while
// the module is being loaded the loader holds its lock, which the exit's own unloading takes, and LLVM's exit
// handlers (the module's static destructors) must not run under a kernel being made. So an exit that finds
// the compiler busy ends the process at once, as quick_exit does: the handlers registered with at_quick_exit
// run (the capture, the window's screen thread and SDL), then the standard streams are flushed (the leak
// check of a sanitizer build runs there too), and the compiler's thread ends with the process. An exit
// that finds it idle goes the usual way.
//
// The calling thread's thread_local objects are destroyed before any exit handler runs (before those
// LLVM registers while it loads, too): this one, made on the main thread at start-up, is the first to
// know. It adds the handler that ends the run, which, being the newest, runs first and learns the status.
void FinishAtOnce(int status, void*) { std::quick_exit(status); }

void FlushAtQuickExit() {
  std::fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__)
  __lsan_do_leak_check();
#endif
}

struct ExitWatch {
  bool armed = true;
  ~ExitWatch() {
    if (KernelCache::Instance().StopForExit()) on_exit(FinishAtOnce, nullptr);
  }
};
thread_local ExitWatch exitWatch;

// At start-up, on the main thread: reading exitWatch makes the main thread's, and the flush is registered
// before any other at_quick_exit handler, so that it runs after all of them.
const bool exitWatched = [] {
  std::at_quick_exit(FlushAtQuickExit);
  return exitWatch.armed;
}();

#endif  // PLATFORM_SHADER_JIT

}  // namespace

void SetKernelTiming(KernelTiming timing) { Timing().timing = timing; }

void SetDefaultKernelTiming(KernelTiming timing) {
  if (!Timing().fromEnvironment) Timing().timing = timing;
}

KernelTiming GetKernelTiming() { return Timing().timing; }

void WaitForKernels() {
#ifdef PLATFORM_SHADER_JIT
  KernelCache::Instance().WaitUntilIdle();
#endif
}

void PauseKernelCompiler(bool paused) {
#ifdef PLATFORM_SHADER_JIT
  KernelCache::Instance().Pause(paused);
#else
  (void)paused;
#endif
}

#ifdef PLATFORM_SHADER_JIT
namespace {
std::atomic<bool> heldForFirstFrame{false};  // so that a Present takes the cache's lock only to release it
}
#endif

void HoldKernelsUntilFirstFrame() {
#ifdef PLATFORM_SHADER_JIT
  heldForFirstFrame.store(true);
  KernelCache::Instance().Hold(true);
#endif
}

void FirstFrameShown() {
#ifdef PLATFORM_SHADER_JIT
  if (heldForFirstFrame.exchange(false)) KernelCache::Instance().Hold(false);
#endif
}

KernelCounts GetKernelCounts() { return {kernelsAttached.load(), kernelsDeferred.load()}; }

bool AttachKernel(ExecutableShader& shader, uint32_t inlineSamplers, const KernelTexture* textures,
                  uint64_t uniformInputs, bool packColors) {
  shader.compiled.kernel = nullptr;
  shader.compiled.kernelPacksColors = false;
#ifndef PLATFORM_SHADER_JIT
  (void)inlineSamplers;
  (void)textures;
  (void)uniformInputs;
  (void)packColors;
#else
  const KernelTiming timing = Timing().timing;
  if (timing == KernelTiming::kOff || (inlineSamplers && !textures)) return false;
  if (!shader.compiled.valid) {
    // Flow control: the kernel runs the instructions, textures through the sampler, colours in oC0.
    if (shader.code.empty()) return false;
    inlineSamplers = 0;
    uniformInputs = 0;
    packColors = false;
  }
  uint32_t alphaSamplers = 0;
  for (int s = 0; s < 16; ++s)
    if (((inlineSamplers >> s) & 1) && textures[s].hasAlpha) alphaSamplers |= 1u << s;
  packColors = packColors && shader.pixel;
  bool pending = false;
  shader.compiled.kernel = KernelCache::Instance().Find(shader, inlineSamplers, alphaSamplers,
                                                        shader.pixel ? uniformInputs : 0, packColors,
                                                        timing == KernelTiming::kWait, &pending);
  shader.compiled.kernelPacksColors = packColors && shader.compiled.kernel;
  if (shader.compiled.kernel) {
    kernelsAttached.fetch_add(1, std::memory_order_relaxed);
  } else if (pending) {
    kernelsDeferred.fetch_add(1, std::memory_order_relaxed);
  }
#endif
  return shader.compiled.kernel != nullptr;
}

uint32_t RunKernel(const ExecutableShader& shader, const Environment& environment, Machine<kWideLanes>& machine) {
  const KernelCall call{shader.compiled.kernel, {&shader, &environment}, environment.kernelTextures};
  return call.Run(machine);
}

}  // namespace platform::shader
