// SPDX-License-Identifier: MIT
#pragma once
// How the reading window sets a page, chosen by the reader in the Reading
// Settings dialog and remembered for every book: the face and size of the
// text, line spacing, margins, the measure (characters a line at most), the
// page theme, and whether the book's own fonts and colours are used.

#include <QDialog>
#include <QString>
#include <functional>

#include "app/reading/PageView.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QFontComboBox;
class QSpinBox;

namespace quarvel::app {

enum class PageTheme { Desktop, Light, Sepia, Dark };

struct ReadingSettings {
  QString face;      // empty: the system's serif face
  double size = 12;  // points
  double lineSpacing = 1.4;
  int margin = 40;   // pixels
  int measure = 70;  // characters a line; 0 for the window's width
  PageTheme theme = PageTheme::Desktop;
  bool bookFonts = true;
  bool bookColors = true;
  bool paged = false;

  bool operator==(const ReadingSettings&) const = default;

  // What the reader chose last; the defaults for what was never chosen or
  // is out of range.
  static ReadingSettings Load();
  void Save() const;
};

// Limits of what a setting may be.
inline constexpr double kMinTextSize = 6, kMaxTextSize = 48;
inline constexpr double kMinLineSpacing = 1.0, kMaxLineSpacing = 2.5;
inline constexpr int kMaxMargin = 200;
inline constexpr int kMinMeasure = 30, kMaxMeasure = 200;

// The face a book is set in when the reader chose none: the system's serif
// (fontconfig's "serif"), DejaVu Serif where nothing else is configured.
QString DefaultBookFace();

// The look of the page for `settings` at `zoomSteps` (each a factor of
// kZoomFactor), with the desktop's colours where the theme follows it.
PageLook LookFor(const ReadingSettings& settings, int zoomSteps);
inline constexpr double kZoomFactor = 1.15;

const char* ThemeName(PageTheme theme);

// The Reading Settings dialog: every change is applied at once through
// `changed`; Cancel puts back what was there.
class ReadingSettingsDialog : public QDialog {
 public:
  ReadingSettingsDialog(QWidget* parent, const ReadingSettings& settings,
                        std::function<void(const ReadingSettings&)> changed);
  ReadingSettings Chosen() const;

 private:
  void Changed();

  std::function<void(const ReadingSettings&)> changed_;
  ReadingSettings original_;
  QFontComboBox* face_ = nullptr;
  QDoubleSpinBox* size_ = nullptr;
  QDoubleSpinBox* spacing_ = nullptr;
  QSpinBox* margin_ = nullptr;
  QSpinBox* measure_ = nullptr;
  QComboBox* theme_ = nullptr;
  QCheckBox* bookFonts_ = nullptr;
  QCheckBox* bookColors_ = nullptr;
  bool filling_ = false;
};

}  // namespace quarvel::app
