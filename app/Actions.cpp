// SPDX-License-Identifier: MIT
#include "app/Actions.h"

#include "app/Application.h"

namespace quarvel::app {

QAction* AddAction(QWidget* owner, const char* objectName, const QString& text, std::function<void()> handler,
                   QList<QKeySequence> keys) {
  auto* action = new QAction(text, owner);
  action->setObjectName(QString::fromLatin1(objectName));
  action->setShortcuts(keys);
  QObject::connect(action, &QAction::triggered, owner, [handler = std::move(handler)] { Guarded(handler); });
  owner->addAction(action);
  return action;
}

}  // namespace quarvel::app
