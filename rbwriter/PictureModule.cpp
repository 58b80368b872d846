// SPDX-License-Identifier: MIT
#include "rbwriter/PictureModule.h"

#include <dlfcn.h>

#include <cstdlib>
#include <memory>
#include <mutex>

#include "rbwriter/PictureModuleAbi.h"

namespace quarvel::rbwriter {

namespace {

// Converts pictures through a shared library that is loaded on the first conversion.
// ModulePictureConverter returns a closure whose copies share one LoadedModule; call_once runs
// Load for whichever call comes first, and the fields are only read after that. A null convert
// marks a failed load, and its text is then handed to the caller on every call without another
// attempt.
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
    // Both functions are needed, since a result could not be given back without release. Clearing
    // convert covers the case where only release is missing, because convert is what the converter
    // tests.
    if (convert == nullptr || release == nullptr) {
      convert = nullptr;
      failure = "the picture module " + path + " is not the one this program was built with";
    }
  }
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
    const int ok = module->convert(bytes.data(), bytes.size(), blackAndWhite ? 1 : 0, &out, &outSize, &reason);
    // Holds the PNG or the reason, so either goes back through the module's own function on every
    // way out. The texts are copied before that happens, and unique_ptr skips the call for a null
    // reason.
    std::unique_ptr<char, QuarvelPictureFreeFn> owned(ok ? out : reason, module->release);
    if (!ok) {
      why = reason != nullptr ? reason : "it cannot be converted";
      return std::nullopt;
    }
    return std::string(out, outSize);
  };
}

}  // namespace quarvel::rbwriter
