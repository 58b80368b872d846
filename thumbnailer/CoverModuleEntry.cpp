// SPDX-License-Identifier: MIT
// The cover module's exported functions over thumbnailer::DrawnCover.
#include <QCoreApplication>
#include <QGuiApplication>
#include <QThread>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <type_traits>

#include "frontend/CoverModuleAbi.h"
#include "thumbnailer/Cover.h"

namespace {

void Quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

QGuiApplication* made = nullptr;  // the application prepare made, if any
int users = 0;                    // drawers over `made` not yet finished

bool HasGuiApplication() { return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr; }

}  // namespace

extern "C" __attribute__((visibility("default"))) int quarvel_cover_prepare_v1() {
  try {
    if (made) {
      ++users;
      return 1;
    }
    if (HasGuiApplication()) return 1;           // the program's own, which it ends
    if (QCoreApplication::instance()) return 0;  // another kind of application, which has no fonts
    // Lives until the last drawer over it is finished. Without a display,
    // and without a word to standard error (a command's output is its
    // own); the program's locale stays.
    static int argc = 3;  // kept: the application holds on to them
    static char program[] = "quarvel", option[] = "-platform", platform[] = "offscreen";
    static char* argv[] = {program, option, platform, nullptr};
    const std::string locale = std::setlocale(LC_ALL, nullptr);
    qInstallMessageHandler(Quiet);
    made = new QGuiApplication(argc, argv);
    users = 1;
    std::setlocale(LC_ALL, locale.c_str());
    return 1;
  } catch (...) {
    return 0;
  }
}

extern "C" __attribute__((visibility("default"))) int quarvel_draw_cover_v1(const char* title, const char* authors,
                                                                            int height, char** out, size_t* outSize) {
  *out = nullptr;
  *outSize = 0;
  static std::mutex drawing;
  try {
    const std::lock_guard<std::mutex> lock(drawing);
    if (!HasGuiApplication()) return 0;
    const std::string png = quarvel::thumbnailer::PngBytes(quarvel::thumbnailer::DrawnCover(title, authors, height));
    if (png.empty()) return 0;
    *out = static_cast<char*>(std::malloc(png.size()));
    if (*out == nullptr) return 0;
    std::memcpy(*out, png.data(), png.size());
    *outSize = png.size();
    return 1;
  } catch (...) {
    // Nothing may cross the C boundary.
    return 0;
  }
}

extern "C" __attribute__((visibility("default"))) void quarvel_cover_free_v1(char* block) { std::free(block); }

extern "C" __attribute__((visibility("default"))) void quarvel_cover_finish_v1() {
  // Finished elsewhere, it stays until the program ends.
  if (!made || QThread::currentThread() != made->thread() || --users > 0) return;
  delete made;
  made = nullptr;
}

static_assert(std::is_same_v<decltype(&quarvel_cover_prepare_v1), QuarvelCoverPrepareFn>);
static_assert(std::is_same_v<decltype(&quarvel_draw_cover_v1), QuarvelDrawCoverFn>);
static_assert(std::is_same_v<decltype(&quarvel_cover_free_v1), QuarvelCoverFreeFn>);
static_assert(std::is_same_v<decltype(&quarvel_cover_finish_v1), QuarvelCoverFinishFn>);
