// SPDX-License-Identifier: MIT
#include "device/Destination.h"

#include <algorithm>

#include "device/Card.h"
#include "device/CardNames.h"
#include "device/DeviceError.h"

namespace quarvel::device {

namespace {

// Copies just the names, in the order of the list, as the list CardNamer starts from.
std::vector<std::string> NamesOf(const std::vector<CardFile>& files) {
  std::vector<std::string> names;
  names.reserve(files.size());
  for (const CardFile& f : files) names.push_back(f.name);
  return names;
}

// Writes to a mounted card. Naming and writing both rest on the one Card: its file list seeds the
// namer, and Place hands out the name that Write later takes from the placement.
class CardTarget : public Destination {
 public:
  // card_ has to be declared before namer_, because members are built in the order of declaration
  // and the namer is filled from card_.Files().
  explicit CardTarget(const std::string& mount) : card_(mount), namer_(NamesOf(card_.Files())) {}

  std::string Where() const override { return card_.PathOf(""); }
  std::optional<int64_t> Free() override { return card_.Room().free; }
  int64_t Footprint(int64_t size) override { return card_.Footprint(size); }
  Placement Place(std::string_view stem) override {
    const CardNamer::Name name = namer_.Claim(stem);
    return {name.file, card_.PathOf(name.file), name.onCard};
  }
  void Write(const Placement& placement, std::string_view bytes, bool replace,
             const std::function<void(int64_t)>& progress) override {
    card_.WriteBook(placement.file, bytes, replace, progress);
  }

 private:
  Card card_;
  CardNamer namer_;
};

// Writes to the device over USB. The transport is owned here, while device_ only holds a reference
// to it.
class UsbTarget : public Destination {
 public:
  // The namer starts empty, so it can only keep apart the names claimed in this run.
  UsbTarget(std::unique_ptr<UsbTransport> transport, Storage where)
      : transport_(std::move(transport)), device_(*transport_), where_(where), namer_({}) {
    // The status is read for internal memory too, so a device that refuses or does not answer
    // raises here, before any book is placed.
    const DeviceStatus status = device_.Status();
    if (where_ == Storage::Card && !status.cardPresent)
      throw EDeviceError(EDeviceError::Code::NoCard, "the REB1100 has no memory card in it");
  }

  std::string Where() const override { return where_ == Storage::Card ? "the REB1100's card" : "the REB1100's memory"; }
  // Asks the device anew at each call, so the figure follows the books already sent.
  std::optional<int64_t> Free() override {
    const DeviceStatus status = device_.Status();
    return where_ == Storage::Card ? status.cardFree : status.internalFree;
  }
  int64_t Footprint(int64_t size) override { return size; }
  Placement Place(std::string_view stem) override {
    const CardNamer::Name name = namer_.Claim(stem);
    return {name.file, DeviceBookPath(name.file, where_), false};
  }
  void Write(const Placement& placement, std::string_view bytes, bool,
             const std::function<void(int64_t)>& progress) override {
    // The path is built again from the file name, which puts it through DeviceBookPath's name
    // check once more; `shown` is only for display.
    const std::string path = DeviceBookPath(placement.file, where_);
    const int64_t needs = Footprint(static_cast<int64_t>(bytes.size()));
    // A device that does not say its room is left to refuse what does not fit.
    if (const auto free = Free(); free && needs > *free)
      throw EDeviceError(EDeviceError::Code::NoRoom, NoRoomText(needs, *free));
    device_.SendBook(path, bytes, progress);
  }

 private:
  // Must stay ahead of device_, which is built from *transport_.
  std::unique_ptr<UsbTransport> transport_;
  Reb1100 device_;
  Storage where_;
  CardNamer namer_;
};

}  // namespace

// Rounds up to whole kilobytes: 16,715,001 bytes become 16,716 KB and a single byte becomes 1 KB.
// Negative input counts as 0.
std::string RoomText(int64_t bytes) {
  const std::string digits = std::to_string((std::max<int64_t>(bytes, 0) + 999) / 1000);
  std::string text;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where a multiple of three digits is left: in "16716" that is at i = 2, with
    // three to go. The test i > 0 keeps "123456" from starting with a comma.
    if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
    text += digits[i];
  }
  return text + " KB";
}

std::unique_ptr<Destination> CardDestination(const std::string& mount) { return std::make_unique<CardTarget>(mount); }

std::unique_ptr<Destination> UsbDestination(std::unique_ptr<UsbTransport> transport, Storage where) {
  return std::make_unique<UsbTarget>(std::move(transport), where);
}

}  // namespace quarvel::device
