// SPDX-License-Identifier: MIT
#include "app/reading/PageView.h"

#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QBuffer>
#include <QImageReader>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextFrame>
#include <QTextLayout>
#include <QTimer>
#include <algorithm>

#include "app/Application.h"
#include "book/Pictures.h"
#include "book/Styles.h"

namespace quarvel::app {

namespace {

// Prose as books have it, capitals and stops among the words, to measure a
// line by.
constexpr char kMeasureSample[] =
    "A famished Fox saw some clusters of ripe black grapes hanging from a trellised vine. She tried all her "
    "tricks to get at them, but wearied herself in vain, for she could not reach them.";

QString FromUtf8(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

QString Hex(const QColor& c) { return c.name(QColor::HexRgb).mid(1); }

}  // namespace

PageView::PageView(QWidget* parent) : QTextBrowser(parent) {
  setOpenLinks(false);
  setOpenExternalLinks(false);
  setAccessibleName(QStringLiteral("Page"));
  setObjectName(QStringLiteral("PageView"));
  setFrameShape(QFrame::NoFrame);
  // Nothing of the page is ever looked up as a file: search paths stay empty.
  setSearchPaths({});
  document()->setUndoRedoEnabled(false);
  // The document grows or shrinks as it is laid out again, and Qt keeps the
  // bar's pixels: the view goes back to the place once it has.
  connect(verticalScrollBar(), &QScrollBar::rangeChanged, this,
          [this] { QTimer::singleShot(0, this, [this] { RestorePlace(true); }); });
  // Only what the reader does moves the place: the bar's actions (a wheel,
  // a drag, the arrows) and the keys, never a layout that moves the pixels.
  connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, [this](int action) {
    if (action == QAbstractSlider::SliderNoAction) return;
    readerMoves_ = true;
    QTimer::singleShot(0, this, [this] { readerMoves_ = false; });
  });
  // The view has moved by the action (Qt's own handler, connected first,
  // has scrolled): what moves it next is not the reader's unless said so.
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { readerMoves_ = false; });
}

PageView::~PageView() = default;

void PageView::SetBook(BookView* book) {
  // The page shown was another book's: its pictures' numbers are not this one's.
  book_ = book;
  page_.reset();
  ++generation_;
  parts_ = 0;
  clear();
  pictures_.clear();
  pictureBytes_ = 0;
}

// --- Look ------------------------------------------------------------------------------------

void PageView::SetLook(const PageLook& look) {
  look_ = look;
  ApplyLook();
  Refresh();
}

void PageView::ApplyLook() {
  setFont(look_.font);
  document()->setDefaultFont(look_.font);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Base, look_.background);
  palette.setColor(QPalette::Window, look_.background);
  palette.setColor(QPalette::Text, look_.text);
  palette.setColor(QPalette::Link, look_.link);
  palette.setColor(QPalette::LinkVisited, look_.link);
  setPalette(palette);
  viewport()->setPalette(palette);
}

QString PageView::StyleSheet() const {
  QString css = page_ ? FromUtf8(page_->css) : QString();
  // A page break of the book shows as a rule; lines are spaced for reading.
  const int spacing = static_cast<int>(look_.lineSpacing * 100 + 0.5);
  css += QStringLiteral(
             "\nhr.pagebreak { margin: 1em 0; }\n"
             "p, div, li, dd, dt, blockquote, td, th, pre, h1, h2, h3, h4, h5, h6, address, center "
             "{ line-height: %1%; }\n")
             .arg(spacing);
  // Links in the theme's colour: the document would take the desktop's,
  // which a dark page does not read.
  css += QStringLiteral("a[href] { color: #%1; }\n").arg(Hex(look_.link));
  if (!page_) return css;
  // The book's colours, where they are kept, changed as far as the page's
  // background needs to read them; else the theme's text colour.
  const std::string background = Hex(look_.background).toStdString();
  for (const auto& [name, color] : page_->colorClasses) {
    const QString shown = look_.bookColors ? FromUtf8(book::ReadableColorOn(color, background)) : Hex(look_.text);
    css += QStringLiteral(".%1 { color: #%2; }\n").arg(FromUtf8(name), shown);
  }
  if (!look_.bookFonts)
    for (const std::string& name : page_->faceClasses)
      css += QStringLiteral(".%1 { font-family: \"%2\"; }\n").arg(FromUtf8(name), look_.font.family());
  return css;
}

