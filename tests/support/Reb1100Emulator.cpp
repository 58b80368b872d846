// SPDX-License-Identifier: MIT
#include "tests/support/Reb1100Emulator.h"

#include <algorithm>

#include "device/DeviceError.h"
#include "device/Reb1100.h"

namespace quarvel::testsupport {

namespace {

namespace r = device::reb1100;
using device::EDeviceError;

// Builds the value from the highest byte down, so the bytes 10 02 00 00 give 0x0210. The cast to
// unsigned char keeps bytes of 0x80 and above from sign-extending. Callers check the length first:
// four bytes must follow `at`.
uint32_t Le32(std::string_view data, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(data[at + static_cast<size_t>(i)]);
  return v;
}

bool StartsWith(std::string_view name, std::string_view folder) { return name.substr(0, folder.size()) == folder; }

}  // namespace

// Runs first in the four transfer methods, so a time-out is thrown before anything is recorded or
// the state moves. The count goes on afterwards: with timeOutAt 3 the third transfer throws and
// the fourth goes through.
void Reb1100Emulator::Count() {
  ++transfers_;
  if (setup_.timeOutAt && transfers_ == *setup_.timeOutAt)
    throw EDeviceError(EDeviceError::Code::TimedOut, "the REB1100 did not answer in time (emulated)");
}

// A name without the card's prefix counts as internal. A held file counts even while its
// replacement is offered: with room for 100 bytes and a 60-byte file held, sending those 60 bytes
// again is refused.
int64_t Reb1100Emulator::FreeOn(bool card) const {
  int64_t used = 0;
  for (const auto& [name, data] : files_)
    if (StartsWith(name, r::kCardFolder) == card) used += static_cast<int64_t>(data.size());
  return (card ? setup_.cardRoom : setup_.internalRoom) - used;
}

std::string Reb1100Emulator::StatusText() const {
  // Changes the report alone; ControlOut still measures with FreeOn, so the device can claim room
  // and then refuse the file.
  if (setup_.statusText) return *setup_.statusText;
  std::string text = std::string("SM_PRESENT=\"") + (setup_.card ? "Yes" : "No") + "\"\n";
  text += "FLASHFREE=\"" + std::to_string(FreeOn(false)) + "\"\n";
  text += "SM_FLASHFREE=\"" + std::to_string(setup_.card ? FreeOn(true) : 0) + "\"\n";
  return text;
}

void Reb1100Emulator::ControlOut(uint8_t requestType, uint8_t request, uint16_t, uint16_t, std::string_view data) {
  Count();
  requests_.emplace_back(data);
  // A new request abandons the one before it. A malformed request therefore leaves the state Idle,
  // and the status query after it is out of turn.
  ready_ = false;
  state_ = State::Idle;
  if (requestType != r::kRequestOut) {
    fault_ = "a request of type " + std::to_string(requestType);
    return;
  }
  if (request == r::kSendFile) {
    // The data is the file's length, the name's length, then the name: a 10-byte name makes 18
    // bytes.
    if (data.size() < 8 || Le32(data, 4) != data.size() - 8) {
      fault_ = "a send request of the wrong length";
      return;
    }
    length_ = Le32(data, 0);
    name_ = std::string(data.substr(8));
    const bool card = StartsWith(name_, r::kCardFolder);
    const bool place = card ? setup_.card : StartsWith(name_, r::kInternalFolder);
    // A refusal is no fault: the state still becomes SendAsked, and ControlIn gives the bad news.
    ready_ = !setup_.refuseAll && place && static_cast<int64_t>(length_) <= FreeOn(card);
    state_ = State::SendAsked;
  } else if (request == r::kReadFile) {
    if (data.size() < 4 || Le32(data, 0) != data.size() - 4) {
      fault_ = "a read request of the wrong length";
      return;
    }
    name_ = std::string(data.substr(4));
    // An unknown name leaves ready_ false, so the old contents of buffer_ are never sent.
    if (name_ == r::kStatusName) {
      buffer_ = StatusText();
      ready_ = !setup_.refuseAll;
    } else if (const auto it = files_.find(name_); it != files_.end()) {
      buffer_ = it->second;
      ready_ = !setup_.refuseAll;
    }
    sent_ = 0;
    state_ = State::ReadAsked;
  } else {
    fault_ = "request " + std::to_string(request);
  }
}

std::string Reb1100Emulator::ControlIn(uint8_t requestType, uint8_t request, uint16_t, uint16_t, size_t length) {
  Count();
  const bool expected = requestType == r::kRequestIn && ((request == r::kSendStatus && state_ == State::SendAsked) ||
                                                         (request == r::kReadStatus && state_ == State::ReadAsked));
  if (!expected) fault_ = "a status asked for out of turn";
  std::string answer(std::min<size_t>(length, r::kStatusBytes), '\0');
  if (!expected || !ready_) {
    // Zero bytes mean yes and 0x01 bytes mean no; after a no the request is over.
    answer.assign(answer.size(), '\x01');
    state_ = State::Idle;
    return answer;
  }
  if (state_ == State::SendAsked) {
    buffer_.clear();
    state_ = State::Receiving;
  } else {
    state_ = State::Sending;
  }
  return answer;
}

void Reb1100Emulator::BulkOut(uint8_t endpoint, std::string_view data) {
  Count();
  bulkWrites_.push_back(data.size());
  if (endpoint != r::kBulkOut || state_ != State::Receiving) {
    fault_ = "a bulk write out of turn";
    return;
  }
  if (data.size() > r::kPacket) fault_ = "a bulk write larger than a packet";
  if (!data.empty()) {
    buffer_ += data;
    return;
  }
  // The zero-length packet ends the file: kept only when it is whole.
  if (buffer_.size() == length_)
    files_[name_] = buffer_;
  else
    fault_ = "a file of " + std::to_string(buffer_.size()) + " bytes announced as " + std::to_string(length_);
  state_ = State::Idle;
}

std::string Reb1100Emulator::BulkIn(uint8_t endpoint, size_t length) {
  Count();
  if (endpoint != r::kBulkIn || state_ != State::Sending) {
    fault_ = "a bulk read out of turn";
    return {};
  }
  if (setup_.endlessRead) return std::string(length, 'x');
  // The min keeps substr from throwing past the end. A short piece ends the transfer: 128 bytes
  // read 64 at a time need a third, empty read.
  const std::string piece = buffer_.substr(std::min(sent_, buffer_.size()), length);
  sent_ += piece.size();
  if (piece.size() < length) state_ = State::Idle;
  return piece;
}

}  // namespace quarvel::testsupport
