// SPDX-License-Identifier: MIT
#pragma once
// A REB1100 in memory, behind the same transport the real one is spoken to
// through: it takes books into its internal memory or its card while they
// fit, answers __STATUS, sends back what it holds, and can be made to
// misbehave (time out, send without end, claim room it lacks) so that the
// protocol's bounds can be seen to hold. Written from the device's facts
// alone; a real device may differ.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "device/UsbTransport.h"

namespace quarvel::testsupport {

class Reb1100Emulator : public device::UsbTransport {
 public:
  struct Setup {
    int64_t internalRoom = 8 * 1024 * 1024;
    bool card = true;
    int64_t cardRoom = 32 * 1024 * 1024;
    // What __STATUS says instead of the truth, when set.
    std::optional<std::string> statusText = std::nullopt;
    // Every bulk read returns a full packet: a file without end.
    bool endlessRead = false;
    // Time out at the n-th transfer (counted from 1), when set.
    std::optional<int> timeOutAt = std::nullopt;
    // Refuse every request, as a busy device would.
    bool refuseAll = false;
  };

  explicit Reb1100Emulator(Setup setup) : setup_(std::move(setup)) {}
  Reb1100Emulator() : Reb1100Emulator(Setup{}) {}

  void ControlOut(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, std::string_view data) override;
  std::string ControlIn(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, size_t length) override;
  void BulkOut(uint8_t endpoint, std::string_view data) override;
  std::string BulkIn(uint8_t endpoint, size_t length) override;

  // The files it holds, by the names they were sent as.
  const std::map<std::string, std::string>& Files() const { return files_; }
  // Every control request's data and every bulk write's size, in order.
  const std::vector<std::string>& Requests() const { return requests_; }
  const std::vector<size_t>& BulkWrites() const { return bulkWrites_; }
  // A request the device could not make sense of, if one came.
  const std::string& Fault() const { return fault_; }

 private:
  enum class State { Idle, SendAsked, Receiving, ReadAsked, Sending };
  void Count();
  int64_t FreeOn(bool card) const;
  std::string StatusText() const;

  Setup setup_;
  State state_ = State::Idle;
  std::map<std::string, std::string> files_;
  std::vector<std::string> requests_;
  std::vector<size_t> bulkWrites_;
  std::string fault_;
  int transfers_ = 0;
  bool ready_ = false;  // the answer to the last request
  std::string name_;
  uint32_t length_ = 0;
  std::string buffer_;
  size_t sent_ = 0;
};

}  // namespace quarvel::testsupport
