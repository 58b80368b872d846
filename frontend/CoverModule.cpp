// SPDX-License-Identifier: MIT
#include "frontend/CoverModule.h"

#include <dlfcn.h>

#include <memory>

#include "base/FileOps.h"
#include "frontend/Config.h"
#include "frontend/CoverModuleAbi.h"

namespace quarvel {

// Loads a shared library at run time, looks up its four C functions and wraps them in a callable
// that returns PNG bytes. Loading, symbol lookup and preparing run in that order, and a failure at
// one of them fills `why` and gives back an empty drawer. The returned lambda shares a token whose
// deleter calls the module's finish function. CoverModulePath gives the matching path, built from
// the program's own directory.
CoverDrawer ModuleCoverDrawer(const std::string& modulePath, std::string& why) {
  // Never unloaded: the drawer may be called until the program ends.
  void* handle = dlopen(modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // dlerror() forgets its message once read, so it is called a single time; the path stands in
    // when it has none.
    const char* error = dlerror();
    why = "the cover module cannot be loaded (" + std::string(error ? error : modulePath) + ")";
    return {};
  }
  const auto prepare = reinterpret_cast<QuarvelCoverPrepareFn>(dlsym(handle, kQuarvelCoverPrepareSymbol));
  const auto draw = reinterpret_cast<QuarvelDrawCoverFn>(dlsym(handle, kQuarvelDrawCoverSymbol));
  const auto release = reinterpret_cast<QuarvelCoverFreeFn>(dlsym(handle, kQuarvelCoverFreeSymbol));
  const auto finish = reinterpret_cast<QuarvelCoverFinishFn>(dlsym(handle, kQuarvelCoverFinishSymbol));
  if (prepare == nullptr || draw == nullptr || release == nullptr || finish == nullptr) {
    why = "the cover module " + modulePath + " is not the one this program was built with";
    return {};
  }
  if (!prepare()) {
    why = "the cover module cannot draw without fonts";
    return {};
  }
  // What prepare made goes with the last copy of the drawer.
  const std::shared_ptr<void> prepared(nullptr, [finish](void*) { finish(); });
  return [draw, release, prepared](const std::string& title, const std::string& authors) {
    char* out = nullptr;
    size_t size = 0;
    if (!draw(title.c_str(), authors.c_str(), kDrawnCoverHeight, &out, &size)) return std::string();
    // Takes ownership before the copy below, so the module's buffer goes back through the module's
    // own free function even if building the string throws.
    const std::unique_ptr<char, QuarvelCoverFreeFn> owned(out, release);
    return std::string(out, size);
  };
}

std::string CoverModulePath(ProgramPlace place) {
  const char* modules = place == ProgramPlace::Libexec ? config::kModuleDirFromLibexec : config::kModuleDirFromProgram;
  return ProgramDirectory() + "/" + modules + "/" + kCoverModuleName;
}

}  // namespace quarvel
