// SPDX-License-Identifier: MIT
#pragma once
// "Send to device…": books onto a memory card mounted on the computer (the
// folder is remembered) or onto the REB1100 over USB, with the room before
// and after and the progress of a long copy. It takes a list of book paths,
// so any window that shows books can offer it. Names, room and safe
// writing are the device layer's (device/Destination.h); the dialog only
// shows them.

#include <QDialog>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>

#include "device/UsbTransport.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;

namespace quarvel::device {
class Destination;
}

namespace quarvel::app {

class SendDialog : public QDialog {
 public:
  // Where the card's folder is remembered between runs.
  static constexpr const char* kSettingsOrganization = "Quarvel";
  static constexpr const char* kSettingsApplication = "Device";

  using TransportMaker = std::function<std::unique_ptr<device::UsbTransport>()>;

  // The RB books at `books` (paths), to be sent.
  explicit SendDialog(QStringList books, QWidget* parent = nullptr);
  ~SendDialog() override;

  // How the USB device is reached (the tests give an emulator); by default
  // through libusb.
  void SetTransportMaker(TransportMaker maker) { makeTransport_ = std::move(maker); }

  // Sends the books where the dialog says. Returns how many were sent; what
  // became of each is in the dialog's log.
  int Send();
  // Shows the room where the books would go, before and after.
  void RefreshRoom();

  QLineEdit* FolderEdit() const { return folder_; }
  QRadioButton* CardChoice() const { return cardChoice_; }
  QRadioButton* UsbChoice() const { return usbChoice_; }
  QCheckBox* ToCardBox() const { return toCard_; }
  QCheckBox* ReplaceBox() const { return replace_; }
  QLabel* RoomLabel() const { return room_; }
  QPlainTextEdit* Log() const { return log_; }
  QProgressBar* Progress() const { return progress_; }
  QPushButton* SendButton() const { return send_; }

 private:
  std::unique_ptr<device::Destination> OpenDestination();
  int64_t BooksSize() const;
  void ChooseFolder();
  void Busy(bool busy);

  QStringList books_;
  TransportMaker makeTransport_;
  QLineEdit* folder_ = nullptr;
  QRadioButton* cardChoice_ = nullptr;
  QRadioButton* usbChoice_ = nullptr;
  QCheckBox* toCard_ = nullptr;
  QCheckBox* replace_ = nullptr;
  QLabel* room_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QPlainTextEdit* log_ = nullptr;
  QPushButton* send_ = nullptr;
  QPushButton* close_ = nullptr;
  QPushButton* choose_ = nullptr;
  bool busy_ = false;
};

// Opens the dialog for `books` over `parent` and waits until it is closed.
void OpenSendDialog(QWidget* parent, const QStringList& books);

}  // namespace quarvel::app
