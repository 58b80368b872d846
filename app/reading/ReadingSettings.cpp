// SPDX-License-Identifier: MIT
#include "app/reading/ReadingSettings.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFontComboBox>
#include <QFontInfo>
#include <QFormLayout>
#include <QPalette>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QVBoxLayout>
#include <cmath>

#include "app/reading/ReadingSession.h"

namespace quarvel::app {

namespace {

// Loads and stores how pages should look, turns those settings into the fonts, sizes and colours a
// page is drawn with, and lets the reader edit them in a dialog. Load and Save go through the same
// QSettings store and key prefix, so what one writes the other finds. The theme table ties
// together the stored names, the dialog's choices and the colours LookFor applies. The dialog
// saves nothing itself: each edit is gathered by Chosen and handed to the callback given at
// construction, which therefore must not be empty.
constexpr const char* kGroup = "reading/";

// One row per theme. The name is what settings store, so changing it makes a saved choice
// unrecognised and Load falls back to the default theme; the label is only shown. The desktop
// row's colours are placeholders that LookFor skips.
struct ThemeColors {
  PageTheme theme;
  const char* name;
  const char* label;
  QRgb text, background, link;
};
// Text, page and links of each theme: sepia's brown on cream and dark's
// grey on near black, each at a contrast well above what body text needs.
constexpr ThemeColors kThemes[] = {
    {PageTheme::Desktop, "desktop", "Follow the desktop", 0, 0, 0},
    {PageTheme::Light, "light", "Light", 0x1d1d1d, 0xfdfdfb, 0x1a4fa8},
    {PageTheme::Sepia, "sepia", "Sepia", 0x433422, 0xf4ecd8, 0x70430e},
    {PageTheme::Dark, "dark", "Dark", 0xdcdcdc, 0x1c1c1e, 0x8ab4f8},
};

// QSettings cannot be copied; returning it by value works because the object is built directly in
// the caller's variable.
QSettings Memory() {
  return QSettings(QString::fromLatin1(ReadingSession::kSettingsOrganization),
                   QString::fromLatin1(ReadingSession::kSettingsApplication));
}

QString Key(const char* name) { return QString::fromLatin1(kGroup) + QString::fromLatin1(name); }

}  // namespace

// A theme with no row in the table is stored as "desktop".
const char* ThemeName(PageTheme theme) {
  for (const ThemeColors& t : kThemes)
    if (t.theme == theme) return t.name;
  return "desktop";
}

// Starts from the member defaults and replaces them with what is stored, so a missing key leaves
// its default in place.
ReadingSettings ReadingSettings::Load() {
  const QSettings memory = Memory();
  ReadingSettings s;
  const auto number = [&](const char* name, double fallback, double lo, double hi) {
    bool ok = false;
    const double v = memory.value(Key(name), fallback).toDouble(&ok);
    // A value that is not a number or lies out of range gives the fallback; it is not pulled to
    // the nearest limit.
    return ok && std::isfinite(v) && v >= lo && v <= hi ? v : fallback;
  };
  s.face = memory.value(Key("face")).toString();
  s.size = number("size", s.size, kMinTextSize, kMaxTextSize);
  s.lineSpacing = number("lineSpacing", s.lineSpacing, kMinLineSpacing, kMaxLineSpacing);
  s.margin = static_cast<int>(number("margin", s.margin, 0, kMaxMargin));
  s.measure = static_cast<int>(number("measure", s.measure, 0, kMaxMeasure));
  // Zero means no limit and is kept; any other width below the minimum is raised to it, so 1
  // becomes kMinMeasure.
  if (s.measure > 0 && s.measure < kMinMeasure) s.measure = kMinMeasure;
  const QString theme = memory.value(Key("theme")).toString();
  // An unknown or missing name matches no row and leaves the default theme.
  for (const ThemeColors& t : kThemes)
    if (theme == QLatin1String(t.name)) s.theme = t.theme;
  s.bookFonts = memory.value(Key("bookFonts"), true).toBool();
  s.bookColors = memory.value(Key("bookColors"), true).toBool();
  s.paged = memory.value(Key("paged"), false).toBool();
  return s;
}

void ReadingSettings::Save() const {
  QSettings memory = Memory();
  memory.setValue(Key("face"), face);
  memory.setValue(Key("size"), size);
  memory.setValue(Key("lineSpacing"), lineSpacing);
  memory.setValue(Key("margin"), margin);
  memory.setValue(Key("measure"), measure);
  memory.setValue(Key("theme"), QString::fromLatin1(ThemeName(theme)));
  memory.setValue(Key("bookFonts"), bookFonts);
  memory.setValue(Key("bookColors"), bookColors);
  memory.setValue(Key("paged"), paged);
}

// Asks Qt which installed family stands in for the generic serif, and falls back to a fixed name
// if it reports none. The answer is worked out once per run, so Chosen compares against the same
// family the dialog was filled with.
QString DefaultBookFace() {
  static const QString face = [] {
    QFont serif(QStringLiteral("serif"));
    serif.setStyleHint(QFont::Serif);
    const QString family = QFontInfo(serif).family();
    return family.isEmpty() ? QStringLiteral("DejaVu Serif") : family;
  }();
  return face;
}

PageLook LookFor(const ReadingSettings& settings, int zoomSteps) {
  PageLook look;
  look.font = QFont(settings.face.isEmpty() ? DefaultBookFace() : settings.face);
  look.font.setStyleHint(QFont::Serif);
  // Zoom multiplies: zero steps gives the chosen size, two steps multiply it by kZoomFactor twice,
  // and negative steps divide. The stored size is not touched.
  look.font.setPointSizeF(settings.size * std::pow(kZoomFactor, zoomSteps));
  look.lineSpacing = settings.lineSpacing;
  look.margin = settings.margin;
  look.measure = settings.measure;
  look.bookFonts = settings.bookFonts;
  look.bookColors = settings.bookColors;
  look.paged = settings.paged;
  // The desktop's colours go in first and stay unless a fixed theme replaces all three below.
  const QPalette desktop = QApplication::palette();
  look.text = desktop.color(QPalette::Text);
  look.background = desktop.color(QPalette::Base);
  look.link = desktop.color(QPalette::Link);
  for (const ThemeColors& t : kThemes)
    if (t.theme == settings.theme && t.theme != PageTheme::Desktop) {
      // The table's values carry no alpha; QColor ignores it in a QRgb and makes the colour
      // opaque.
      look.text = QColor(t.text);
      look.background = QColor(t.background);
      look.link = QColor(t.link);
    }
  return look;
}

// --- The dialog ---------------------------------------------------------------------------------

ReadingSettingsDialog::ReadingSettingsDialog(QWidget* parent, const ReadingSettings& settings,
                                             std::function<void(const ReadingSettings&)> changed)
    : QDialog(parent), changed_(std::move(changed)), original_(settings) {
  setWindowTitle(QStringLiteral("Reading Settings – Quarvel"));
  setObjectName(QStringLiteral("ReadingSettings"));
  auto* form = new QFormLayout;
  face_ = new QFontComboBox(this);
  face_->setObjectName(QStringLiteral("face"));
  face_->setCurrentFont(QFont(settings.face.isEmpty() ? DefaultBookFace() : settings.face));
  size_ = new QDoubleSpinBox(this);
  size_->setObjectName(QStringLiteral("size"));
  size_->setRange(kMinTextSize, kMaxTextSize);
  size_->setDecimals(1);
  size_->setSingleStep(0.5);
  size_->setSuffix(QStringLiteral(" pt"));
  size_->setValue(settings.size);
  spacing_ = new QDoubleSpinBox(this);
  spacing_->setObjectName(QStringLiteral("lineSpacing"));
  spacing_->setRange(kMinLineSpacing, kMaxLineSpacing);
  spacing_->setDecimals(2);
  spacing_->setSingleStep(0.05);
  spacing_->setValue(settings.lineSpacing);
  margin_ = new QSpinBox(this);
  margin_->setObjectName(QStringLiteral("margin"));
  margin_->setRange(0, kMaxMargin);
  margin_->setSuffix(QStringLiteral(" px"));
  margin_->setValue(settings.margin);
  measure_ = new QSpinBox(this);
  measure_->setObjectName(QStringLiteral("measure"));
  // The range must be set before the value: a spin box starts at 0 to 99 and would cut a width of
  // 120 to 99. The extra step below kMinMeasure is the minimum, where Qt shows the special text in
  // place of a number.
  measure_->setRange(kMinMeasure - 1, kMaxMeasure);
  // The value below the range stands for no limit.
  measure_->setSpecialValueText(QStringLiteral("The window's width"));
  measure_->setSuffix(QStringLiteral(" characters"));
  measure_->setValue(settings.measure > 0 ? settings.measure : kMinMeasure - 1);
  theme_ = new QComboBox(this);
  theme_->setObjectName(QStringLiteral("theme"));
  for (const ThemeColors& t : kThemes) theme_->addItem(QString::fromLatin1(t.label), static_cast<int>(t.theme));
  // Themes are found by the value stored with each item, not by position, so rows can be reordered
  // freely.
  theme_->setCurrentIndex(theme_->findData(static_cast<int>(settings.theme)));
  bookFonts_ = new QCheckBox(QStringLiteral("Use the book's own &fonts"), this);
  bookFonts_->setObjectName(QStringLiteral("bookFonts"));
  bookFonts_->setChecked(settings.bookFonts);
  bookColors_ = new QCheckBox(QStringLiteral("Use the book's own &colours"), this);
  bookColors_->setObjectName(QStringLiteral("bookColors"));
  bookColors_->setChecked(settings.bookColors);

  form->addRow(QStringLiteral("F&ace:"), face_);
  form->addRow(QStringLiteral("&Size:"), size_);
  form->addRow(QStringLiteral("&Line spacing:"), spacing_);
  form->addRow(QStringLiteral("&Margins:"), margin_);
  form->addRow(QStringLiteral("&Width at most:"), measure_);
  form->addRow(QStringLiteral("&Theme:"), theme_);
  form->addRow(bookFonts_);
  form->addRow(bookColors_);
  auto* buttons =
      new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::RestoreDefaults, this);
  // Ok only closes the dialog, since the latest edit has already gone out through changed_.
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, [this] {
    // Edits have already been passed on as they were made, so the Cancel button hands back the
    // settings the dialog opened with before closing.
    changed_(original_);
    reject();
  });
  connect(buttons->button(QDialogButtonBox::RestoreDefaults), &QAbstractButton::clicked, this, [this] {
    const ReadingSettings defaults;
    // Holds back the signals each control sends while being reset, so the callback sees one
    // complete set of defaults instead of a run of half-reset ones.
    filling_ = true;
    face_->setCurrentFont(QFont(DefaultBookFace()));
    size_->setValue(defaults.size);
    spacing_->setValue(defaults.lineSpacing);
    margin_->setValue(defaults.margin);
    measure_->setValue(defaults.measure);
    theme_->setCurrentIndex(theme_->findData(static_cast<int>(defaults.theme)));
    bookFonts_->setChecked(defaults.bookFonts);
    bookColors_->setChecked(defaults.bookColors);
    filling_ = false;
    Changed();
  });
  auto* layout = new QVBoxLayout(this);
  // The form was made without a parent; adding it here gives it to the dialog's layout.
  layout->addLayout(form);
  layout->addWidget(buttons);

  // Connected only after the controls are filled, so building the dialog does not call changed_.
  connect(face_, &QFontComboBox::currentFontChanged, this, [this] { Changed(); });
  connect(size_, &QDoubleSpinBox::valueChanged, this, [this] { Changed(); });
  connect(spacing_, &QDoubleSpinBox::valueChanged, this, [this] { Changed(); });
  connect(margin_, &QSpinBox::valueChanged, this, [this] { Changed(); });
  connect(measure_, &QSpinBox::valueChanged, this, [this] { Changed(); });
  connect(theme_, &QComboBox::currentIndexChanged, this, [this] { Changed(); });
  connect(bookFonts_, &QCheckBox::toggled, this, [this] { Changed(); });
  connect(bookColors_, &QCheckBox::toggled, this, [this] { Changed(); });
}

ReadingSettings ReadingSettingsDialog::Chosen() const {
  // Starting from the original keeps settings that have no control here, such as paged.
  ReadingSettings s = original_;
  const QString face = face_->currentFont().family();
  // The default face is kept as an empty string, so the setting goes on following the default
  // rather than fixing today's family name.
  s.face = face == DefaultBookFace() ? QString() : face;
  s.size = size_->value();
  s.lineSpacing = spacing_->value();
  s.margin = margin_->value();
  // Turns the special lowest step, kMinMeasure - 1, back into 0 for no limit.
  s.measure = measure_->value() < kMinMeasure ? 0 : measure_->value();
  s.theme = static_cast<PageTheme>(theme_->currentData().toInt());
  s.bookFonts = bookFonts_->isChecked();
  s.bookColors = bookColors_->isChecked();
  return s;
}

void ReadingSettingsDialog::Changed() {
  if (!filling_) changed_(Chosen());
}

}  // namespace quarvel::app
