// SPDX-License-Identifier: MIT
#pragma once
// Small controls of the window with the behaviour and look it relies on: an
// edit box whose change notification is synchronous and fires only for a real
// change, a progress bar with a position that stays inside its range, and a
// group box drawn the classic way.

#include <QGroupBox>
#include <QLineEdit>
#include <QProgressBar>

#include "html/Component.h"

namespace quarvel::app {

class TEdit : public QLineEdit, public TObject {
 public:
  explicit TEdit(QWidget* parent = nullptr);

  // Once per change of the text, by typing or by SetText.
  TNotifyEvent OnChange;

  // Nothing when `text` equals the current text; else sets it and notifies
  // (an error of the handler propagates to the caller).
  void SetText(const QString& text);
};

// The bar's own position and range are plain numbers; the widget is given
// one step per pixel of its width, and only when the drawn step changes.
class TProgressBar : public QProgressBar {
 public:
  explicit TProgressBar(QWidget* parent = nullptr);

  int Min() const { return min_; }
  int Max() const { return max_; }
  int Position() const { return position_; }
  // A maximum below the minimum counts as the minimum; the position is
  // kept inside the new range. The same range again costs a comparison.
  void SetRange(int min, int max) {
    if (min != min_ || max != max_) ChangeRange(min, max);
  }
  void SetPosition(int position);
  // A step that leaves the drawn bar as it is only counts, and a step
  // forwards on a full bar does nothing: a handler that steps once per byte
  // of an entry must cost next to nothing per byte, also once the bar is full
  // (it is never set back, so it stays full through later entries).
  void StepBy(int delta) {
    if (delta == 1 && position_ + 1 < nextRedraw_)
      ++position_;
    else if (!(delta >= 0 && position_ == max_))
      SetPosition(position_ + delta);
  }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void ChangeRange(int min, int max);
  // Hands the widget the drawn value, when it changed, and works out the
  // position from which it will change again.
  void Sync();

  int min_ = 0, max_ = 100, position_ = 0;
  int nextRedraw_ = 0;  // the lowest position above position_ that draws differently, at most max_ + 1
};

// A group box whose etched frame starts half a line below its top, with the
// caption set into the frame's top edge. Its children are placed by hand,
// so the caption takes no room of its own: a child at y = 16 sits below the
// frame's edge as the layout expects.
class TGroupBox : public QGroupBox {
 public:
  explicit TGroupBox(const QString& title, QWidget* parent = nullptr) : QGroupBox(title, parent) {}

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace quarvel::app
