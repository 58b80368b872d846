// SPDX-License-Identifier: MIT
#include "app/reading/ReadingSession.h"

#include <QFileInfo>
#include <QSettings>
#include <algorithm>
#include <mutex>
#include <set>

#include "app/ExtractWindow.h"
#include "base/Exceptions.h"
#include "base/FileStream.h"
#include "base/Text.h"
#include "base/TextFold.h"
#include "book/Encoding.h"
#include "epub/Convert.h"
#include "frontend/Messages.h"
#include "reader/BookIndex.h"
#include "reader/CheckBook.h"
#include "reader/ExtractBook.h"

namespace quarvel::app {

namespace {

// Bytes of the words shown on each side of a match.
constexpr size_t kContextBytes = 48;
// How often a search says how far it has got, in pages.
constexpr size_t kProgressEvery = 8;
// Limits only the lines that list problems in a check's report; its first line still gives the
// number of all of them.
constexpr int kProblemsShown = 20;

QString FromUtf8(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// A new object for each use. QSettings objects on the same storage within one process see each
// other's changes at once, so one function may hold its own while another it calls opens a second.
QSettings Memory() {
  return QSettings(QString::fromLatin1(ReadingSession::kSettingsOrganization),
                   QString::fromLatin1(ReadingSession::kSettingsApplication));
}

// A settings key for a text of any bytes.
QString KeyFor(const QString& text) { return QString::fromLatin1(text.toUtf8().toHex()); }

// The sessions alive in this process, so that a change to the recent books can be told to all of
// them. The constructor and the destructor keep it up to date; it has no lock of its own.
std::vector<ReadingSession*>& Sessions() {
  static std::vector<ReadingSession*> sessions;
  return sessions;
}

// Bytes after the first of a UTF-8 character have the form 10xxxxxx. For é, the bytes C3 A9, it is
// false for C3 and true for A9, so a cut is moved off A9 and the character stays whole.
bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The words of `text` before byte `at`, about kContextBytes of them, from
// the start of a word.
std::string WordsBefore(const std::string& text, size_t at) {
  // For a match at byte 100 the words start from 52; for one at 30 they go back to the start of
  // the text, where nothing is cut and no blank is looked for.
  size_t from = at > kContextBytes ? at - kContextBytes : 0;
  while (from > 0 && from < at && IsContinuation(text[from])) ++from;
  if (from > 0) {
    const size_t blank = text.find(' ', from);
    // Leaves out the word the cut went through. If there is no blank before the match, the part of
    // the word is kept, as it says more than nothing.
    if (blank != std::string::npos && blank < at) from = blank + 1;
  }
  return text.substr(from, at - from);
}

// The words of `text` from byte `at` on, about kContextBytes of them, to the
// end of a word.
std::string WordsAfter(const std::string& text, size_t at) {
  // Here the cut moves back to the start of a character, so the piece does not grow beyond
  // kContextBytes.
  size_t to = std::min(text.size(), at + kContextBytes);
  while (to < text.size() && to > at && IsContinuation(text[to])) --to;
  if (to < text.size()) {
    const size_t blank = text.rfind(' ', to);
    // A blank exactly at `at` does not count: ending there would leave nothing of what follows the
    // match. The cut then stays where it was, even inside a word.
    if (blank != std::string::npos && blank > at) to = blank;
  }
  return text.substr(at, to - at);
}

}  // namespace

ReadingSession::ReadingSession(QObject* context)
    : context_(context), contentsWork_(context), findWork_(context), checkWork_(context), writing_(context) {
  Sessions().push_back(this);
}

ReadingSession::~ReadingSession() {
  // Off the list first, so that RecentChanged no longer reaches this session. The work is stopped
  // here, before the fields go, because the functions it posts write to them.
  std::erase(Sessions(), this);
  contentsWork_.Stop();
  findWork_.Stop();
  checkWork_.Stop();
  writing_.Stop();
}

// --- Opening -------------------------------------------------------------------------------

std::optional<QString> ReadingSession::Problem(const QString& given) {
  const std::string bytes = PathBytes(QFileInfo(given).absoluteFilePath());
  const auto problem = [&](const std::string& why) {
    return std::optional<QString>(FromUtf8(frontend::Shown(bytes) + ": " + why));
  };
  ProbeResult probe = ProbeBook(bytes);
  if (!probe.book) return problem(frontend::ProbeText(probe.failure));
  try {
    BookView view(probe.book->SharedFile(), "");
  } catch (const EQuarvelError& e) {
    return problem(frontend::ErrorText(e));
  }
  return std::nullopt;
}

// Opens the book and gives nullopt, or the reason why not. All that can refuse the book comes
// before the first field is changed, so after a refusal the session still has the book it had.
std::optional<QString> ReadingSession::Open(const QString& given) {
  const QString path = QFileInfo(given).absoluteFilePath();
  const std::string bytes = PathBytes(path);
  const auto refuse = [&](const std::string& why) {
    return std::optional<QString>(FromUtf8(frontend::Shown(bytes)) + QStringLiteral(": ") + FromUtf8(why));
  };
  ProbeResult probe = ProbeBook(bytes);
  if (!probe.book) return refuse(frontend::ProbeText(probe.failure));

  // The identifier: an ISBN costs nothing; a made one is remembered for the
  // file as it was (path, size, time), so opening it again costs nothing.
  const std::shared_ptr<const FileStream> file = probe.book->SharedFile();
  QSettings memory = Memory();
  const QString fileKey = QStringLiteral("identifiers/") + KeyFor(path);
  const QString stamp = QStringLiteral("%1 %2").arg(file->Size()).arg(file->ModifiedTime());
  std::string id;
  // The value is size, time and identifier with blanks between them. "52340 17 abc" fits a file
  // with the stamp "52340 17" and gives abc; if the size or the time has changed, or there are not
  // three parts, the identifier is worked out anew.
  if (const QStringList stored = memory.value(fileKey).toString().split(u' ');
      stored.size() == 3 && stored[0] + u' ' + stored[1] == stamp)
    id = stored[2].toStdString();

  std::unique_ptr<BookView> book;
  try {
    // The encoding is kept under the identifier, not the path, so it can be looked up here only
    // when the identifier was remembered too. Otherwise the empty text stands, as in the second
    // attempt below.
    std::string encoding;
    if (!id.empty())
      encoding = memory.value(QStringLiteral("books/%1/encoding").arg(KeyFor(FromUtf8(id)))).toString().toStdString();
    try {
      book = std::make_unique<BookView>(file, encoding);
    } catch (const EQuarvelError& e) {
      // An encoding this system no longer reads: the pages' own.
      if (e.Cause() != ErrorCause::UnknownEncoding) throw;
      book = std::make_unique<BookView>(file, "");
    }
    if (id.empty())
      if (auto quick = book->QuickIdentifier()) id = *quick;
  } catch (const EQuarvelError& e) {
    return refuse(frontend::ErrorText(e));
  }

  // The work for the former book is called off before its fields are replaced, as its results
  // would go into the same ones.
  contentsWork_.Cancel();
  CancelFind();
  book_ = std::move(book);
  path_ = path;
  identifier_ = id;
  // Read back from the book and not taken from the settings, since the book may have been opened
  // without the remembered encoding.
  encoding_ = book_->Encoding();
  contents_.clear();
  contentsReady_ = false;
  bookmarks_.clear();
  query_ = {};
  hits_.clear();
  findState_ = {};
  // Needs book_ and identifier_ as set above: it reads the group of the one and drops bookmarks
  // whose page the other does not have.
  LoadMemory();
  StartContents();

  QStringList recent = memory.value(QStringLiteral("recent")).toStringList();
  // Taken out before it goes to the front, so a book opened again moves up and is not listed
  // twice. The oldest fall off the end.
  recent.removeAll(path);
  recent.prepend(path);
  while (recent.size() > kRecentBooks) recent.removeLast();
  memory.setValue(QStringLiteral("recent"), recent);
  RecentChanged();
  return std::nullopt;
}

// Changes how the open book is read. The labels of the contents depend on it, so they are made
// again, and a running search is called off because its view still reads with the former encoding.
void ReadingSession::SetEncoding(const std::string& encoding) {
  if (!book_) return;
  book_->SetEncoding(encoding);
  encoding_ = book_->Encoding();
  contents_.clear();
  contentsReady_ = false;
  CancelFind();
  StartContents();
  // Without an identifier there is no group to write to yet; Remember writes the encoding later.
  if (!identifier_.empty()) Memory().setValue(Group() + QStringLiteral("/encoding"), FromUtf8(encoding_));
}

// The contents, and the identifier when it has to be made from the whole
// book, come from a second view of the same open file, so the first page
// shows without waiting for them.
void ReadingSession::StartContents() {
  const bool needId = identifier_.empty();
  // The file, the encoding and needId are handed over as copies, so the work does not read fields
  // that the session may change meanwhile. Only the functions it posts touch the session.
  contentsWork_.Start([this, needId, file = book_->File(), encoding = encoding_](const std::atomic<bool>& cancelled,
                                                                                 const BackgroundWork::Post& post) {
    std::vector<ContentsEntry> contents;
    std::string id;
    try {
      BookView view(file, encoding);
      contents = view.Contents(&cancelled);
      if (needId && !cancelled) id = view.Identifier();
    } catch (const EQuarvelError&) {
      // A book read once already reads again; what fails now (a file
      // changed meanwhile) leaves the contents empty.
    } catch (const std::bad_alloc&) {
    }
    post([this, contents = std::move(contents)] {
      contents_ = contents;
      // Set after a failure too, with the contents left empty, so whoever waits for them is told
      // that the wait is over.
      contentsReady_ = true;
      if (events.contentsReady) events.contentsReady();
    });
    if (!id.empty()) post([this, id] { IdentifierMade(id, true); });
  });
}

// Takes the identifier once it is made; the first one stays, and later calls do nothing. With
// `announce` false the caller gets no event.
void ReadingSession::IdentifierMade(const std::string& id, bool announce) {
  if (!identifier_.empty() || !book_) return;
  identifier_ = id;
  const std::shared_ptr<const FileStream> file = book_->File();
  Memory().setValue(QStringLiteral("identifiers/") + KeyFor(path_),
                    QStringLiteral("%1 %2 %3").arg(file->Size()).arg(file->ModifiedTime()).arg(FromUtf8(id)));
  // Bookmarks made before it was known are kept with those remembered.
  std::vector<Bookmark> added = std::move(bookmarks_);
  LoadMemory();
  for (const Bookmark& b : added) AddBookmark(b);
  if (announce && events.identifierKnown) events.identifierKnown();
}

// --- Memory -----------------------------------------------------------------------------------

QString ReadingSession::Group() const { return QStringLiteral("books/") + KeyFor(FromUtf8(identifier_)); }

void ReadingSession::LoadMemory() {
  bookmarks_.clear();
  if (identifier_.empty()) return;
  QSettings memory = Memory();
  memory.beginGroup(Group());
  const int count = memory.beginReadArray(QStringLiteral("bookmarks"));
  // A missing array has a count of 0, so a book never marked gives an empty list. The limit is
  // checked here as well, as the settings may hold more.
  for (int i = 0; i < count && bookmarks_.size() < kMostBookmarks; ++i) {
    memory.setArrayIndex(i);
    Bookmark b;
    b.place.entry = memory.value(QStringLiteral("entry")).toInt();
    b.place.position = std::max(0, memory.value(QStringLiteral("position")).toInt());
    b.name = memory.value(QStringLiteral("name")).toString();
    // A bookmark of a page the book no longer has is dropped.
    if (book_->IndexOf(b.place.entry)) bookmarks_.push_back(b);
  }
  memory.endArray();
}

std::optional<ReadingPlace> ReadingSession::RememberedPlace() const {
  if (identifier_.empty()) return std::nullopt;
  QSettings memory = Memory();
  memory.beginGroup(Group());
  // Asked for by name, since a missing value would read as 0 and could not be told from entry 0.
  if (!memory.contains(QStringLiteral("entry"))) return std::nullopt;
  ReadingPlace place;
  place.entry = memory.value(QStringLiteral("entry")).toInt();
  place.position = std::max(0, memory.value(QStringLiteral("position")).toInt());
  if (!book_ || !book_->IndexOf(place.entry)) return std::nullopt;
  return place;
}

// 0 stands for no zoom remembered, also while the identifier is not yet known.
int ReadingSession::RememberedZoom() const {
  if (identifier_.empty()) return 0;
  return Memory().value(Group() + QStringLiteral("/zoom"), 0).toInt();
}

std::string ReadingSession::RememberedEncoding() const {
  if (identifier_.empty()) return encoding_;
  return Memory().value(Group() + QStringLiteral("/encoding"), FromUtf8(encoding_)).toString().toStdString();
}

// Keeps the place, the zoom and the encoding under the book's identifier. If there is none yet,
// the caller waits here while it is made.
void ReadingSession::Remember(const ReadingPlace& place, int zoom) {
  if (!book_) return;
  if (identifier_.empty()) {
    // Still being made in the background: made here instead, so the place
    // is not lost.
    contentsWork_.Cancel();
    IdentifierMade(book_->Identifier(), false);
    // The cancelled work was to bring the contents as well, so it starts again, this time without
    // the identifier, which is known by now.
    if (!contentsReady_) StartContents();
  }
  QSettings memory = Memory();
  memory.beginGroup(Group());
  memory.setValue(QStringLiteral("entry"), place.entry);
  memory.setValue(QStringLiteral("position"), place.position);
  memory.setValue(QStringLiteral("zoom"), zoom);
  memory.setValue(QStringLiteral("encoding"), FromUtf8(encoding_));
}

void ReadingSession::SaveBookmarks() const {
  if (identifier_.empty()) return;
  QSettings memory = Memory();
  memory.beginGroup(Group());
  // The old array goes first. Going from five bookmarks to three, the last two would otherwise
  // stay in the settings beyond the new count.
  memory.remove(QStringLiteral("bookmarks"));
  memory.beginWriteArray(QStringLiteral("bookmarks"), static_cast<int>(bookmarks_.size()));
  for (size_t i = 0; i < bookmarks_.size(); ++i) {
    memory.setArrayIndex(static_cast<int>(i));
    memory.setValue(QStringLiteral("entry"), bookmarks_[i].place.entry);
    memory.setValue(QStringLiteral("position"), bookmarks_[i].place.position);
    memory.setValue(QStringLiteral("name"), bookmarks_[i].name);
  }
  memory.endArray();
}

// Puts the bookmark in its place by page in reading order, then by position, and gives its index.
// Nullopt means no book, a full list, or a page the book does not have. With bookmarks at (0,
// 100), (2, 5) and (2, 40), a second one at (2, 5) goes after its equal and gets index 2.
std::optional<size_t> ReadingSession::AddBookmark(const Bookmark& bookmark) {
  if (!book_ || bookmarks_.size() >= kMostBookmarks || !book_->IndexOf(bookmark.place.entry)) return std::nullopt;
  const auto order = [this](const Bookmark& b) {
    return std::make_pair(book_->IndexOf(b.place.entry).value_or(0), b.place.position);
  };
  const auto at = std::upper_bound(bookmarks_.begin(), bookmarks_.end(), bookmark,
                                   [&](const Bookmark& a, const Bookmark& b) { return order(a) < order(b); });
  const size_t index = static_cast<size_t>(at - bookmarks_.begin());
  bookmarks_.insert(at, bookmark);
  SaveBookmarks();
  return index;
}

void ReadingSession::RenameBookmark(size_t index, const QString& name) {
  if (index >= bookmarks_.size()) return;
  bookmarks_[index].name = name;
  SaveBookmarks();
}

void ReadingSession::RemoveBookmark(size_t index) {
  if (index >= bookmarks_.size()) return;
  bookmarks_.erase(bookmarks_.begin() + static_cast<std::ptrdiff_t>(index));
  SaveBookmarks();
}

QStringList ReadingSession::RecentBooks() { return Memory().value(QStringLiteral("recent")).toStringList(); }

void ReadingSession::ForgetRecent(const QString& path) {
  QSettings memory = Memory();
  QStringList recent = memory.value(QStringLiteral("recent")).toStringList();
  // A path that was not on the list changes nothing, so nothing is written and no window is told.
  if (recent.removeAll(path) == 0) return;
  memory.setValue(QStringLiteral("recent"), recent);
  RecentChanged();
}

void ReadingSession::RecentChanged() {
  // This session is told as well. A handler must not open or close a session here, as that would
  // change the list being walked.
  for (ReadingSession* s : Sessions())
    if (s->events.recentChanged) s->events.recentChanged();
}

// --- Find ---------------------------------------------------------------------------------------

void ReadingSession::CancelFind() {
  findWork_.Cancel();
  // Sends no event, so a caller that shows the state has to refresh it. The page count keeps a
  // session that has never searched in its first state, which Find in the window takes as a sign
  // to start.
  if (!findState_.done && findState_.chapters > 0) findState_.done = true;
}

// Searches the whole book in the background, from page `from` on and round to the one before it.
// The former hits go at once, even when the query turns out to be empty; that case is done
// immediately.
void ReadingSession::Find(const FindQuery& query, size_t from) {
  if (!book_) return;
  query_ = query;
  hits_.clear();
  const size_t chapters = book_->ReadingOrder().size();
  findState_ = {0, chapters, 0, false, false};
  const TextFinder finder(query.text.toStdString(), FoldOptions{!query.exactCase, !query.exactAccents},
                          query.wholeWords);
  if (finder.Empty()) {
    findState_.done = true;
    if (events.findProgress) events.findProgress(findState_);
    return;
  }
  findWork_.Start([this, finder, from, chapters, file = book_->File(), encoding = encoding_](
                      const std::atomic<bool>& cancelled, const BackgroundWork::Post& post) {
    FindState state{0, chapters, 0, false, false};
    try {
      BookView view(file, encoding);
      const std::vector<int32_t>& order = view.ReadingOrder();
      std::set<BookView::ContentId> read;
      for (size_t step = 0; step < order.size() && !cancelled && !state.capped; ++step) {
        // With 10 pages and `from` 7 the order is 7, 8, 9, 0 and so on to 6, so the hits nearest
        // to the reader come first.
        const size_t chapter = (from + step) % order.size();
        const int32_t entry = order[chapter];
        // Counted before the page is read, so the state posted with its hits already includes it,
        // and StepToMatch may then look at that page.
        state.chaptersDone = step + 1;
        // A page whose bytes another shares is the same text: it is read,
        // and its matches listed, once.
        if (read.insert(view.Content(entry)).second) {
          const std::string text = view.Words(entry);
          std::vector<FindHit> hits;
          size_t ordinal = 0;
          finder.ForEach(text, [&](const TextMatch& m) {
            // Asked when one more match turns up, so `capped` means that there really are more
            // than the limit; a book with exactly that many is not capped.
            if (state.hits + hits.size() >= kMostFindHits) {
              state.capped = true;
              return false;
            }
            // The ordinal starts at 0 on each page and is how the window finds the match again in
            // the page as laid out.
            hits.push_back({chapter, entry, ordinal++, WordsBefore(text, m.begin),
                            text.substr(m.begin, m.end - m.begin), WordsAfter(text, m.end), ""});
            return !cancelled;
          });
          state.hits += hits.size();
          if (!hits.empty()) {
            const std::string label = view.Book().ChapterLabel(chapter);
            for (FindHit& h : hits) h.chapterLabel = label;
          }
          if (!hits.empty())
            post([this, hits = std::move(hits), state] {
              // Hits and state are in place before the event, because the handler counts the
              // numbers of the new hits back from the end of the list.
              hits_.insert(hits_.end(), hits.begin(), hits.end());
              findState_ = state;
              if (events.found) events.found(hits);
            });
        }
        // With one report in eight pages these come after the 1st, the 9th, the 17th and so on.
        if (step % kProgressEvery == 0)
          post([this, state] {
            findState_ = state;
            if (events.findProgress) events.findProgress(state);
          });
      }
    } catch (const EQuarvelError&) {
      // What cannot be read is not searched; what was found stays.
    } catch (const std::bad_alloc&) {
    }
    // Reached after a failure as well, so the search does not stay running for ever in the eyes of
    // the window. The page count then tells how far it came.
    state.done = true;
    post([this, state] {
      findState_ = state;
      if (events.findProgress) events.findProgress(state);
    });
  });
  if (events.findProgress) events.findProgress(findState_);
}

// --- The book as a whole ----------------------------------------------------------------------

void ReadingSession::Check(std::function<void(const QString& report)> done) {
  if (!book_) return;
  checkWork_.Start(
      [path = PathBytes(path_), done = std::move(done)](const std::atomic<bool>&, const BackgroundWork::Post& post) {
        // Works from the path and uses nothing of the session, so the file is looked at afresh,
        // apart from the view that is being read.
        const BookCheck check = CheckBook(path, nullptr, {});
        QString text;
        if (check.failure) {
          text = FromUtf8(frontend::ProbeText(*check.failure));
        } else if (check.Sound()) {
          text = QStringLiteral("the book is sound");
        } else {
          text = QStringLiteral("%1 problem(s)").arg(check.problems.size());
          int shown = 0;
          for (const BookProblem& p : check.problems) {
            // With 25 problems the heading says 25, and 20 lines follow.
            if (++shown > kProblemsShown) break;
            const std::string where = p.entry > 0 ? frontend::EntryLabel(p.entry, p.name) + ": " : std::string();
            text += QStringLiteral("\n  ") + FromUtf8(where + frontend::Shown(p.text));
          }
        }
        post([done, text] { done(text); });
      });
}

void ReadingSession::Extract(const QString& directory, std::function<void(const QString& outcome, bool ok)> done) {
  // Extract and SaveAsEpub share writing_, apart from the work for the contents, the search and
  // the check. Without a book neither calls `done`.
  if (!book_) return;
  // Names of the book are shown as the window reads its pages.
  writing_.Start([index = book_->Container().Index(), dir = PathBytes(directory), shownDir = directory,
                  encoding = encoding_.empty() ? std::string(book::kDefaultEncoding) : encoding_,
                  done = std::move(done)](const std::atomic<bool>&, const BackgroundWork::Post& post) {
    QString outcome;
    bool ok = false;
    try {
      ExtractOptions options;
      options.OutputDir = dir;
      options.OutputDirMayBeLink = true;
      ExtractObserver observer;
      const ExtractResult result = ExtractBook(index, options, observer);
      book::Decoder names(encoding);
      // The folder is filled in last, so a "%1" in its name is not taken for a marker by the calls
      // before it.
      outcome = QStringLiteral("%1 file(s), %2 bytes, written into %3")
                    .arg(result.files.size())
                    .arg(result.bytes)
                    .arg(shownDir);
      if (!result.unwritten.empty()) {
        outcome += QStringLiteral("; left out, as their names cannot be file names there:");
        for (const UnwrittenEntry& e : result.unwritten)
          outcome += QStringLiteral("\n  ") + FromUtf8(EscapeControls(names.Decode(e.name)));
      }
      // Entries left out do not count as a failure: `ok` says only that the extraction ran to its
      // end, and the text names what is missing.
      ok = true;
    } catch (const EQuarvelError& e) {
      outcome = QStringLiteral("Cannot extract into \"%1\": %2").arg(shownDir, FromUtf8(frontend::ErrorText(e)));
    } catch (const std::bad_alloc&) {
      outcome = QStringLiteral("Cannot extract into \"%1\": out of memory").arg(shownDir);
    }
    post([done, outcome, ok] { done(outcome, ok); });
  });
}

void ReadingSession::SaveAsEpub(const QString& output, std::function<void(const EpubOutcome& outcome)> done) {
  if (!book_) return;
  writing_.Start([file = book_->File(), path = PathBytes(output), encoding = encoding_, done = std::move(done)](
                     const std::atomic<bool>&, const BackgroundWork::Post& post) {
    EpubOutcome outcome;
    std::mutex mutex;
    epub::ConvertOptions options;
    options.encoding = encoding;
    // The file dialog asked before an existing file is replaced.
    options.force = true;
    options.onWarning = [&](const std::string& warning) {
      // The lock lets warnings come from more than one thread of the conversion without harming
      // the list.
      const std::lock_guard<std::mutex> lock(mutex);
      outcome.warnings.push_back(warning);
    };
    try {
      epub::ConvertBook(file, path, options);
    } catch (const EQuarvelError& e) {
      // `error` is set only on failure, and the warnings gathered up to then stay in the outcome
      // beside it.
      outcome.error = FromUtf8(frontend::ErrorText(e));
    } catch (const std::bad_alloc&) {
      outcome.error = QStringLiteral("out of memory");
    }
    post([done, outcome] { done(outcome); });
  });
}

}  // namespace quarvel::app
