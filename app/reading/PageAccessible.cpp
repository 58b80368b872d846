// SPDX-License-Identifier: MIT
#include "app/reading/PageAccessible.h"

#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QPointer>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>

#include "app/reading/PageView.h"

namespace quarvel::app {

namespace {

// Qt offers each object that needs an interface to the installed factories; null tells it that
// this one does not handle the object, so other widgets keep their usual interfaces.
QAccessibleInterface* Factory(const QString&, QObject* object) {
  if (auto* view = dynamic_cast<PageView*>(object)) return new PageAccessible(view);
  return nullptr;
}

// A link or heading of the page, as a child of the page's interface.
class PartAccessible : public QAccessibleInterface,
                       public QAccessibleHyperlinkInterface,
                       public QAccessibleActionInterface {
 public:
  // The part's offsets hold only for the text they were taken from, so the document revision is
  // kept with them.
  PartAccessible(PageView* view, PagePart part, int revision)
      : view_(view), part_(std::move(part)), revision_(revision) {}

  // False once the view is destroyed, which empties the QPointer, or once the document has
  // changed, after which the offsets may point at other text or past its end.
  bool isValid() const override { return view_ && view_->document()->revision() == revision_; }
  // A part is a range of text with no QObject behind it; it is reached only through its parent.
  QObject* object() const override { return nullptr; }
  QWindow* window() const override { return view_ ? view_->window()->windowHandle() : nullptr; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QAccessibleInterface* parent() const override {
    return view_ ? QAccessible::queryAccessibleInterface(view_) : nullptr;
  }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QString text(QAccessible::Text t) const override {
    switch (t) {
      case QAccessible::Name:
        return part_.text;
      case QAccessible::Description:
        return part_.kind == PagePart::Kind::Heading ? QStringLiteral("heading level %1").arg(part_.level) : part_.href;
      case QAccessible::Value:
        return part_.kind == PagePart::Kind::Link ? part_.href : QString::number(part_.level);
      default:
        return {};
    }
  }
  void setText(QAccessible::Text, const QString&) override {}
  QRect rect() const override {
    if (!isValid()) return {};
    // Joins the caret rectangles at both ends of the part, then maps the result from viewport to
    // screen coordinates, which accessibility clients expect.
    QTextCursor c(view_->document());
    c.setPosition(part_.start);
    QRect r = view_->cursorRect(c);
    c.setPosition(part_.end);
    r = r.united(view_->cursorRect(c));
    return QRect(view_->viewport()->mapToGlobal(r.topLeft()), r.size());
  }
  QAccessible::Role role() const override {
    return part_.kind == PagePart::Kind::Link ? QAccessible::Link : QAccessible::Heading;
  }
  QAccessible::State state() const override {
    QAccessible::State s;
    s.readOnly = true;
    if (part_.kind == PagePart::Kind::Link) {
      s.focusable = true;
      s.linked = true;
      if (view_) {
        const QTextCursor c = view_->textCursor();
        // A link has no focus of its own. It counts as focused when the view has focus and the
        // selection covers exactly this link, which is what the focus action below sets up.
        s.focused = view_->hasFocus() && c.selectionStart() == part_.start && c.selectionEnd() == part_.end;
      }
    }
    if (view_) {
      // Whether the part is in view is judged by the caret at its start; cursorRect answers in
      // viewport coordinates, so the visible area starts at 0,0.
      const QRect visible(QPoint(0, 0), view_->viewport()->size());
      QTextCursor c(view_->document());
      c.setPosition(part_.start);
      s.invisible = !visible.intersects(view_->cursorRect(c));
      s.offscreen = s.invisible;
    }
    return s;
  }
  void* interface_cast(QAccessible::InterfaceType t) override {
    // Headings can be neither followed nor focused, so they offer no further interface. The casts
    // for links matter: with several base classes each lies at its own address, and a void pointer
    // has to carry the right one.
    if (part_.kind != PagePart::Kind::Link) return nullptr;
    if (t == QAccessible::HyperlinkInterface) return static_cast<QAccessibleHyperlinkInterface*>(this);
    if (t == QAccessible::ActionInterface) return static_cast<QAccessibleActionInterface*>(this);
    return nullptr;
  }

  // Hyperlink
  QString anchor() const override { return part_.text; }
  QString anchorTarget() const override { return part_.href; }
  int startIndex() const override { return part_.start; }
  int endIndex() const override { return part_.end; }

  // Actions: follow the link, or move to it.
  QStringList actionNames() const override { return {pressAction(), setFocusAction()}; }
  void doAction(const QString& name) override {
    if (!isValid()) return;
    if (name == pressAction()) {
      // Sends the view's own signal for a clicked link, so the same handlers follow it.
      emit view_->anchorClicked(QUrl(part_.href));
    } else if (name == setFocusAction()) {
      QTextCursor c(view_->document());
      // The first call sets the anchor and the second moves only the caret, which selects the link
      // from start to end; state() then reports it as focused.
      c.setPosition(part_.start);
      c.setPosition(part_.end, QTextCursor::KeepAnchor);
      view_->setFocus();
      view_->ShowSelection(c);
    }
  }
  QStringList keyBindingsForAction(const QString&) const override { return {}; }

 private:
  QPointer<PageView> view_;
  PagePart part_;
  int revision_;
};

}  // namespace

void InstallPageAccessibility() {
  // A local static is initialised once, even with several threads, so repeated calls install a
  // single factory.
  static const bool installed = [] {
    QAccessible::installFactory(Factory);
    return true;
  }();
  (void)installed;
}

// Walks the blocks in document order, so the parts come in reading order, and a heading comes
// before the links inside it.
std::vector<PagePart> PageParts(const PageView& view) {
  std::vector<PagePart> parts;
  for (QTextBlock b = view.document()->begin(); b.isValid(); b = b.next()) {
    // A block's length includes its closing separator, hence the 1 taken off: "Intro" at position
    // 100 has length 6 and ends at 105. Blank headings are passed over.
    if (const int level = b.blockFormat().headingLevel(); level > 0 && !b.text().trimmed().isEmpty())
      parts.push_back(
          {PagePart::Kind::Heading, b.position(), b.position() + b.length() - 1, b.text().trimmed(), {}, level});
    for (auto it = b.begin(); !it.atEnd(); ++it) {
      const QTextFragment f = it.fragment();
      const QString href = f.charFormat().anchorHref();
      if (!f.charFormat().isAnchor() || href.isEmpty()) continue;
      // One link may be several fragments (a word in bold within it).
      if (!parts.empty() && parts.back().kind == PagePart::Kind::Link && parts.back().href == href &&
          parts.back().end == f.position()) {
        // Extends the link only when the target is the same and the fragments touch: "see " at 10
        // to 14 and a bold "map" at 14 to 17 become one link from 10 to 17. Two links to one
        // target with text between them stay apart.
        parts.back().end = f.position() + f.length();
        parts.back().text += f.text();
        continue;
      }
      parts.push_back({PagePart::Kind::Link, f.position(), f.position() + f.length(), f.text(), href, 0});
    }
  }
  // Done after the joining, so spaces at fragment borders are not lost. U+FFFC is the character Qt
  // puts in the text for an inline picture. Only the text is tidied, not the offsets, so it can be
  // shorter than the range, and empty for a link around a picture.
  for (PagePart& p : parts) p.text = p.text.simplified().remove(QChar(0xFFFC));
  return parts;
}

PageAccessible::PageAccessible(PageView* view) : QAccessibleWidget(view, QAccessible::Document) {}

PageAccessible::~PageAccessible() {
  // The children live in Qt's accessibility registry under their ids and are removed here. An id
  // of 0 marks a child that was never asked for.
  for (QAccessible::Id id : children_)
    if (id) QAccessible::deleteAccessibleInterface(id);
}

// The cast holds because the constructor takes nothing but a PageView.
PageView* PageAccessible::View() const { return static_cast<PageView*>(widget()); }

// Rebuilds the parts when the document has changed since the last call. The methods that count,
// fetch or find children call it first, so their indexes refer to the current text. Old children
// are deleted before their ids are overwritten, since nothing else here remembers them.
void PageAccessible::Refresh() const {
  if (revision_ == View()->document()->revision()) return;
  for (QAccessible::Id id : children_)
    if (id) QAccessible::deleteAccessibleInterface(id);
  parts_ = PageParts(*View());
  children_.assign(parts_.size(), 0);
  revision_ = View()->document()->revision();
}

QAccessible::Role PageAccessible::role() const { return QAccessible::Document; }

QAccessible::State PageAccessible::state() const {
  QAccessible::State s = QAccessibleWidget::state();
  s.readOnly = true;
  s.multiLine = true;
  s.focusable = true;
  s.selectableText = true;
  return s;
}

QString PageAccessible::text(QAccessible::Text t) const {
  // A screen reader that asks for the value gets the whole page as plain text; other kinds of text
  // come from the widget's interface.
  if (t == QAccessible::Value) return View()->toPlainText();
  return QAccessibleWidget::text(t);
}

void* PageAccessible::interface_cast(QAccessible::InterfaceType t) {
  if (t == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
  return QAccessibleWidget::interface_cast(t);
}

int PageAccessible::childCount() const {
  Refresh();
  return static_cast<int>(parts_.size());
}

QAccessibleInterface* PageAccessible::child(int index) const {
  Refresh();
  if (index < 0 || static_cast<size_t>(index) >= parts_.size()) return nullptr;
  QAccessible::Id& id = children_[static_cast<size_t>(index)];
  // Children are made on first request, so a page with hundreds of links costs nothing until they
  // are visited. Registering hands the new object to Qt, and the id kept in children_ returns the
  // same object next time.
  if (!id)
    id = QAccessible::registerAccessibleInterface(
        new PartAccessible(View(), parts_[static_cast<size_t>(index)], revision_));
  return QAccessible::accessibleInterface(id);
}

int PageAccessible::indexOfChild(const QAccessibleInterface* child) const {
  Refresh();
  // Only children already made are compared; one with id 0 has no interface that a caller could be
  // holding.
  for (size_t i = 0; i < children_.size(); ++i)
    if (children_[i] && QAccessible::accessibleInterface(children_[i]) == child) return static_cast<int>(i);
  return -1;
}

// --- The text ------------------------------------------------------------------------------------

void PageAccessible::selection(int selectionIndex, int* startOffset, int* endOffset) const {
  const QTextCursor c = View()->textCursor();
  *startOffset = *endOffset = 0;
  // The view has at most one selection, number 0. Any other number, or no selection, reports the
  // empty range 0 to 0.
  if (selectionIndex == 0 && c.hasSelection()) {
    *startOffset = c.selectionStart();
    *endOffset = c.selectionEnd();
  }
}

int PageAccessible::selectionCount() const { return View()->textCursor().hasSelection() ? 1 : 0; }

// With room for a single selection, adding one replaces the one that is there.
void PageAccessible::addSelection(int startOffset, int endOffset) { setSelection(0, startOffset, endOffset); }

void PageAccessible::removeSelection(int selectionIndex) {
  if (selectionIndex != 0) return;
  // textCursor returns a copy, so the cleared cursor has to be set back on the view to take
  // effect.
  QTextCursor c = View()->textCursor();
  c.clearSelection();
  View()->setTextCursor(c);
}

void PageAccessible::setSelection(int selectionIndex, int startOffset, int endOffset) {
  if (selectionIndex != 0) return;
  const int n = characterCount();
  QTextCursor c(View()->document());
  // Qt refuses a position outside the document and leaves the cursor where it was, so both ends
  // are brought into range: in a text of 50 characters, 40 to 90 selects 40 to 50.
  c.setPosition(std::clamp(startOffset, 0, n));
  c.setPosition(std::clamp(endOffset, 0, n), QTextCursor::KeepAnchor);
  View()->ShowSelection(c);
}

// The caret is where the reader is: the selection, else the first
// character in view, so that a screen reader reads on from there.
int PageAccessible::cursorPosition() const {
  const QTextCursor c = View()->textCursor();
  return c.hasSelection() ? c.selectionStart() : View()->Place();
}

void PageAccessible::setCursorPosition(int position) {
  // Moves the reader by scrolling; the selection is not touched here. While there is one,
  // cursorPosition goes on reporting its start.
  View()->ScrollToPosition(std::clamp(position, 0, characterCount()));
}

QString PageAccessible::text(int startOffset, int endOffset) const {
  const QString all = View()->toPlainText();
  // The start is clamped first, because it is the lower bound for the end. With 100 characters, 90
  // to 300 gives the last ten, 90 to 20 gives nothing, and a negative end means up to the end of
  // the text.
  startOffset = std::clamp(startOffset, 0, static_cast<int>(all.size()));
  endOffset =
      endOffset < 0 ? static_cast<int>(all.size()) : std::clamp(endOffset, startOffset, static_cast<int>(all.size()));
  return all.mid(startOffset, endOffset - startOffset);
}

// Qt counts the separator that closes the last block, so an empty document has a count of 1 and
// reports 0 here.
int PageAccessible::characterCount() const { return std::max(0, View()->document()->characterCount() - 1); }

QRect PageAccessible::characterRect(int offset) const {
  QTextCursor c(View()->document());
  c.setPosition(std::clamp(offset, 0, characterCount()));
  const QRect r = View()->cursorRect(c);
  const QFontMetrics metrics(View()->document()->defaultFont());
  // The caret's rectangle has the line's height but not the width of a character, so the default
  // font's average width stands in for it.
  return QRect(View()->viewport()->mapToGlobal(r.topLeft()), QSize(metrics.averageCharWidth(), r.height()));
}

int PageAccessible::offsetAtPoint(const QPoint& point) const {
  // The reverse of the mapping in characterRect: screen coordinates become viewport ones before
  // the view looks up the position.
  return View()->cursorForPosition(View()->viewport()->mapFromGlobal(point)).position();
}

// Only the start is brought into view; the end of the range is not used.
void PageAccessible::scrollToSubstring(int startIndex, int) { View()->ScrollToPosition(startIndex); }

QString PageAccessible::attributes(int offset, int* startOffset, int* endOffset) const {
  *startOffset = *endOffset = offset;
  // No text attributes are reported, and the range given is empty, with both ends at the offset
  // asked for.
  return {};
}

}  // namespace quarvel::app
