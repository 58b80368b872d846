// SPDX-License-Identifier: MIT
#pragma once
// The page of the reading window: a page of the book as the model renders
// it, laid out for reading (a book face, line spacing, margins, a measure
// that centres the text in a wide window, a page theme), with its pictures
// decoded once each within a budget, and the place kept as a position in the
// text: the first character in view stays there across a resize, a zoom and
// a change of settings. In paged mode a page turn moves by whole lines,
// none lost or shown twice.
//
// A long page shows its first part at once and the rest as the event loop
// runs, so that a page turn costs about the same whatever the page's length.

#include <QColor>
#include <QFont>
#include <QImage>
#include <QTextBrowser>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/reading/BookView.h"

namespace quarvel::app {

// What the page looks like, resolved from the reading settings, the zoom and
// the theme.
struct PageLook {
  QFont font;
  double lineSpacing = 1.4;  // times the font's line height
  int margin = 40;           // pixels, at least, on either side; and above and below
  int measure = 70;          // characters a line at most; 0 for the window's width
  QColor text, background, link;
  bool bookFonts = true;
  bool bookColors = true;
  bool paged = false;
};

// The most pixels of pictures one page decodes; a page that shows more
// leaves the rest out and says so.
inline constexpr int64_t kPagePicturePixels = 48'000'000;
// What the decoded pictures of the last pages take at most.
inline constexpr int64_t kCachedPictureBytes = 96 << 20;

class PageView : public QTextBrowser {
 public:
  explicit PageView(QWidget* parent);
  ~PageView() override;

  // The book the pictures come from (null: none).
  void SetBook(BookView* book);
  void SetLook(const PageLook& look);
  const PageLook& Look() const { return look_; }

  // Shows `page` from its start, or from `position` (a character), or at
  // the element `anchor` (an id of its XHTML).
  void Show(std::shared_ptr<const RenderedPage> page, int position = 0, const std::string& anchor = {});
  // The same page laid out again (after a change of look), at the same place.
  void Refresh();
  const std::shared_ptr<const RenderedPage>& Page() const { return page_; }
  // Adds the next part of a long page; false when all are in.
  bool AppendPart();
  void LoadWhole();
  bool Complete() const;
  // How many of the page's parts are shown.
  size_t PartsShown() const { return parts_; }

  // The first character in view, as a position in the page's text.
  int Place() const { return place_; }
  // Scrolls so that character `position` is at the top; it is the place.
  void ScrollToPosition(int position);
  // Where the element `id` begins in the text; -1 when the page has none
  // (in the parts shown so far).
  int PositionOf(const std::string& id);
  // Shows the cursor's selection and makes its start the place.
  void ShowSelection(const QTextCursor& cursor);
  // The page's text laid out, position for position (a block's end as one
  // character), as far as it is shown.
  QString Text() const;

  // A screen on, or back; in paged mode by whole lines. False at the page's
  // end (or start).
  bool ScreenDown();
  bool ScreenUp();
  bool AtEnd() const;
  // Shows the end of the page, all of it loaded; that is the place.
  void ScrollToEnd();
  bool AtStart() const;

  // How many pictures of the page were left out for the budget.
  int PicturesOverBudget() const { return static_cast<int>(overBudget_.size()); }
  // How many pictures were decoded since the view was made.
  int PicturesDecoded() const { return decoded_; }

  // Called when the place changes (scrolling, a resize, a new page).
  std::function<void()> placeChanged;
  // Called for the keys that turn pages, before the view handles them;
  // returns true when it took the key.
  std::function<bool(QKeyEvent* event)> keyFilter;

  QVariant loadResource(int type, const QUrl& name) override;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  struct CachedPicture {
    BookView::ContentId content;
    QImage image;
    int64_t pixels = 0;  // as the book has it
  };
  void ApplyLook();
  void NotifyPlace();
  void UpdateMeasure();
  // The margin at either side for a view `width` wide, and the width the
  // text is set in.
  int MarginFor(int width) const;
  int TextWidth() const;
  QString StyleSheet() const;
  void IndexAnchors(int from);
  // Scrolls to the place; with `unlessThere`, not when the line at the top
  // holds it already.
  void RestorePlace(bool unlessThere = false);
  int TopAt(int y) const;
  // The top and bottom of the line that holds document y `y`, in document
  // coordinates; nullopt where there is no text line.
  std::optional<std::pair<int, int>> LineAt(int y) const;
  int VisibleBottom() const;
  void ScheduleRest();
  int TextLeft() const;

  BookView* book_ = nullptr;
  PageLook look_;
  std::shared_ptr<const RenderedPage> page_;
  size_t parts_ = 0;
  uint64_t generation_ = 0;  // counts the pages shown; parts scheduled for another are dropped
  int place_ = 0;
  bool readerMoves_ = false;            // an action of the scroll bar is moving the view
  int keys_ = 0;                        // > 0 while a key the view handles itself moves it
  std::map<std::string, int> anchors_;  // ids -> positions, of the parts shown
  int indexedTo_ = 0;
  int64_t pagePixels_ = 0;
  std::set<BookView::ContentId> pageContents_;  // the pictures counted in pagePixels_
  std::set<BookView::ContentId> overBudget_;
  int decoded_ = 0;
  std::list<CachedPicture> pictures_;  // decoded, the most recent first
  int64_t pictureBytes_ = 0;
};

}  // namespace quarvel::app
