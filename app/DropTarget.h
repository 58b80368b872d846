// SPDX-License-Identifier: MIT
#pragma once
// TDropFileTarget: makes a window accept local files dropped on it by a copy
// drag, and hands their names to OnDrop. The names are read when the drop
// happens, not when the drag enters.

#include <QObject>
#include <QPoint>
#include <QStringList>
#include <functional>

#include "html/Component.h"

class QWidget;

namespace quarvel::app {

// sender, the keyboard modifiers at the drop, the drop point in the window,
// and the drop effect (in: the one the target chose; out: the one to report).
using TDropTargetEvent =
    std::function<void(TObject* sender, Qt::KeyboardModifiers shift, QPoint point, Qt::DropAction& effect)>;

class TDropFileTarget : public QObject, public TObject {
 public:
  explicit TDropFileTarget(QObject* parent = nullptr);

  TDropTargetEvent OnDrop;

  // Accepts drops on `window` from now on.
  void Register(QWidget* window);
  // The full paths of the files of the last drop, in the order the drag
  // source gave them.
  const QStringList& Files() const { return files_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* window_ = nullptr;
  QStringList files_;
};

}  // namespace quarvel::app
