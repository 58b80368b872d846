// SPDX-License-Identifier: MIT
#include "app/device/SendDialog.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QVBoxLayout>
#include <filesystem>

#include "app/ExtractWindow.h"
#include "base/FileOps.h"
#include "base/Text.h"
#include "device/BookToSend.h"
#include "device/CardNames.h"
#include "device/Destination.h"
#include "device/DeviceError.h"
#include "device/LibusbTransport.h"
#include "device/UsbModuleAbi.h"
#include "frontend/Config.h"
#include "frontend/Messages.h"

namespace quarvel::app {

namespace {

// The progress bar counts in steps of this many bytes, so that a book of
// any size fits its int range.
constexpr int64_t kProgressStep = 1024;

QString FromUtf8(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
QString Words(const std::string& s) { return FromUtf8(frontend::Shown(s)); }

// Builds a fresh object per call. QSettings cannot be copied, so this must stay a single return of
// a temporary, which is constructed directly in the caller.
QSettings Memory() {
  return QSettings(QString::fromLatin1(SendDialog::kSettingsOrganization),
                   QString::fromLatin1(SendDialog::kSettingsApplication));
}
const QString kFolderKey = QStringLiteral("card/folder");

}  // namespace

// The default factory works out the USB module's path only when it runs, and makes a new transport
// each time OpenDestination asks for the device.
SendDialog::SendDialog(QStringList books, QWidget* parent)
    : QDialog(parent), books_(std::move(books)), makeTransport_([] {
        return std::make_unique<device::LibusbTransport>(ProgramDirectory() + "/" + config::kModuleDirFromProgram +
                                                         "/" + kUsbModuleName);
      }) {
  setWindowTitle(QStringLiteral("Send to Device"));
  setObjectName(QStringLiteral("sendDialog"));
  auto* layout = new QVBoxLayout(this);

  QStringList names;
  for (const QString& book : books_) names << QFileInfo(book).fileName();
  // names.front() is reached only with exactly one book, so an empty list is no problem here. In
  // the other branch the count is filled in first; a file name containing "%1" is therefore not
  // taken for a placeholder.
  auto* what = new QLabel(books_.size() == 1 ? QStringLiteral("Book: %1").arg(names.front())
                                             : QStringLiteral("%1 books: %2").arg(books_.size()).arg(names.join(", ")));
  what->setWordWrap(true);
  layout->addWidget(what);

  auto* where = new QGridLayout;
  cardChoice_ = new QRadioButton(QStringLiteral("Memory card in the folder:"));
  folder_ = new QLineEdit(Memory().value(kFolderKey).toString());
  folder_->setObjectName(QStringLiteral("folder"));
  folder_->setPlaceholderText(QStringLiteral("where the card is mounted, e.g. /media/card"));
  choose_ = new QPushButton(QStringLiteral("C&hoose…"));
  usbChoice_ = new QRadioButton(QStringLiteral("REB1100 over &USB"));
  toCard_ = new QCheckBox(QStringLiteral("onto its memory &card"));
  where->addWidget(cardChoice_, 0, 0);
  where->addWidget(folder_, 0, 1);
  where->addWidget(choose_, 0, 2);
  where->addWidget(usbChoice_, 1, 0);
  where->addWidget(toCard_, 1, 1);
  where->setColumnStretch(1, 1);
  layout->addLayout(where);
  auto* choices = new QButtonGroup(this);
  choices->addButton(cardChoice_);
  choices->addButton(usbChoice_);
  // Checked before the toggled handler is connected: that handler calls RefreshRoom, which needs
  // room_, and room_ does not exist yet.
  cardChoice_->setChecked(true);

  replace_ = new QCheckBox(QStringLiteral("&Replace books of the same name"));
  layout->addWidget(replace_);
  room_ = new QLabel;
  room_->setObjectName(QStringLiteral("room"));
  room_->setWordWrap(true);
  layout->addWidget(room_);
  progress_ = new QProgressBar;
  // A range of 0 to 0 would make Qt draw a busy indicator; 0 to 1 with value 0 is an empty bar.
  progress_->setRange(0, 1);
  progress_->setValue(0);
  layout->addWidget(progress_);
  log_ = new QPlainTextEdit;
  log_->setObjectName(QStringLiteral("log"));
  log_->setReadOnly(true);
  log_->setMinimumHeight(90);
  layout->addWidget(log_, 1);

  auto* buttons = new QDialogButtonBox;
  send_ = buttons->addButton(QStringLiteral("&Send"), QDialogButtonBox::AcceptRole);
  close_ = buttons->addButton(QDialogButtonBox::Close);
  layout->addWidget(buttons);

  // The button box's accepted signal is left unconnected, so sending does not close the dialog and
  // the log stays readable.
  connect(send_, &QPushButton::clicked, this, [this] { Send(); });
  connect(close_, &QPushButton::clicked, this, &QDialog::reject);
  connect(choose_, &QPushButton::clicked, this, [this] { ChooseFolder(); });
  // editingFinished comes on Return or loss of focus, not per keystroke, so half-typed paths are
  // not looked up.
  connect(folder_, &QLineEdit::editingFinished, this, [this] { RefreshRoom(); });
  connect(cardChoice_, &QRadioButton::toggled, this, [this](bool on) {
    folder_->setEnabled(on);
    choose_->setEnabled(on);
    toCard_->setEnabled(!on);
    RefreshRoom();
  });
  connect(toCard_, &QCheckBox::toggled, this, [this] { RefreshRoom(); });
  // The handler above has not run for the initial choice, so the state it would set for the card
  // is set by hand.
  toCard_->setEnabled(false);
  resize(560, 320);
  if (!folder_->text().isEmpty()) RefreshRoom();
}

SendDialog::~SendDialog() = default;

void SendDialog::ChooseFolder() {
  const QString dir = QFileDialog::getExistingDirectory(this, QStringLiteral("Where the Card Is Mounted"),
                                                        folder_->text().isEmpty() ? QDir::homePath() : folder_->text());
  if (dir.isEmpty()) return;
  folder_->setText(dir);
  // setText does not emit editingFinished, so the label has to be refreshed explicitly.
  RefreshRoom();
}

// Opens a new destination from the current state of the controls. Null means only that the card is
// chosen but no folder is given; other failures arrive as exceptions, which both RefreshRoom and
// Send catch and show.
std::unique_ptr<device::Destination> SendDialog::OpenDestination() {
  if (cardChoice_->isChecked()) {
    if (folder_->text().isEmpty()) return nullptr;
    return device::CardDestination(PathBytes(folder_->text()));
  }
  return device::UsbDestination(makeTransport_(),
                                toCard_->isChecked() ? device::Storage::Card : device::Storage::Internal);
}

// Plain file sizes, used to scale the progress bar. A file whose size cannot be read adds nothing.
// RefreshRoom does its own sum, because room on the destination is counted by Footprint instead.
int64_t SendDialog::BooksSize() const {
  int64_t size = 0;
  for (const QString& book : books_) {
    std::error_code ec;
    const auto n = std::filesystem::file_size(PathBytes(book), ec);
    if (!ec) size += static_cast<int64_t>(n);
  }
  return size;
}

// Does nothing during a send, so no second destination is opened beside the one Send is using.
void SendDialog::RefreshRoom() {
  if (busy_) return;
  try {
    const auto destination = OpenDestination();
    if (!destination) {
      room_->setText(QStringLiteral("Choose the folder where the card is mounted."));
      return;
    }
    const auto free = destination->Free();
    // An empty result means the room is unknown, which is different from zero bytes free.
    if (!free) {
      room_->setText(
          QStringLiteral("%1: the device does not say how much room it has.").arg(Words(destination->Where())));
      return;
    }
    int64_t needs = 0;
    for (const QString& book : books_) {
      std::error_code ec;
      const auto n = std::filesystem::file_size(PathBytes(book), ec);
      if (!ec) needs += destination->Footprint(static_cast<int64_t>(n));
    }
    const QString where = Words(destination->Where());
    // An exact fit counts as fitting, so the difference shown in the other branch is never
    // negative. It is only an estimate: needs includes books that Send may later keep back as
    // damaged or already there.
    if (needs > *free)
      room_->setText(QStringLiteral("%1: %2 free; the books need %3.")
                         .arg(where, FromUtf8(device::RoomText(*free)), FromUtf8(device::RoomText(needs))));
    else
      room_->setText(QStringLiteral("%1: %2 free now, about %3 after sending.")
                         .arg(where, FromUtf8(device::RoomText(*free)), FromUtf8(device::RoomText(*free - needs))));
  } catch (...) {
    room_->setText(FromUtf8(frontend::CurrentErrorText()));
  }
}

void SendDialog::Busy(bool busy) {
  // Set before the widgets change, so a signal raised by disabling one of them already finds
  // RefreshRoom blocked.
  busy_ = busy;
  for (QWidget* w : std::initializer_list<QWidget*>{send_, close_, cardChoice_, usbChoice_, replace_})
    w->setEnabled(!busy);
  // These three depend on the chosen destination as well, so ending a send must not simply enable
  // them all.
  folder_->setEnabled(!busy && cardChoice_->isChecked());
  choose_->setEnabled(!busy && cardChoice_->isChecked());
  toCard_->setEnabled(!busy && usbChoice_->isChecked());
}

// Sends the books one after another to a single destination and returns how many were written.
// Failures to open the destination or to handle a book go to the log rather than to the caller.
int SendDialog::Send() {
  // Events are processed during a copy, so a nested call is possible and must not start a second
  // run.
  if (busy_) return 0;
  log_->clear();
  std::unique_ptr<device::Destination> destination;
  try {
    destination = OpenDestination();
  } catch (...) {
    log_->appendPlainText(FromUtf8(frontend::CurrentErrorText()));
    return 0;
  }
  if (!destination) {
    log_->appendPlainText(QStringLiteral("Choose the folder where the card is mounted."));
    return 0;
  }
  // The folder is remembered only once the destination has opened without an error.
  if (cardChoice_->isChecked()) Memory().setValue(kFolderKey, folder_->text());
  std::optional<int64_t> freeBefore;
  try {
    freeBefore = destination->Free();
  } catch (...) {
    // The books are still tried; each says what stops it.
  }

  Busy(true);
  const int64_t total = std::max<int64_t>(BooksSize(), 1);
  // The added step keeps the range above zero for tiny books, and the cap keeps it within int. For
  // 2500 bytes, 2500 / 1024 + 1 gives 3 steps.
  progress_->setRange(0, static_cast<int>(std::min<int64_t>(total / kProgressStep + 1, 1 << 30)));
  progress_->setValue(0);
  int64_t before = 0;
  int sent = 0;
  for (const QString& book : books_) {
    const QString name = QFileInfo(book).fileName();
    // Each book has its own try block, so one that fails does not stop those after it.
    try {
      device::BookToSend read = device::ReadBookToSend(PathBytes(book));
      if (!read.check.Sound()) {
        log_->appendPlainText(QStringLiteral("%1: %2; not sent").arg(name, FromUtf8(frontend::DamageText(read.check))));
        // A book that is not sent still moves the bar on by its size, since the total included it.
        before += static_cast<int64_t>(read.bytes.size());
        continue;
      }
      const device::Placement placement =
          destination->Place(device::BookStem(DisplayText(read.title), PathBytes(name)));
      // With the box ticked, an existing book goes on to Write, which is given the same choice.
      if (placement.exists && !replace_->isChecked()) {
        log_->appendPlainText(QStringLiteral("%1: %2 is there already; kept").arg(name, Words(placement.shown)));
        before += static_cast<int64_t>(read.bytes.size());
        continue;
      }
      // A long copy is shown as it goes; the dialog takes no other input meanwhile.
      destination->Write(placement, read.bytes, replace_->isChecked(), [&](int64_t done) {
        // done counts within the current book, so the bytes before it are added: 3072 before and
        // 2048 done give step 5.
        progress_->setValue(static_cast<int>((before + done) / kProgressStep));
        // The copy runs on the interface thread, so the bar repaints only if events are handled
        // here. Excluded user input stays queued rather than being lost.
        QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
      });
      before += static_cast<int64_t>(read.bytes.size());
      log_->appendPlainText(QStringLiteral("%1 -> %2").arg(name, Words(placement.shown)));
      ++sent;
    } catch (...) {
      log_->appendPlainText(QStringLiteral("%1: %2").arg(name, FromUtf8(frontend::CurrentErrorText())));
    }
    progress_->setValue(static_cast<int>(before / kProgressStep));
  }
  // Division rounds down, so 2500 bytes reach only step 2 of 3; this fills the bar.
  progress_->setValue(progress_->maximum());
  Busy(false);
  log_->appendPlainText(QStringLiteral("%1 of %2 sent.").arg(sent).arg(books_.size()));
  try {
    const auto free = destination->Free();
    // Both figures are needed for the comparison; otherwise the label keeps its earlier text.
    if (free && freeBefore)
      room_->setText(QStringLiteral("%1: %2 free before, %3 after sending.")
                         .arg(Words(destination->Where()), FromUtf8(device::RoomText(*freeBefore)),
                              FromUtf8(device::RoomText(*free))));
  } catch (...) {
    room_->setText(FromUtf8(frontend::CurrentErrorText()));
  }
  return sent;
}

void OpenSendDialog(QWidget* parent, const QStringList& books) {
  SendDialog dialog(books, parent);
  // exec blocks until the dialog is closed, so the dialog can live on the stack.
  dialog.exec();
}

}  // namespace quarvel::app
