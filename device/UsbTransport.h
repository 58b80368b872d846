// SPDX-License-Identifier: MIT
#pragma once
// The few USB transfers the REB1100 is spoken to with, behind an interface
// so that the protocol (device/Reb1100.h) runs as well against the real
// device (device/LibusbTransport.h) as against an emulator of it in the
// tests. Every call either completes within the transport's time-out or
// raises EDeviceError (TimedOut, Transfer, NoDevice when it was unplugged).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quarvel::device {

class UsbTransport {
 public:
  virtual ~UsbTransport() = default;

  // A vendor control request to the device carrying `data`.
  virtual void ControlOut(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                          std::string_view data) = 0;
  // A vendor control request from the device; returns what it sent, at most
  // `length` bytes.
  virtual std::string ControlIn(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                                size_t length) = 0;
  // One bulk write of `data` to `endpoint` (an empty one is a zero-length
  // packet).
  virtual void BulkOut(uint8_t endpoint, std::string_view data) = 0;
  // One bulk read from `endpoint`: at most `length` bytes.
  virtual std::string BulkIn(uint8_t endpoint, size_t length) = 0;
};

}  // namespace quarvel::device
