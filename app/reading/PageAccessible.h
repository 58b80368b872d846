// SPDX-License-Identifier: MIT
#pragma once
// The page as assistive technology reads it: a document, not a label. Its
// text with a caret that moves with the view (the first character in view,
// or the selection), and as its children the page's links, which can be
// followed (Qt's hyperlink and action interfaces), and its headings with
// their levels. Installed once by InstallPageAccessibility; Qt asks for it
// whenever a screen reader looks at a PageView.

#include <QAccessibleWidget>
#include <QString>
#include <vector>

namespace quarvel::app {

class PageView;

// Makes every PageView present itself through PageAccessible. Idempotent.
void InstallPageAccessibility();

// A link or a heading of the page: where it lies in the text.
struct PagePart {
  enum class Kind { Link, Heading } kind = Kind::Link;
  int start = 0, end = 0;  // positions in the page's text
  QString text;
  QString href;   // Link
  int level = 0;  // Heading: 1 .. 6
};

// The links and headings of what `view` shows, in the order of the text.
std::vector<PagePart> PageParts(const PageView& view);

class PageAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
 public:
  explicit PageAccessible(PageView* view);
  ~PageAccessible() override;

  QAccessible::Role role() const override;
  QAccessible::State state() const override;
  QString text(QAccessible::Text t) const override;
  void* interface_cast(QAccessible::InterfaceType t) override;
  int childCount() const override;
  QAccessibleInterface* child(int index) const override;
  int indexOfChild(const QAccessibleInterface* child) const override;

  // Text
  void selection(int selectionIndex, int* startOffset, int* endOffset) const override;
  int selectionCount() const override;
  void addSelection(int startOffset, int endOffset) override;
  void removeSelection(int selectionIndex) override;
  void setSelection(int selectionIndex, int startOffset, int endOffset) override;
  int cursorPosition() const override;
  void setCursorPosition(int position) override;
  QString text(int startOffset, int endOffset) const override;
  int characterCount() const override;
  QRect characterRect(int offset) const override;
  int offsetAtPoint(const QPoint& point) const override;
  void scrollToSubstring(int startIndex, int endIndex) override;
  QString attributes(int offset, int* startOffset, int* endOffset) const override;

  PageView* View() const;
  // Drops the children when the page's text has changed since they were made.
  void Refresh() const;

 private:
  mutable std::vector<PagePart> parts_;
  mutable std::vector<QAccessible::Id> children_;  // registered, one for each part; 0 until asked for
  mutable int revision_ = -1;
};

}  // namespace quarvel::app
