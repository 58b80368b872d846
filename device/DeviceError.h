// SPDX-License-Identifier: MIT
#pragma once
// What goes wrong with a reading device or its memory card that is no
// failure of a file: no device, no permission to use it, a device that is
// busy, refuses or answers nonsense, a card without room. The code tells
// them apart; the detail says it in plain words, with what to do where
// there is something to do (the udev rule to add).

#include <cstdint>
#include <string>

#include "base/Exceptions.h"

namespace quarvel::device {

class EDeviceError : public EQuarvelError {
 public:
  enum class Code {
    NoDevice,      // no such device on the bus
    NoPermission,  // the system lets us not open it
    Busy,          // another program or driver holds it
    TimedOut,      // a transfer got no answer in time
    Transfer,      // a transfer failed otherwise
    Refused,       // the device answered that it will not take the request
    BadAnswer,     // an answer of the wrong shape or beyond our bounds
    NoCard,        // the device has no memory card in it
    NoRoom,        // the book does not fit in what is free
    NotABookName,  // a name on the device that is no book's (firmware, system files)
  };
  EDeviceError(Code code, std::string detail) : EQuarvelError(std::move(detail), ErrorCause::Other), code_(code) {}
  Code ErrorCode() const { return code_; }

 private:
  Code code_;
};

// The detail of NoRoom.
inline std::string NoRoomText(int64_t needs, int64_t free) {
  return "the book takes " + std::to_string(needs) + " bytes, and " + std::to_string(free) + " are free";
}

}  // namespace quarvel::device