int PageView::TextLeft() const { return static_cast<int>(document()->rootFrame()->frameFormat().leftMargin()); }

int PageView::MarginFor(int width) const {
  // A narrow window keeps room for the text: the margin gives way first.
  return std::min(look_.margin, width / 12);
}

int PageView::TextWidth() const {
  const int width = viewport()->width();
  int text = std::max(1, width - 2 * MarginFor(width));
  if (look_.measure > 0) {
    // Measured as the page lays it out, on the view's own device.
    const QFontMetricsF metrics(look_.font, viewport());
    const QString sample = QString::fromLatin1(kMeasureSample);
    const double perChar = metrics.horizontalAdvance(sample) / sample.size();
    text = std::min(text, static_cast<int>(look_.measure * perChar));
  }
  return text;
}

void PageView::UpdateMeasure() {
  const int width = viewport()->width();
  const int margin = MarginFor(width);
  const int text = TextWidth();
  // The frame's side margins stand for the document's margin there.
  const int side = std::max(margin, (width - text) / 2);
  document()->setDocumentMargin(margin);
  QTextFrameFormat format = document()->rootFrame()->frameFormat();
  if (format.leftMargin() == side && format.rightMargin() == side) return;
  format.setLeftMargin(side);
  format.setRightMargin(side);
  document()->rootFrame()->setFrameFormat(format);
}

// --- The page --------------------------------------------------------------------------------

void PageView::Show(std::shared_ptr<const RenderedPage> page, int position, const std::string& anchor) {
  page_ = std::move(page);
  ++generation_;
  anchors_.clear();
  indexedTo_ = 0;
  pagePixels_ = 0;
  pageContents_.clear();
  overBudget_.clear();
  document()->setDefaultStyleSheet(StyleSheet());
  setHtml(QStringLiteral("<html><body>") + FromUtf8(page_->parts.front()) + QStringLiteral("</body></html>"));
  parts_ = 1;
  UpdateMeasure();
  IndexAnchors(0);
  if (!anchor.empty()) {
    const auto it = page_->idPart.find(anchor);
    if (it != page_->idPart.end())
      while (parts_ <= it->second && AppendPart()) {
      }
    const int at = PositionOf(anchor);
    position = at >= 0 ? at : 0;
  } else {
    while (position > 0 && document()->characterCount() <= position && AppendPart()) {
    }
  }
  place_ = std::clamp(position, 0, std::max(0, document()->characterCount() - 1));
  RestorePlace();
  ScheduleRest();
  NotifyPlace();
}

void PageView::Refresh() {
  if (!page_) return;
  const size_t parts = parts_;
  Show(page_, place_);
  while (parts_ < parts && AppendPart()) {
  }
}

bool PageView::Complete() const { return !page_ || parts_ >= page_->parts.size(); }

bool PageView::AppendPart() {
  if (Complete()) return false;
  const int from = document()->characterCount() - 1;
  QTextCursor end(document());
  end.movePosition(QTextCursor::End);
  end.insertFragment(QTextDocumentFragment::fromHtml(FromUtf8(page_->parts[parts_]), document()));
  ++parts_;
  IndexAnchors(from);
  return true;
}

void PageView::LoadWhole() {
  while (AppendPart()) {
  }
}

void PageView::ScheduleRest() {
  if (Complete()) return;
  QTimer::singleShot(0, this, [this, generation = generation_] {
    if (generation != generation_) return;
    Guarded([this] { AppendPart(); });
    ScheduleRest();
  });
}

void PageView::IndexAnchors(int from) {
  for (QTextBlock b = document()->findBlock(from); b.isValid(); b = b.next())
    for (auto it = b.begin(); !it.atEnd(); ++it)
      for (const QString& name : it.fragment().charFormat().anchorNames())
        anchors_.emplace(name.toStdString(), it.fragment().position());
  indexedTo_ = document()->characterCount();
}

