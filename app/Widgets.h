#pragma once
// Small controls of the window with the behaviour and look it relies on: an
// edit box whose change notification is synchronous and fires only for a real
// change, a progress bar with a position that stays inside its range, and a
// group box drawn the classic way.

#include <QGroupBox>
#include <QLineEdit>
#include <QProgressBar>

#include "base/Component.h"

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

class TProgressBar : public QProgressBar {
 public:
  explicit TProgressBar(QWidget* parent = nullptr);

  int Min() const { return min_; }
  int Max() const { return max_; }
  int Position() const { return position_; }
  // A maximum below the minimum counts as the minimum; the position is
  // kept inside the new range.
  void SetRange(int min, int max);
  void SetPosition(int position);
  void StepBy(int delta) { SetPosition(position_ + delta); }

 private:
  // Repaints only when the drawn bar changes: a handler that steps once per
  // byte of an entry must not cost a repaint per byte.
  void Sync();

  int min_ = 0, max_ = 100, position_ = 0;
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
