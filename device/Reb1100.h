// SPDX-License-Identifier: MIT
#pragma once
// The REB1100's own USB protocol (it is no mass-storage disk): files sent
// to and read from its internal memory or its memory card by name. Only
// books are ever sent -- a name the device gives its firmware or system
// files is refused before a byte goes out -- and every answer of the device
// is bounded: a status of the wrong size, a file that never ends.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "device/UsbTransport.h"

namespace quarvel::device {

namespace reb1100 {
inline constexpr uint16_t kVendor = 0x0993;
inline constexpr uint16_t kProduct = 0x0001;
inline constexpr int kConfigurationIndex = 0;
inline constexpr int kInterface = 1;
inline constexpr uint8_t kRequestOut = 0x42;  // vendor, to the device
inline constexpr uint8_t kRequestIn = 0xC2;   // vendor, from the device
inline constexpr uint8_t kSendFile = 0x00;    // OUT: length, name length, name
inline constexpr uint8_t kReadFile = 0x01;    // OUT: name length, name
inline constexpr uint8_t kReadStatus = 0x02;  // IN: 4 bytes, after kReadFile
inline constexpr uint8_t kSendStatus = 0x03;  // IN: 4 bytes, after kSendFile
inline constexpr uint8_t kBulkOut = 0x02;     // endpoint 2
inline constexpr uint8_t kBulkIn = 0x82;
inline constexpr size_t kPacket = 4096;  // bulk transfers go in pieces of this
inline constexpr size_t kStatusBytes = 4;
// The name that reads the device's status lines.
inline constexpr std::string_view kStatusName = "__STATUS";
// Where books go.
inline constexpr std::string_view kInternalFolder = "\\books\\";
inline constexpr std::string_view kCardFolder = "\\SM\\books\\";
// The longest name a request carries, and the most a status may hold.
inline constexpr size_t kMaxNameLength = 255;
inline constexpr size_t kMaxStatusLength = 64 * 1024;
// The largest book the device is sent: more than its memory and its
// largest card hold.
inline constexpr int64_t kMaxBookSize = 256LL * 1024 * 1024;
}  // namespace reb1100

enum class Storage { Internal, Card };

// The device's name for the book file `fileName` (a name IsBookFileName
// takes): "\books\NAME.rb" or "\SM\books\NAME.rb". Raises
// EDeviceError(NotABookName) for any other file name.
std::string DeviceBookPath(std::string_view fileName, Storage where);
// True for a name on the device that a book of ours may carry: one of the
// two book folders, then a book's file name.
bool IsDeviceBookPath(std::string_view path);

struct DeviceStatus {
  bool cardPresent = false;
  std::optional<int64_t> internalFree;  // bytes, when the device says
  std::optional<int64_t> cardFree;
};

// The status lines (SM_PRESENT="Yes", FLASHFREE="N", SM_FLASHFREE="N") read
// into a status; lines it does not know are passed over, a number that is
// no number (or beyond what any device holds) counts as not said.
DeviceStatus ParseDeviceStatus(std::string_view text);

class Reb1100 {
 public:
  // Speaks through `transport`, which must outlast this object.
  explicit Reb1100(UsbTransport& transport) : transport_(transport) {}

  // Reads the device's status. Raises EDeviceError as the transport does,
  // Refused when the device will not give it, BadAnswer when it is longer
  // than reb1100::kMaxStatusLength.
  DeviceStatus Status();

  // Sends the book `bytes` as `devicePath` (IsDeviceBookPath must take it,
  // else NotABookName before anything is sent). Raises Refused when the
  // device's answer to the request is not all zero (it is busy, full or
  // will not take the name), and as the transport does. `progress` (when
  // set) hears the bytes sent so far.
  void SendBook(std::string_view devicePath, std::string_view bytes, const std::function<void(int64_t)>& progress = {});

  // Reads the file `devicePath` of at most `limit` bytes; BadAnswer when the
  // device sends more, Refused when it will not send it.
  std::string ReadFile(std::string_view devicePath, size_t limit);

 private:
  UsbTransport& transport_;
};

}  // namespace quarvel::device