int PageView::PositionOf(const std::string& id) {
  const auto it = anchors_.find(id);
  return it == anchors_.end() ? -1 : it->second;
}

QString PageView::Text() const { return document()->toRawText(); }

// --- The place -------------------------------------------------------------------------------

int PageView::TopAt(int y) const {
  // Asked within the text: Qt's answer for a point in the margin above it
  // may be the end of the page, depending on what it has laid out.
  const int textTop = static_cast<int>(document()->rootFrame()->frameFormat().topMargin());
  const int position =
      document()->documentLayout()->hitTest(QPointF(TextLeft() + 1, std::max(y, textTop) + 1), Qt::FuzzyHit);
  return std::max(0, position);
}

void PageView::RestorePlace(bool unlessThere) {
  if (!page_) return;
  // Where the reader scrolled to stays as it is.
  if (unlessThere && TopAt(verticalScrollBar()->value()) == place_) return;
  QTextCursor cursor(document());
  cursor.setPosition(std::clamp(place_, 0, std::max(0, document()->characterCount() - 1)));
  QScrollBar* bar = verticalScrollBar();
  if (place_ <= 0)
    bar->setValue(0);
  else
    bar->setValue(bar->value() + cursorRect(cursor).top());
}

void PageView::ScrollToPosition(int position) {
  place_ = std::clamp(position, 0, std::max(0, document()->characterCount() - 1));
  RestorePlace();
  NotifyPlace();
}

void PageView::ShowSelection(const QTextCursor& cursor) {
  setTextCursor(cursor);
  ensureCursorVisible();
  place_ = TopAt(verticalScrollBar()->value());
  NotifyPlace();
}

void PageView::scrollContentsBy(int dx, int dy) {
  QTextBrowser::scrollContentsBy(dx, dy);
  if ((!readerMoves_ && keys_ == 0) || dy == 0 || !page_) return;
  // The reader moved the page.
  place_ = TopAt(verticalScrollBar()->value());
  NotifyPlace();
}

void PageView::resizeEvent(QResizeEvent* event) {
  QTextBrowser::resizeEvent(event);
  UpdateMeasure();
  RestorePlace();
}

// --- Moving by screens ---------------------------------------------------------------------------

std::optional<std::pair<int, int>> PageView::LineAt(int y) const {
  QAbstractTextDocumentLayout* layout = document()->documentLayout();
  const int position = layout->hitTest(QPointF(TextLeft() + 1, y), Qt::FuzzyHit);
  if (position < 0) return std::nullopt;
  const QTextBlock block = document()->findBlock(position);
  if (!block.isValid() || !block.layout()) return std::nullopt;
  const QTextLine line = block.layout()->lineForTextPosition(position - block.position());
  if (!line.isValid()) return std::nullopt;
  const int top = static_cast<int>(layout->blockBoundingRect(block).top() + line.y());
  const int bottom = static_cast<int>(top + line.height() + 0.999);
  if (y < top || y >= bottom) return std::nullopt;
  return std::make_pair(top, bottom);
}

int PageView::VisibleBottom() const {
  const int top = verticalScrollBar()->value();
  const int bottom = top + viewport()->height();
  const auto line = LineAt(bottom - 1);
  // A line cut by the bottom is not shown: the next screen begins with it.
  if (line && line->second > bottom && line->first > top) return line->first;
  return bottom;
}

void PageView::ScrollToEnd() {
  LoadWhole();
  QScrollBar* bar = verticalScrollBar();
  bar->setValue(bar->maximum());
  place_ = TopAt(bar->value());
  NotifyPlace();
}

bool PageView::AtEnd() const { return verticalScrollBar()->value() >= verticalScrollBar()->maximum(); }
bool PageView::AtStart() const { return verticalScrollBar()->value() <= verticalScrollBar()->minimum(); }

bool PageView::ScreenDown() {
  QScrollBar* bar = verticalScrollBar();
  while (AtEnd() && AppendPart()) {
  }
  if (AtEnd()) return false;
  if (look_.paged) {
    const int top = bar->value();
    const int next = VisibleBottom();
    bar->setValue(next > top ? next : top + viewport()->height());
  } else {
    bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
  }
  place_ = TopAt(bar->value());
  NotifyPlace();
  return true;
}

