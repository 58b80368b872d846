// SPDX-License-Identifier: MIT
#pragma once
// The windows' actions: each named, so that tests and the menus find it, its
// handler run inside Guarded (app/Application.h), its keys working wherever
// the focus is in the window.

#include <QAction>
#include <QKeySequence>
#include <QList>
#include <QString>
#include <QWidget>
#include <functional>

namespace quarvel::app {

// A new action of `owner` named `objectName`, showing `text`, running
// `handler` on `keys`; added to `owner`, which deletes it.
QAction* AddAction(QWidget* owner, const char* objectName, const QString& text, std::function<void()> handler,
                   QList<QKeySequence> keys = {});

}  // namespace quarvel::app
