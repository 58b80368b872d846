// SPDX-License-Identifier: MIT
#include "app/Widgets.h"

#include <QPainter>
#include <QSignalBlocker>
#include <algorithm>

#include "app/Application.h"

namespace quarvel::app {

TEdit::TEdit(QWidget* parent) : QLineEdit(parent) {
  // The window takes dropped files; the path field is no drop target of its own.
  setAcceptDrops(false);
  connect(this, &QLineEdit::textEdited, this, [this] { Guarded([this] { Notify(OnChange, this); }); });
}

void TEdit::SetText(const QString& text) {
  if (text == this->text()) return;
  {
    const QSignalBlocker blocker(this);
    setText(text);
  }
  Notify(OnChange, this);
}

TProgressBar::TProgressBar(QWidget* parent) : QProgressBar(parent) {
  setTextVisible(false);
  Sync();
}

void TProgressBar::resizeEvent(QResizeEvent* event) {
  QProgressBar::resizeEvent(event);
  Sync();
}

void TProgressBar::ChangeRange(int min, int max) {
  min_ = min;
  max_ = std::max(min, max);
  position_ = std::clamp(position_, min_, max_);
  Sync();
}

void TProgressBar::SetPosition(int position) {
  position_ = std::clamp(position, min_, max_);
  Sync();
}

void TProgressBar::Sync() {
  // A hidden widget hears of a resize only when shown; its width is known.
  const int steps = std::max(width(), 1);
  if (maximum() != steps || minimum() != 0) QProgressBar::setRange(0, steps);
  const int64_t span = static_cast<int64_t>(max_) - min_;
  const int shown = span > 0 ? static_cast<int>((static_cast<int64_t>(position_) - min_) * steps / span) : 0;
  if (shown != value()) setValue(shown);
  // The least position whose share of the steps reaches shown + 1.
  const int64_t next = span > 0 ? min_ + ((static_cast<int64_t>(shown) + 1) * span + steps - 1) / steps : max_;
  nextRedraw_ = static_cast<int>(std::min<int64_t>(next, static_cast<int64_t>(max_) + 1));
}

void TGroupBox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QFontMetrics metrics(font());
  const int top = metrics.height() / 2;
  const QRect frame = rect().adjusted(0, top, -2, -2);
  // Etched: a dark line with a light one beside it.
  p.setPen(palette().color(QPalette::Mid));
  p.drawRect(frame);
  p.setPen(palette().color(QPalette::Light));
  p.drawRect(frame.translated(1, 1));

  const QString caption = title();
  if (caption.isEmpty()) return;
  constexpr int kCaptionLeft = 8;
  constexpr int kCaptionPadding = 2;
  const QRect text(kCaptionLeft, 0, metrics.horizontalAdvance(caption) + 2 * kCaptionPadding, metrics.height());
  p.fillRect(text, palette().color(QPalette::Window));
  p.setPen(palette().color(QPalette::WindowText));
  p.drawText(text, Qt::AlignCenter | Qt::TextSingleLine, caption);
}

}  // namespace quarvel::app
