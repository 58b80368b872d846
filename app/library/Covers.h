// SPDX-License-Identifier: MIT
#pragma once
// The covers of a library's grid: the desktop's thumbnail of a book where
// its thumbnail cache holds a fresh one, else the thumbnailer's picture (the
// book's cover scaled, or the cover it draws), made on a thread of their own
// so that scrolling never waits for a book to be read.

#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

namespace quarvel::app {

// The thumbnail of the file at `path` from the freedesktop thumbnail cache
// beneath `thumbnails` ($XDG_CACHE_HOME/thumbnails): large/ or normal/
// MD5(file URI).png, taken only when its Thumb::URI names the file and its
// Thumb::MTime is the file's modification time. Null when there is none.
QImage CachedThumbnail(const QString& path, const QString& thumbnails);

// The cover of the book at `path` fitted into `box`: the cached thumbnail,
// else the book's cover picture, else the cover the thumbnailer draws with
// its title and author (the file name for a book that cannot be read).
// Needs a QGuiApplication; runs on any thread.
QImage BookCover(const QString& path, QSize box, const QString& thumbnails);

class CoverLoader {
 public:
  // `ready` hears each cover on the thread of `context`, unless it is gone.
  using Ready = std::function<void(const QString& path, const QImage& cover)>;
  CoverLoader(QObject* context, QSize box, Ready ready);
  // Stops after the cover being made.
  ~CoverLoader();
  CoverLoader(const CoverLoader&) = delete;
  CoverLoader& operator=(const CoverLoader&) = delete;

  // Asks for the cover of `path`; the latest asked come first (they are the
  // ones on the screen), and the oldest asked are forgotten beyond a few
  // screens' worth.
  void Request(const QString& path);

 private:
  void Run();

  QObject* context_;
  QSize box_;
  Ready ready_;
  QString thumbnails_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<QString> wanted_;
  std::set<QString> queued_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace quarvel::app