bool PageView::ScreenUp() {
  QScrollBar* bar = verticalScrollBar();
  if (AtStart()) return false;
  if (look_.paged) {
    // The screen before ends with the line above this one, whole.
    const int top = bar->value();
    int target = std::max(0, top - viewport()->height());
    if (const auto line = LineAt(target); line && line->first < target) target = line->second;
    bar->setValue(target < top ? target : std::max(0, top - viewport()->height()));
  } else {
    bar->triggerAction(QAbstractSlider::SliderPageStepSub);
  }
  place_ = TopAt(bar->value());
  NotifyPlace();
  return true;
}

void PageView::paintEvent(QPaintEvent* event) {
  QTextBrowser::paintEvent(event);
  if (!look_.paged || !page_) return;
  // The line the bottom cuts is shown whole on the next screen, not twice.
  const int visible = VisibleBottom() - verticalScrollBar()->value();
  if (visible >= viewport()->height()) return;
  QPainter painter(viewport());
  painter.fillRect(QRect(0, visible, viewport()->width(), viewport()->height() - visible), look_.background);
}

// The reader of a screen reader is where the view is: the caret moves with it.
void PageView::NotifyPlace() {
  if (placeChanged) placeChanged();
  if (!QAccessible::isActive()) return;
  const QTextCursor c = textCursor();
  QAccessibleTextCursorEvent event(this, c.hasSelection() ? c.selectionStart() : place_);
  QAccessible::updateAccessibility(&event);
}

void PageView::keyPressEvent(QKeyEvent* event) {
  if (keyFilter && keyFilter(event)) return;
  ++keys_;
  QTextBrowser::keyPressEvent(event);
  --keys_;
}

// --- Pictures --------------------------------------------------------------------------------------

QVariant PageView::loadResource(int type, const QUrl& name) {
  if (type != QTextDocument::ImageResource || name.scheme() != QLatin1String(kImageScheme) || !book_) return {};
  bool ok = false;
  const int32_t entry = name.path().toInt(&ok);
  if (!ok) return {};
  // One picture that many entries of the book name is decoded once, and
  // counts once in what the page shows.
  const BookView::ContentId content = book_->Content(entry);
  const auto budget = [this, &content](int64_t pixels) {
    if (pageContents_.count(content)) return true;
    if (pagePixels_ + pixels > kPagePicturePixels) {
      overBudget_.insert(content);
      return false;
    }
    pagePixels_ += pixels;
    pageContents_.insert(content);
    return true;
  };
  for (auto it = pictures_.begin(); it != pictures_.end(); ++it) {
    if (it->content != content) continue;
    pictures_.splice(pictures_.begin(), pictures_, it);
    if (!budget(pictures_.front().pixels)) return {};
    return pictures_.front().image;
  }
  const std::shared_ptr<const ShownPicture> picture = book_->Image(entry);
  if (!picture) return {};
  QByteArray bytes = QByteArray::fromRawData(picture->bytes.data(), static_cast<qsizetype>(picture->bytes.size()));
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  const QSize size = reader.size();
  const int64_t pixels = static_cast<int64_t>(size.width()) * size.height();
  if (size.isEmpty() || pixels > book::kMaxPicturePixels || !budget(pixels)) return {};
  // A picture wider than the text is shown as wide as the text.
  const int widest = std::max(1, static_cast<int>(TextWidth() * devicePixelRatioF()));
  if (size.width() > widest) reader.setScaledSize(size.scaled(widest, size.height(), Qt::KeepAspectRatio));
  QImage image = reader.read();
  ++decoded_;
  if (image.isNull()) return {};
  image.setDevicePixelRatio(size.width() > widest ? devicePixelRatioF() : 1.0);
  pictureBytes_ += image.sizeInBytes();
  pictures_.push_front({content, image, pixels});
  while (pictures_.size() > 1 && pictureBytes_ > kCachedPictureBytes) {
    pictureBytes_ -= pictures_.back().image.sizeInBytes();
    pictures_.pop_back();
  }
  return image;
}

}  // namespace quarvel::app
