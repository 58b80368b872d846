// SPDX-License-Identifier: MIT
#include "app/LogBox.h"

#include <QScrollBar>
#include <QTextCursor>

namespace quarvel::app {

TLogBox::TLogBox(QWidget* parent) : QPlainTextEdit(parent) {
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // The window takes dropped files; the log is no drop target of its own.
  setAcceptDrops(false);
}

void TLogBox::Append(std::string_view utf8) {
  if (utf8.empty()) return;
  QTextCursor cursor(document());
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())));
  // The newest line stays in view while a run writes.
  QScrollBar* bar = verticalScrollBar();
  bar->setValue(bar->maximum());
  if (mirroring_ && mirror_) mirror_(utf8);
}

void TLogBox::Replace(std::string_view utf8) {
  setPlainText(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())));
  if (mirror_) {
    mirroring_ = true;
    mirror_(utf8);
  }
}

void TLogBox::Clear() { clear(); }

std::string TLogBox::Text() const {
  // toPlainText would turn no-break spaces into blanks; the raw text keeps
  // them and has its paragraph separators turned back into line feeds.
  QString text = document()->toRawText();
  text.replace(QChar::ParagraphSeparator, u'\n');
  text.replace(QChar::LineSeparator, u'\n');
  return text.toStdString();
}

void TLogBox::SetMirror(std::function<void(std::string_view)> mirror) {
  mirror_ = std::move(mirror);
  mirroring_ = false;
}

}  // namespace quarvel::app
