// SPDX-License-Identifier: MIT
#include "app/DropTarget.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

#include "app/Application.h"

namespace quarvel::app {

namespace {

// The local files a drag carries, in order.
QStringList LocalFiles(const QMimeData* data) {
  QStringList files;
  if (!data || !data->hasUrls()) return files;
  for (const QUrl& url : data->urls())
    if (url.isLocalFile()) files.push_back(url.toLocalFile());
  return files;
}

// Only copies are accepted, and only drags that carry at least one local file.
bool Acceptable(const QDropEvent* event) {
  return (event->possibleActions() & Qt::CopyAction) && !LocalFiles(event->mimeData()).isEmpty();
}

}  // namespace

TDropFileTarget::TDropFileTarget(QObject* parent) : QObject(parent) {}

// Watches one window at a time: the filter is taken off the earlier window first. The argument
// must not be null, as it is used at once.
void TDropFileTarget::Register(QWidget* window) {
  if (window_) window_->removeEventFilter(this);
  window_ = window;
  window_->setAcceptDrops(true);
  window_->installEventFilter(this);
}

bool TDropFileTarget::eventFilter(QObject* watched, QEvent* event) {
  if (watched != window_) return false;
  switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      // Enter and move events both derive from QDropEvent, so one cast serves both cases.
      auto* drag = static_cast<QDropEvent*>(event);
      if (Acceptable(drag)) {
        drag->setDropAction(Qt::CopyAction);
        drag->accept();
      } else {
        drag->ignore();
      }
      // Returning true ends the event here, so the window's own drag handlers do not see it.
      return true;
    }
    case QEvent::Drop: {
      auto* drop = static_cast<QDropEvent*>(event);
      if (!Acceptable(drop)) {
        drop->ignore();
        return true;
      }
      // Stored before OnDrop runs, because the handler fetches the names through Files().
      files_ = LocalFiles(drop->mimeData());
      // Starts as a copy, and the handler may change it. If the handler throws, Guarded shows the
      // error and the drop is still accepted with the value held by then.
      Qt::DropAction effect = Qt::CopyAction;
      Guarded([&] {
        if (OnDrop) OnDrop(this, drop->modifiers(), drop->position().toPoint(), effect);
      });
      drop->setDropAction(effect);
      drop->accept();
      return true;
    }
    default:
      return false;
  }
}

}  // namespace quarvel::app
