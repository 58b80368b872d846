// SPDX-License-Identifier: MIT
#pragma once
// The REB1100 on the USB bus, through libusb-1.0 in the USB module
// (device/UsbModuleAbi.h), loaded the first time a device is opened: found
// by its vendor and product, its first configuration set, its interface
// claimed (a kernel driver that holds it is let go for the time). Every
// transfer has a time-out.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "device/UsbTransport.h"

namespace quarvel::device {

// The udev rule that lets the person at the computer use the device, as
// the package installs it.
inline constexpr std::string_view kUdevRuleFile = "60-quarvel-reb1100.rules";
inline constexpr std::string_view kUdevRule =
    "SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", ATTR{idVendor}==\"0993\", ATTR{idProduct}==\"0001\", "
    "TAG+=\"uaccess\"";

class LibusbTransport : public UsbTransport {
 public:
  // Opens the first REB1100 on the bus through the module at `modulePath`.
  // Raises EDeviceError: NoDevice when there is none, NoPermission (naming
  // the udev rule to add) when the system will not let us open it, Busy
  // when another program holds it, Transfer for anything else, and for a
  // module that cannot be loaded.
  explicit LibusbTransport(const std::string& modulePath, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  ~LibusbTransport() override;
  LibusbTransport(const LibusbTransport&) = delete;
  LibusbTransport& operator=(const LibusbTransport&) = delete;

  void ControlOut(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, std::string_view data) override;
  std::string ControlIn(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, size_t length) override;
  void BulkOut(uint8_t endpoint, std::string_view data) override;
  std::string BulkIn(uint8_t endpoint, size_t length) override;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quarvel::device
