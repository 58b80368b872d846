// SPDX-License-Identifier: MIT
#include "app/reading/ReadingDialogs.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "base/Text.h"

namespace quarvel::app {

// Asks the reader something, or tells them something, through small Qt dialogs built in code. The
// two choosers run a modal dialog that lives on the stack: exec() blocks, the answer is then read
// from the widgets, and nullopt stands for no answer. The warning box is made on the heap instead
// and opened without blocking, so its function returns while the box is still up. The functions
// share no state.
std::optional<GoToChoice> ChooseGoTo(QWidget* parent, double percent, const std::vector<QString>& sections,
                                     std::optional<size_t> current) {
  QDialog dialog(parent);
  dialog.setObjectName(QStringLiteral("GoTo"));
  dialog.setWindowTitle(QStringLiteral("Go To – Quarvel"));
  auto* byShare = new QRadioButton(QStringLiteral("&Share of the book:"), &dialog);
  auto* share = new QDoubleSpinBox(&dialog);
  share->setObjectName(QStringLiteral("percent"));
  share->setAccessibleName(QStringLiteral("Share of the book"));
  // The range comes before the value because a spin box starts with a maximum of 99.99, which
  // would cut a percent of 100.
  share->setRange(0, 100);
  // The value is rounded to what is displayed: 33.333 comes back as 33.3 even if the reader
  // changes nothing.
  share->setDecimals(1);
  share->setSuffix(QStringLiteral(" %"));
  share->setValue(percent);
  auto* bySection = new QRadioButton(QStringLiteral("S&ection:"), &dialog);
  auto* section = new QComboBox(&dialog);
  section->setObjectName(QStringLiteral("section"));
  section->setAccessibleName(QStringLiteral("Section"));
  for (const QString& s : sections) section->addItem(s);
  // With no current section, or an index past the list, the box stays on its first entry.
  if (current && *current < sections.size()) section->setCurrentIndex(static_cast<int>(*current));
  bySection->setEnabled(!sections.empty());
  // Set by hand because checking the share button below emits no toggled signal from the section
  // button.
  section->setEnabled(false);
  byShare->setChecked(true);
  QObject::connect(bySection, &QRadioButton::toggled, section, &QWidget::setEnabled);
  QObject::connect(bySection, &QRadioButton::toggled, share, [share](bool on) { share->setEnabled(!on); });
  QObject::connect(section, &QComboBox::activated, bySection, [bySection] { bySection->setChecked(true); });
  auto* form = new QFormLayout;
  form->addRow(byShare, share);
  form->addRow(bySection, section);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  auto* layout = new QVBoxLayout(&dialog);
  layout->addLayout(form);
  layout->addWidget(buttons);
  share->setFocus();
  share->selectAll();
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  GoToChoice choice;
  choice.percent = share->value();
  // The items were added in the order of `sections`, so the box's index is the index there. The
  // percent is filled in either way; only a set section tells that one was chosen.
  if (bySection->isChecked() && section->currentIndex() >= 0)
    choice.section = static_cast<size_t>(section->currentIndex());
  return choice;
}

// Returns the folder as typed or picked, trimmed; it is not checked for existence.
std::optional<QString> ChooseExtractFolder(QWidget* parent, const QString& suggested) {
  QDialog dialog(parent);
  dialog.setObjectName(QStringLiteral("ExtractInto"));
  dialog.setWindowTitle(QStringLiteral("Extract – Quarvel"));
  auto* path = new QLineEdit(suggested, &dialog);
  path->setObjectName(QStringLiteral("folder"));
  path->setAccessibleName(QStringLiteral("Folder to extract into"));
  path->setMinimumWidth(420);
  auto* choose = new QPushButton(QStringLiteral("&Choose…"), &dialog);
  // Capturing locals by reference works because exec() keeps this function's frame alive while the
  // signals can fire.
  QObject::connect(choose, &QPushButton::clicked, &dialog, [&] {
    const QString dir = QFileDialog::getExistingDirectory(&dialog, QStringLiteral("Extract into"), path->text());
    // An empty result means the folder picker was cancelled; the typed text then stays.
    if (!dir.isEmpty()) path->setText(dir);
  });
  auto* row = new QHBoxLayout;
  row->addWidget(path, 1);
  row->addWidget(choose);
  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("Extract &into:"), row);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("E&xtract"));
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  QObject::connect(path, &QLineEdit::textChanged, &dialog, [&](const QString& text) {
    buttons->button(QDialogButtonBox::Ok)->setEnabled(!text.trimmed().isEmpty());
  });
  auto* layout = new QVBoxLayout(&dialog);
  layout->addLayout(form);
  layout->addWidget(buttons);
  // The handler above runs only when the text changes, so a blank suggestion reaches this check
  // with the button still enabled.
  if (dialog.exec() != QDialog::Accepted || path->text().trimmed().isEmpty()) return std::nullopt;
  return path->text().trimmed();
}

// `warnings` must hold at least one entry, since its front is read. With three, the text gives the
// count, the line below it shows the first, and the details list all three.
void ShowEpubWarnings(QWidget* parent, const QString& output, const std::vector<std::string>& warnings) {
  auto* box = new QMessageBox(parent);
  box->setObjectName(QStringLiteral("EpubWarnings"));
  // The box outlives this call, so closing it is what frees it.
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setIcon(QMessageBox::Warning);
  box->setWindowTitle(QStringLiteral("Save as EPUB – Quarvel"));
  box->setText(warnings.size() == 1
                   ? QStringLiteral("%1 was written, with one thing of the book left out or changed.").arg(output)
                   : QStringLiteral("%1 was written, with %2 things of the book left out or changed.")
                         .arg(output)
                         .arg(warnings.size()));
  QString details;
  for (const std::string& w : warnings) details += QString::fromStdString(EscapeControls(w)) + u'\n';
  box->setInformativeText(QString::fromStdString(EscapeControls(warnings.front())) +
                          (warnings.size() > 1 ? QStringLiteral(" (and more: see the details)") : QString()));
  box->setDetailedText(details);
  box->setStandardButtons(QMessageBox::Ok);
  box->open();
}

}  // namespace quarvel::app
