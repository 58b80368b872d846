// SPDX-License-Identifier: MIT
#pragma once
// Shared by the window's tests: a language file with recognisable lines,
// recorders for message boxes and opened links, and a window on a temporary
// directory.

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/Application.h"
#include "app/ExtractWindow.h"
#include "app/FileControls.h"
#include "app/RUrllabel.h"
#include "testing/RbWriter.h"
#include "testing/TempDir.h"

namespace quarvel::testsupport {

// A language file whose line n reads "L<n>", except the lines given; only
// the first `lineCount` lines are written.
inline std::string LanguageText(const std::map<int, std::string>& lines = {}, int lineCount = 37) {
  std::string text;
  for (int n = 1; n <= lineCount; ++n) {
    const auto it = lines.find(n);
    text += (it != lines.end() ? it->second : "L" + std::to_string(n)) + "\n";
  }
  return text;
}

// Records the message boxes shown while it lives.
class BoxRecorder {
 public:
  struct Box {
    app::TMessageKind kind;
    std::string text;
  };
  BoxRecorder() {
    previous_ = app::SetMessageBoxHandler([this](app::TMessageKind kind, const QString& text) {
      boxes.push_back({kind, text.toStdString()});
    });
  }
  ~BoxRecorder() { app::SetMessageBoxHandler(std::move(previous_)); }
  BoxRecorder(const BoxRecorder&) = delete;
  BoxRecorder& operator=(const BoxRecorder&) = delete;

  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const Box& b : boxes) texts.push_back(b.text);
    return texts;
  }
  std::vector<Box> boxes;

 private:
  app::TMessageBoxHandler previous_;
};

// Records the targets the hyperlink labels open while it lives.
class OpenerRecorder {
 public:
  OpenerRecorder() {
    previous_ = app::TRUrllabel::SetUrlOpener([this](const std::string& t) { targets.push_back(t); });
  }
  ~OpenerRecorder() { app::TRUrllabel::SetUrlOpener(std::move(previous_)); }
  OpenerRecorder(const OpenerRecorder&) = delete;
  OpenerRecorder& operator=(const OpenerRecorder&) = delete;
  std::vector<std::string> targets;

 private:
  app::TUrlOpener previous_;
};

// Puts the process's current directory (which the file controls move) back.
class CurrentDirectoryGuard {
 public:
  CurrentDirectoryGuard() : saved_(std::filesystem::current_path()) {}
  ~CurrentDirectoryGuard() {
    std::error_code ec;
    std::filesystem::current_path(saved_, ec);
  }

 private:
  std::filesystem::path saved_;
};

// A mount point source for one test: the given directories act as drives.
class FakeDrives {
 public:
  explicit FakeDrives(std::vector<QString> mounts) {
    previous_ = app::SetMountPointSource([mounts] { return mounts; });
  }
  ~FakeDrives() { app::SetMountPointSource(std::move(previous_)); }

 private:
  app::TMountPointSource previous_;
};

inline QString Q(const std::string& s) { return QString::fromStdString(s); }

// Waits for `done` while the event loop runs, at most `seconds`; false when
// it never came.
template <typename F>
bool WaitFor(F done, int seconds = 10) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    QTest::qWait(5);
  }
  return true;
}

// A window whose current directory is a fresh temporary directory (in which
// the language file lies) and whose message boxes are recorded. The window is
// created but not shown; Open() shows it as the program does.
struct Window {
  CurrentDirectoryGuard cwd;
  TempDir dir;
  BoxRecorder boxes;
  std::unique_ptr<app::TForm1> form;

  // `language`: the language file's text, or no file at all. `setup` fills
  // the directory before the window reads it.
  explicit Window(std::optional<std::string> language = LanguageText(), const QStringList& arguments = {},
                  const std::function<void(const TempDir&)>& setup = {}) {
    if (language) WriteFile(dir / "language.txt", *language);
    if (setup) setup(dir);
    std::filesystem::current_path(dir.path());
    form = std::make_unique<app::TForm1>();
    form->SetLanguageFilePath(dir / "language.txt");
    form->SetCommandLine(arguments);
  }
  void Open() { form->Show(); }
  std::string Log() const { return form->RichEdit1->Text(); }
  // The test directory in canonical form, as the file controls report it.
  std::string Root() const { return std::filesystem::canonical(dir.path()).string(); }
  // The canonical form of a path below dir, as the file controls report it.
  std::string Path(const std::string& name) const { return (std::filesystem::canonical(dir.path()) / name).string(); }
};

}  // namespace quarvel::testsupport
