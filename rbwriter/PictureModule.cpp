// SPDX-License-Identifier: MIT
#include "rbwriter/PictureModule.h"

#include <dlfcn.h>

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "rbwriter/PictureModuleAbi.h"

namespace quarvel::rbwriter {

namespace {

struct LoadedModule {
  std::once_flag once;
  std::string path;
  QuarvelDevicePictureFn convert = nullptr;
  QuarvelPictureFreeFn release = nullptr;
  std::string failure;

  void Load() {
    // Never unloaded: the converter may be called until the program ends.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* error = dlerror();
      failure = "the picture module cannot be loaded (" + std::string(error ? error : path) + ")";
      return;
    }
    convert = reinterpret_cast<QuarvelDevicePictureFn>(dlsym(handle, kQuarvelDevicePictureSymbol));
    release = reinterpret_cast<QuarvelPictureFreeFn>(dlsym(handle, kQuarvelPictureFreeSymbol));
    if (convert == nullptr || release == nullptr) {
      convert = nullptr;
      failure = "the picture module " + path + " is not the one this program was built with";
    }
  }
};

// The one thread the module's pictures are drawn on, for the whole run: Qt
// keeps objects it makes while drawing (its image plugins) with the thread
// that made them, and frees them when the program ends; made on threads that
// had ended by then (a pool's), they were freed twice. The thread waits for
// work until the program ends and is never joined, so its state is never
// freed either.
class DrawingThread {
 public:
  static DrawingThread& Get() {
    static DrawingThread* const thread = new DrawingThread;
    return *thread;
  }
  // Runs `work` on the drawing thread and returns when it is done.
  void Run(const std::function<void()>& work) {
    std::unique_lock lock(mutex_);
    const uint64_t ticket = ++queued_;
    queue_.push_back(&work);
    wake_.notify_all();
    done_.wait(lock, [&] { return finished_ >= ticket; });
  }

 private:
  DrawingThread() {
    std::thread([this] { Serve(); }).detach();
  }
  void Serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return !queue_.empty(); });
      const std::function<void()>* work = queue_.front();
      queue_.pop_front();
      lock.unlock();
      (*work)();
      lock.lock();
      ++finished_;
      done_.notify_all();
    }
  }
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::deque<const std::function<void()>*> queue_;
  uint64_t queued_ = 0, finished_ = 0;
};

}  // namespace

PictureConverter ModulePictureConverter(std::string modulePath) {
  auto module = std::make_shared<LoadedModule>();
  module->path = std::move(modulePath);
  return [module](std::string_view bytes, bool blackAndWhite, std::string& why) -> std::optional<std::string> {
    std::call_once(module->once, [&] { module->Load(); });
    if (module->convert == nullptr) {
      why = module->failure;
      return std::nullopt;
    }
    char* out = nullptr;
    size_t outSize = 0;
    char* reason = nullptr;
    int ok = 0;
    DrawingThread::Get().Run(
        [&] { ok = module->convert(bytes.data(), bytes.size(), blackAndWhite ? 1 : 0, &out, &outSize, &reason); });
    std::unique_ptr<char, QuarvelPictureFreeFn> owned(ok ? out : reason, module->release);
    if (!ok) {
      why = reason != nullptr ? reason : "it cannot be converted";
      return std::nullopt;
    }
    return std::string(out, outSize);
  };
}

}  // namespace quarvel::rbwriter
