// SPDX-License-Identifier: MIT
#include "app/library/Covers.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QUrl>

#include "base/Exceptions.h"
#include "library/CachePlace.h"
#include "thumbnailer/Cover.h"
#include "thumbnailer/CoverSource.h"

namespace quarvel::app {

namespace {

// Covers asked for and not made yet: a few screens of the grid.
constexpr size_t kMostWanted = 256;
// The sizes of the thumbnail cache (its folders' names), the larger first.
constexpr std::pair<const char*, int> kThumbnailSizes[] = {{"large", 256}, {"normal", 128}};

QImage Fitted(const QImage& image, QSize box) {
  return image.isNull() ? image : image.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

}  // namespace

QImage CachedThumbnail(const QString& path, const QString& thumbnails) {
  const QFileInfo file(path);
  const QByteArray uri = QUrl::fromLocalFile(file.absoluteFilePath()).toEncoded();
  const QString name =
      QString::fromLatin1(QCryptographicHash::hash(uri, QCryptographicHash::Md5).toHex()) + QStringLiteral(".png");
  const qint64 mtime = file.lastModified().toSecsSinceEpoch();
  for (const auto& [folder, size] : kThumbnailSizes) {
    QImageReader reader(thumbnails + QLatin1Char('/') + QLatin1String(folder) + QLatin1Char('/') + name, "png");
    // A file of the cache is anybody's: nothing larger than its folder's
    // size is decoded.
    const QSize claimed = reader.size();
    if (!claimed.isValid() || claimed.width() > size || claimed.height() > size) continue;
    // The reader's own text() cuts keys at their first colon; the image's
    // are whole.
    QImage image = reader.read();
    if (image.isNull() || image.text(QStringLiteral("Thumb::URI")).toUtf8() != uri) continue;
    if (image.text(QStringLiteral("Thumb::MTime")).toLongLong() != mtime) continue;
    return image;
  }
  return {};
}

QImage BookCover(const QString& path, QSize box, const QString& thumbnails) {
  if (!thumbnails.isEmpty())
    if (QImage cached = CachedThumbnail(path, thumbnails); !cached.isNull()) return Fitted(cached, box);
  const int size = std::max(box.width(), box.height());
  std::string title = QFileInfo(path).completeBaseName().toStdString(), author;
  try {
    const thumbnailer::CoverSource source = thumbnailer::ReadCoverSource(QFile::encodeName(path).toStdString());
    if (source.picture)
      if (QImage picture = thumbnailer::ScaledPicture(*source.picture, size); !picture.isNull())
        return Fitted(picture, box);
    title = source.title;
    author = source.author;
  } catch (const EQuarvelError&) {
    // A book that cannot be read still has a cover: its file name on cloth.
  }
  // Drawn at twice the size and made smaller: the label's words then wrap as
  // on a thumbnail, not inside a word.
  return Fitted(thumbnailer::DrawnCover(title, author, 2 * box.height()), box);
}

CoverLoader::CoverLoader(QObject* context, QSize box, Ready ready)
    : context_(context), box_(box), ready_(std::move(ready)) {
  try {
    thumbnails_ = QString::fromStdString(library::CacheHome()) + QStringLiteral("/thumbnails");
  } catch (const EQuarvelError&) {
    // No cache folder: every cover is made.
  }
  thread_ = std::thread([this] { Run(); });
}

CoverLoader::~CoverLoader() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void CoverLoader::Request(const QString& path) {
  {
    const std::lock_guard lock(mutex_);
    if (!queued_.insert(path).second) return;
    wanted_.push_back(path);
    if (wanted_.size() > kMostWanted) {
      queued_.erase(wanted_.front());
      wanted_.pop_front();
    }
  }
  wake_.notify_one();
}

void CoverLoader::Run() {
  for (;;) {
    QString path;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !wanted_.empty(); });
      if (stopping_) return;
      path = wanted_.back();
      wanted_.pop_back();
    }
    QImage cover;
    try {
      cover = BookCover(path, box_, thumbnails_);
    } catch (const std::bad_alloc&) {
      // Left without a cover; the grid keeps the blank one.
    }
    {
      const std::lock_guard lock(mutex_);
      queued_.erase(path);
      if (stopping_) return;
    }
    // The context outlives this thread (its owner joins it first); an event
    // still queued when the context goes is dropped with it.
    QMetaObject::invokeMethod(
        context_, [ready = ready_, path, cover] { ready(path, cover); }, Qt::QueuedConnection);
  }
}

}  // namespace quarvel::app
