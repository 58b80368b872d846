// SPDX-License-Identifier: MIT
// The REB1100's protocol against the emulator of the device: what goes on
// the wire, where books land, and that nothing but books is ever sent and
// no answer of the device can make us wait or read without end.

#include <gtest/gtest.h>

#include <fstream>

#include "device/Destination.h"
#include "device/DeviceError.h"
#include "device/LibusbTransport.h"
#include "device/Reb1100.h"
#include "tests/support/Reb1100Emulator.h"

namespace quarvel::device {
namespace {

using testsupport::Reb1100Emulator;
using Code = EDeviceError::Code;

std::string Le32(uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

// The code of the EDeviceError `f` raises, or nothing.
template <typename F>
std::optional<Code> CodeOf(F&& f) {
  try {
    f();
  } catch (const EDeviceError& e) {
    return e.ErrorCode();
  }
  return std::nullopt;
}

TEST(Reb1100, SendsABookAsTheDeviceTakesIt) {
  Reb1100Emulator device;
  Reb1100 reb(device);
  const std::string book(2 * 4096 + 100, 'r');
  std::vector<int64_t> heard;
  reb.SendBook("\\books\\story.rb", book, [&](int64_t n) { heard.push_back(n); });
  EXPECT_EQ(device.Fault(), "");
  ASSERT_EQ(device.Files().count("\\books\\story.rb"), 1u);
  EXPECT_EQ(device.Files().at("\\books\\story.rb"), book);
  ASSERT_EQ(device.Requests().size(), 1u);
  EXPECT_EQ(device.Requests()[0], Le32(static_cast<uint32_t>(book.size())) + Le32(15) + "\\books\\story.rb");
  EXPECT_EQ(device.BulkWrites(), (std::vector<size_t>{4096, 4096, 100, 0}));  // a zero-length packet ends it
  EXPECT_EQ(heard, (std::vector<int64_t>{4096, 8192, 8292}));
}

TEST(Reb1100, ABookOfWholePacketsEndsWithAZeroLengthPacketToo) {
  Reb1100Emulator device;
  Reb1100(device).SendBook("\\SM\\books\\a.rb", std::string(4096, 'x'));
  EXPECT_EQ(device.BulkWrites(), (std::vector<size_t>{4096, 0}));
  EXPECT_EQ(device.Files().at("\\SM\\books\\a.rb").size(), 4096u);
}

TEST(Reb1100, ReadsItsStatus) {
  Reb1100Emulator device(Reb1100Emulator::Setup{.internalRoom = 5000, .cardRoom = 9000});
  const DeviceStatus status = Reb1100(device).Status();
  EXPECT_TRUE(status.cardPresent);
  EXPECT_EQ(status.internalFree, 5000);
  EXPECT_EQ(status.cardFree, 9000);
  EXPECT_EQ(device.Requests().at(0), Le32(8) + "__STATUS");
}

TEST(Reb1100, StatusLinesAsTheyCome) {
  struct Case {
    const char* text;
    bool card;
    std::optional<int64_t> internal, cardFree;
  } cases[] = {
      {"SM_PRESENT=\"Yes\"\nFLASHFREE=\"100\"\nSM_FLASHFREE=\"200\"\n", true, 100, 200},
      {"SM_PRESENT=\"Yes\"\r\nFLASHFREE=\"100\"\r\nSM_FLASHFREE=\"200\"\r\n", true, 100, 200},
      {"SM_PRESENT=\"No\"\nFLASHFREE=\"100\"\nSM_FLASHFREE=\"200\"\n", false, 100, std::nullopt},
      {"FLASHFREE=\"-5\"\nSM_PRESENT=\"Yes\"\nSM_FLASHFREE=\"12x\"", true, std::nullopt, std::nullopt},
      {"FLASHFREE=\"99999999999999999999999\"\n", false, std::nullopt, std::nullopt},
      {"FLASHFREE=7\nOTHER=\"1\"\ngarbage\n\n", false, 7, std::nullopt},
      {"", false, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const DeviceStatus s = ParseDeviceStatus(c.text);
    EXPECT_EQ(s.cardPresent, c.card) << c.text;
    EXPECT_EQ(s.internalFree, c.internal) << c.text;
    EXPECT_EQ(s.cardFree, c.cardFree) << c.text;
  }
}

TEST(Reb1100, NothingButBooksIsSent) {
  Reb1100Emulator device;
  Reb1100 reb(device);
  for (const char* name :
       {"\\system\\firmware.bin", "\\books\\..\\boot.rb", "\\books\\story.exe", "__STATUS", "\\SM\\books\\a\\b.rb", ""})
    EXPECT_EQ(CodeOf([&] { reb.SendBook(name, "x"); }), Code::NotABookName) << name;
  EXPECT_TRUE(device.Requests().empty());  // refused before anything went out
}

TEST(Reb1100, AnswersThatWouldHoldUsUpAreBounded) {
  {
    SCOPED_TRACE("a file without end");
    Reb1100Emulator device(Reb1100Emulator::Setup{.endlessRead = true});
    EXPECT_EQ(CodeOf([&] { Reb1100(device).Status(); }), Code::BadAnswer);
  }
  {
    SCOPED_TRACE("no answer in time");
    Reb1100Emulator device(Reb1100Emulator::Setup{.timeOutAt = 2});
    EXPECT_EQ(CodeOf([&] { Reb1100(device).SendBook("\\books\\a.rb", "book"); }), Code::TimedOut);
    EXPECT_TRUE(device.Files().empty());
  }
  {
    SCOPED_TRACE("a busy device");
    Reb1100Emulator device(Reb1100Emulator::Setup{.refuseAll = true});
    EXPECT_EQ(CodeOf([&] { Reb1100(device).SendBook("\\books\\a.rb", "book"); }), Code::Refused);
    EXPECT_TRUE(device.BulkWrites().empty());  // not a byte of the book after a refusal
    EXPECT_EQ(CodeOf([&] { Reb1100(device).Status(); }), Code::Refused);
  }
}

TEST(UsbDestination, ChecksTheRoomFirst) {
  auto owned = std::make_unique<Reb1100Emulator>(Reb1100Emulator::Setup{.internalRoom = 10000});
  Reb1100Emulator& device = *owned;
  auto target = UsbDestination(std::move(owned), Storage::Internal);
  EXPECT_EQ(target->Free(), 10000);
  const Placement first = target->Place("story");
  EXPECT_EQ(first.file, "story.rb");
  EXPECT_EQ(first.shown, "\\books\\story.rb");
  target->Write(first, std::string(6000, 'a'), false, {});
  EXPECT_EQ(target->Free(), 4000);
  const Placement second = target->Place("story");
  EXPECT_EQ(second.file, "story-2.rb");
  const size_t writes = device.BulkWrites().size();
  EXPECT_EQ(CodeOf([&] { target->Write(second, std::string(6000, 'b'), false, {}); }), Code::NoRoom);
  EXPECT_EQ(device.BulkWrites().size(), writes);
  EXPECT_EQ(device.Files().size(), 1u);
}

TEST(UsbDestination, TheCardOnlyWhenThereIsOne) {
  EXPECT_EQ(CodeOf([] {
              UsbDestination(std::make_unique<Reb1100Emulator>(Reb1100Emulator::Setup{.card = false}), Storage::Card);
            }),
            Code::NoCard);
  auto owned = std::make_unique<Reb1100Emulator>();
  Reb1100Emulator& device = *owned;
  auto target = UsbDestination(std::move(owned), Storage::Card);
  target->Write(target->Place("Fables"), "book", false, {});
  EXPECT_EQ(device.Files().count("\\SM\\books\\Fables.rb"), 1u);
}

TEST(UsbDestination, AStatusThatLiesAboutTheRoomEndsInARefusal) {
  // It claims a lot is free; the device then refuses the book itself.
  auto owned = std::make_unique<Reb1100Emulator>(
      Reb1100Emulator::Setup{.internalRoom = 100, .statusText = "SM_PRESENT=\"No\"\nFLASHFREE=\"50000000\"\n"});
  Reb1100Emulator& device = *owned;
  auto target = UsbDestination(std::move(owned), Storage::Internal);
  EXPECT_EQ(CodeOf([&] { target->Write(target->Place("big"), std::string(5000, 'x'), false, {}); }), Code::Refused);
  EXPECT_TRUE(device.Files().empty());
  EXPECT_TRUE(device.BulkWrites().empty());
}

// The rule a message tells people to add is the one the package installs.
TEST(UsbPermission, TheRuleSaidIsTheRuleInstalled) {
  std::ifstream file(std::string(QUARVEL_SOURCE_DIR) + "/data/udev/" + std::string(kUdevRuleFile));
  ASSERT_TRUE(file);
  std::string line, rule;
  while (std::getline(file, line))
    if (!line.empty() && line[0] != '#') rule = line;
  EXPECT_EQ(rule, kUdevRule);
}

}  // namespace
}  // namespace quarvel::device
