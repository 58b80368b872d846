// SPDX-License-Identifier: MIT
#pragma once
// Where books are sent: a memory card mounted on the computer, or the
// REB1100 over USB (its internal memory or its card). The front ends name
// the books, show the room and write through this one interface, so that
// a rule (a name's shape, the room checked first) holds for both.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "device/Reb1100.h"
#include "device/UsbTransport.h"

namespace quarvel::device {

class Card;

struct Placement {
  std::string file;   // the book's file name, as it is written
  std::string shown;  // where it goes, for people: a path on the computer or on the device
  // A book of that name is there already (on a card; the device does not
  // say what it holds).
  bool exists = false;
};

class Destination {
 public:
  virtual ~Destination() = default;
  // Where the books go, for people: "/media/card/Books", "the REB1100's card".
  virtual std::string Where() const = 0;
  // The room free now in bytes; nothing when the device does not say.
  virtual std::optional<int64_t> Free() = 0;
  // What a book of `size` bytes takes of that room.
  virtual int64_t Footprint(int64_t size) = 0;
  // The name the next book of `stem` (BookStem) gets: a book placed before
  // in this run never shares it.
  virtual Placement Place(std::string_view stem) = 0;
  // Writes `bytes` where `placement` says. Raises EDeviceError(NoRoom)
  // before anything is written when the book does not fit,
  // EFileExistsError when a book is there and `replace` is not set, and
  // what the card or the device raise; a failure leaves no book cut short
  // under the name. `progress` hears the bytes written so far.
  virtual void Write(const Placement& placement, std::string_view bytes, bool replace,
                     const std::function<void(int64_t)>& progress) = 0;
};

// A room in bytes for people, in whole kilobytes of 1000 bytes (as cards
// are sold): "16,716 KB".
std::string RoomText(int64_t bytes);

// The card mounted at `mount` (raises as Card does).
std::unique_ptr<Destination> CardDestination(const std::string& mount);
// The REB1100 behind `transport`, its memory or its card as `where` says.
// Reads its status first: raises EDeviceError(NoCard) for the card when
// none is in it, and what the protocol raises.
std::unique_ptr<Destination> UsbDestination(std::unique_ptr<UsbTransport> transport, Storage where);

}  // namespace quarvel::device
