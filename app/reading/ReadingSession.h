// SPDX-License-Identifier: MIT
#pragma once
// A book open for reading, without a window: opening it, what is remembered
// of it (the place, zoom, encoding and bookmarks, per book under its
// identifier), the recent books, and the work over the whole book that runs
// in the background with a cancel (the contents and identifier, the check of
// the book, a search, an extraction, an EPUB). A reading window shows one
// session; tests drive one without a window.
//
// A session lives on the window's thread, and so do the calls of Events:
// background work posts its results there.

#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/reading/BackgroundWork.h"
#include "app/reading/BookView.h"

namespace quarvel::app {

// A place in the book: a page and the character at the top of the view
// (its position in the page as the window lays it out).
struct ReadingPlace {
  int32_t entry = 0;
  int position = 0;
  bool operator==(const ReadingPlace&) const = default;
};

struct Bookmark {
  ReadingPlace place;
  QString name;
  bool operator==(const Bookmark&) const = default;
};

struct FindQuery {
  QString text;
  bool wholeWords = false;
  bool exactCase = false;
  bool exactAccents = false;
  bool operator==(const FindQuery&) const = default;
};

// A match of a search, with the words around it.
struct FindHit {
  size_t chapter = 0;  // in reading order
  int32_t entry = 0;
  // Its place among the matches of its page (0 the first), where the window
  // finds it again in the page it lays out.
  size_t ordinal = 0;
  std::string before, match, after;  // UTF-8
  std::string chapterLabel;          // its page's title or first heading; may be empty
};

struct FindState {
  size_t chaptersDone = 0;
  size_t chapters = 0;
  size_t hits = 0;
  bool done = false;
  bool capped = false;  // it stopped at kMostFindHits
};

// What a search lists at most.
inline constexpr size_t kMostFindHits = 5000;
// Bookmarks a book keeps at most.
inline constexpr size_t kMostBookmarks = 500;
// Books in Open Recent.
inline constexpr int kRecentBooks = 10;

// What an EPUB written in the background left out or changed.
struct EpubOutcome {
  std::optional<QString> error;  // the file could not be written
  std::vector<std::string> warnings;
};

class ReadingSession {
 public:
  struct Events {
    std::function<void()> contentsReady;
    // The identifier was made in the background: what is remembered under
    // it (RememberedPlace, Bookmarks) is known now.
    std::function<void()> identifierKnown;
    // A search found `hits` (those of one page) or moved on.
    std::function<void(const std::vector<FindHit>& hits)> found;
    std::function<void(const FindState& state)> findProgress;
    // Open Recent changed, in this window or another.
    std::function<void()> recentChanged;
  };

  // The directory QSettings keeps the memory in comes from QSettings; the
  // organisation and application names are these.
  static constexpr const char* kSettingsOrganization = "Quarvel";
  static constexpr const char* kSettingsApplication = "Reading";

  // Results of background work arrive on `context`'s thread, which
  // outlives the session.
  explicit ReadingSession(QObject* context);
  ~ReadingSession();
  ReadingSession(const ReadingSession&) = delete;
  ReadingSession& operator=(const ReadingSession&) = delete;

  Events events;

  // --- The book ------------------------------------------------------------------------
  // Opens the book at `path` in place of the one open (which is remembered
  // first) and starts the background work. Returns why it cannot be read,
  // in the plain words the command line uses ("PATH: not an RB book: ..."),
  // with the book open before still open; nullopt when it opened.
  std::optional<QString> Open(const QString& path);
  bool HasBook() const { return book_ != nullptr; }
  BookView* Book() const { return book_.get(); }
  const QString& Path() const { return path_; }
  // The encoding chosen ("" for each page's own).
  const std::string& Encoding() const { return encoding_; }
  // Reads the book in `encoding` from now on and remembers it; the contents
  // are made again. Raises UnknownEncoding.
  void SetEncoding(const std::string& encoding);
  // Empty until known.
  const std::string& Identifier() const { return identifier_; }
  // The contents; empty until ContentsReady.
  const std::vector<ContentsEntry>& Contents() const { return contents_; }
  bool ContentsReady() const { return contentsReady_; }

  // --- Memory --------------------------------------------------------------------------
  // The place and zoom remembered for the book, once its identifier is known.
  std::optional<ReadingPlace> RememberedPlace() const;
  int RememberedZoom() const;
  std::string RememberedEncoding() const;
  // Remembers the place and zoom, making the identifier first when it is
  // not known yet (reading the book).
  void Remember(const ReadingPlace& place, int zoom);

  const std::vector<Bookmark>& Bookmarks() const { return bookmarks_; }
  // Adds a bookmark (the list is kept in book order) and returns its index;
  // nullopt for a place on no page of the reading order, or when the book
  // has kMostBookmarks.
  std::optional<size_t> AddBookmark(const Bookmark& bookmark);
  void RenameBookmark(size_t index, const QString& name);
  void RemoveBookmark(size_t index);

  // The books read last, the most recent first.
  static QStringList RecentBooks();
  // Takes `path` out of Open Recent (a book that is gone).
  static void ForgetRecent(const QString& path);

  // --- Background work -----------------------------------------------------------------
  // Searches the book for `query`, from chapter `from` on and round to it;
  // each page whose bytes another page of the book shares is read once.
  // Hits arrive through Events::found, progress through findProgress.
  void Find(const FindQuery& query, size_t from);
  void CancelFind();
  const FindQuery& LastQuery() const { return query_; }
  const std::vector<FindHit>& Hits() const { return hits_; }  // in the order found
  const FindState& Searching() const { return findState_; }

  // Checks the book on another thread; `done` gets the report's lines.
  void Check(std::function<void(const QString& report)> done);
  // Extracts the book into `directory`; `done` gets what was written, or
  // why not, in plain words.
  void Extract(const QString& directory, std::function<void(const QString& outcome, bool ok)> done);
  // Writes the book as an EPUB at `output` with the encoding chosen.
  void SaveAsEpub(const QString& output, std::function<void(const EpubOutcome& outcome)> done);
  // True while an extraction or an EPUB is being written.
  bool Writing() const { return writing_.Running(); }

  // Why the book at `path` cannot be read, as Open says it; nullopt when it
  // can be.
  static std::optional<QString> Problem(const QString& path);

 private:
  void StartContents();
  void IdentifierMade(const std::string& id, bool announce);
  void LoadMemory();
  void SaveBookmarks() const;
  QString Group() const;
  static void RecentChanged();

  QObject* context_;
  std::unique_ptr<BookView> book_;
  QString path_;
  std::string identifier_;
  std::string encoding_;
  std::vector<ContentsEntry> contents_;
  bool contentsReady_ = false;
  std::vector<Bookmark> bookmarks_;
  FindQuery query_;
  std::vector<FindHit> hits_;
  FindState findState_;

  BackgroundWork contentsWork_;
  BackgroundWork findWork_;
  BackgroundWork checkWork_;
  BackgroundWork writing_;
};

}  // namespace quarvel::app
