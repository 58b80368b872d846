// SPDX-License-Identifier: MIT
// "Send to device…": books onto a card folder (remembered) and onto the
// REB1100 through the emulator, the room shown before and after, what is
// not sent and why.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QSettings>
#include <filesystem>

#include "app/device/SendDialog.h"
#include "tests/support/AppTestUtil.h"
#include "tests/support/Reb1100Emulator.h"

namespace quarvel {
namespace {

namespace fs = std::filesystem;
using app::SendDialog;
using testsupport::CompressedEntryBytes;
using testsupport::Q;
using testsupport::RbWriter;
using testsupport::ReadFile;
using testsupport::Reb1100Emulator;
using testsupport::TempDir;

std::string S(const QString& s) { return s.toStdString(); }

// Saves a one-page book whose page unpacks to some 300,000 characters, and returns its path. The
// title matters as much as the content: the tests look for it as the file name on the device,
// blanks turned to underscores, so b.rb titled "The Fox" arrives as The_Fox.rb.
std::string SaveTitled(const TempDir& dir, const std::string& file, const std::string& title) {
  RbWriter w;
  w.Compressed("page.html", "<HTML><BODY><P>" + std::string(300000, 'w') + "</P></BODY></HTML>")
      .Info("TITLE=" + title + "\nBODY=page.html\n");
  w.Save(dir / file);
  return dir / file;
}

// The dialog's transport, forwarding to an emulator the test keeps.
class Forward : public device::UsbTransport {
 public:
  // Holds a reference while the dialog gets the transport itself by unique_ptr, so the emulator
  // must outlive the dialog. Its files can then be read after the transport is gone.
  explicit Forward(Reb1100Emulator& to) : to_(to) {}
  void ControlOut(uint8_t t, uint8_t r, uint16_t v, uint16_t i, std::string_view d) override {
    to_.ControlOut(t, r, v, i, d);
  }
  std::string ControlIn(uint8_t t, uint8_t r, uint16_t v, uint16_t i, size_t n) override {
    return to_.ControlIn(t, r, v, i, n);
  }
  void BulkOut(uint8_t e, std::string_view d) override { to_.BulkOut(e, d); }
  std::string BulkIn(uint8_t e, size_t n) override { return to_.BulkIn(e, n); }

 private:
  Reb1100Emulator& to_;
};

class SendToDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    // setPath does not reach QSettings objects that exist already, so both formats are redirected
    // here, before a test builds its first dialog.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, Q(settings / "s"));
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, Q(settings / "s"));
  }
  TempDir settings, books, card;
};

TEST_F(SendToDevice, OntoACardFolderWithTheRoomBeforeAndAfter) {
  const std::string a = SaveTitled(books, "a.rb", "Fables of Aesop");
  const std::string b = SaveTitled(books, "b.rb", "The Fox");
  {
    SendDialog dialog({Q(a), Q(b)});
    EXPECT_TRUE(dialog.CardChoice()->isChecked());
    dialog.FolderEdit()->setText(Q(card.path().string()));
    // Called by hand, so that the label is known to be worked out for the folder just set before
    // its text is read.
    dialog.RefreshRoom();
    EXPECT_NE(S(dialog.RoomLabel()->text()).find("free now, about"), std::string::npos)
        << S(dialog.RoomLabel()->text());
    // Send returns how many books were written: 2 now, 0 when both are kept further down, 2 again
    // once replacing is ticked.
    EXPECT_EQ(dialog.Send(), 2) << S(dialog.Log()->toPlainText());
    EXPECT_EQ(ReadFile(card.path() / "Books" / "Fables_of_Aesop.rb"), ReadFile(a));
    EXPECT_EQ(ReadFile(card.path() / "Books" / "The_Fox.rb"), ReadFile(b));
    EXPECT_NE(S(dialog.RoomLabel()->text()).find("free before, "), std::string::npos);
    EXPECT_EQ(dialog.Progress()->value(), dialog.Progress()->maximum());

    // Again: the books there are kept unless the box says to replace them.
    EXPECT_EQ(dialog.Send(), 0);
    EXPECT_NE(S(dialog.Log()->toPlainText()).find("is there already; kept"), std::string::npos);
    dialog.ReplaceBox()->setChecked(true);
    EXPECT_EQ(dialog.Send(), 2);
  }
  // The folder is remembered.
  SendDialog again({Q(a)});
  EXPECT_EQ(S(again.FolderEdit()->text()), card.path().string());
}

TEST_F(SendToDevice, ADamagedBookOrAHostileCardIsSaidSoAndNothingWritten) {
  RbWriter broken;
  // The page's packed data is the text "not zlib", which cannot be inflated. The title stays
  // readable, so Broken.rb is the name that must not turn up.
  broken.Raw("page.html", CompressedEntryBytes(1, 20, {"not zlib"}), 8).Info("TITLE=Broken\n");
  broken.Save(books / "broken.rb");
  TempDir outside;
  // Were the link followed, the book would land in "outside", beyond the card; the last check of
  // the test looks there.
  fs::create_directory_symlink(outside.path(), card.path() / "Books");

  SendDialog dialog({Q(books / "broken.rb")});
  dialog.FolderEdit()->setText(Q(card.path().string()));
  dialog.RefreshRoom();
  EXPECT_NE(S(dialog.RoomLabel()->text()).find("symbolic link"), std::string::npos);
  EXPECT_EQ(dialog.Send(), 0);
  EXPECT_NE(S(dialog.Log()->toPlainText()).find("symbolic link"), std::string::npos);

  // This removes the link, not the directory it points to. With the folder no longer in the way,
  // the damaged page is the reason left for sending nothing.
  fs::remove(card.path() / "Books");
  EXPECT_EQ(dialog.Send(), 0);
  EXPECT_NE(S(dialog.Log()->toPlainText()).find("the book is damaged"), std::string::npos)
      << S(dialog.Log()->toPlainText());
  EXPECT_FALSE(fs::exists(card.path() / "Books" / "Broken.rb"));
  EXPECT_TRUE(fs::is_empty(outside.path()));
}

TEST_F(SendToDevice, OntoTheReb1100OverUsb) {
  const std::string a = SaveTitled(books, "a.rb", "Fables of Aesop");
  // A card room of 100 is too little for the book, so one device shows both outcomes: its memory
  // takes the book, its card refuses it.
  Reb1100Emulator device(Reb1100Emulator::Setup{.cardRoom = 100});
  SendDialog dialog({Q(a)});
  // Set before the USB choice is ticked: no RefreshRoom follows, so ticking must itself ask the
  // device for its room.
  dialog.SetTransportMaker([&] { return std::make_unique<Forward>(device); });
  dialog.UsbChoice()->setChecked(true);
  EXPECT_TRUE(dialog.ToCardBox()->isEnabled());
  EXPECT_NE(S(dialog.RoomLabel()->text()).find("the REB1100's memory"), std::string::npos)
      << S(dialog.RoomLabel()->text());
  EXPECT_EQ(dialog.Send(), 1) << S(dialog.Log()->toPlainText());
  EXPECT_EQ(device.Files().at("\\books\\Fables_of_Aesop.rb"), ReadFile(a));

  // Its card has not the room: said before, refused when sent.
  dialog.ToCardBox()->setChecked(true);
  EXPECT_NE(S(dialog.RoomLabel()->text()).find("the books need"), std::string::npos) << S(dialog.RoomLabel()->text());
  EXPECT_EQ(dialog.Send(), 0);
  EXPECT_EQ(device.Files().count("\\SM\\books\\Fables_of_Aesop.rb"), 0u);
}

}  // namespace
}  // namespace quarvel
