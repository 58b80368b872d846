// SPDX-License-Identifier: MIT
#pragma once
// The log box: a text box the run writes into. Appending costs time linear
// in what is appended (the cursor stays at the end; the existing text is
// never set again). Text is UTF-8 at this interface.

#include <QPlainTextEdit>
#include <functional>
#include <string>
#include <string_view>

namespace quarvel::app {

class TLogBox : public QPlainTextEdit {
 public:
  explicit TLogBox(QWidget* parent = nullptr);

  // Adds `utf8` at the end and scrolls to the last line.
  void Append(std::string_view utf8);
  void Replace(std::string_view utf8);
  void Clear();
  // The whole text, lines separated by a single line feed.
  std::string Text() const;

  // Receives what the log shows from its next replacement on: the text of
  // every Replace and Append. What a run writes thus reaches the mirror exactly
  // as the box shows it, while lines the box clears before a run never do.
  void SetMirror(std::function<void(std::string_view)> mirror);
  // Whether the mirror has started (a Replace happened since SetMirror).
  bool Mirroring() const { return mirroring_; }

 private:
  std::function<void(std::string_view)> mirror_;
  bool mirroring_ = false;
};

}  // namespace quarvel::app
