// SPDX-License-Identifier: MIT
#include "device/LibusbTransport.h"

#include <libusb.h>

#include <algorithm>
#include <vector>

#include "device/DeviceError.h"
#include "device/Reb1100.h"

namespace quarvel::device {

namespace {

using Code = EDeviceError::Code;

[[noreturn]] void Fail(int error, const std::string& doing) {
  const std::string reason = libusb_strerror(static_cast<libusb_error>(error));
  switch (error) {
    case LIBUSB_ERROR_NO_DEVICE:
    case LIBUSB_ERROR_NOT_FOUND:
      throw EDeviceError(Code::NoDevice, "the REB1100 is gone (" + doing + ")");
    case LIBUSB_ERROR_ACCESS:
      throw EDeviceError(Code::NoPermission, "no permission to use the REB1100; the package installs the udev rule " +
                                                 std::string(kUdevRuleFile) + ", else put the line '" +
                                                 std::string(kUdevRule) + "' in /etc/udev/rules.d/" +
                                                 std::string(kUdevRuleFile) +
                                                 ", then unplug the device and plug it in again");
    case LIBUSB_ERROR_BUSY:
      throw EDeviceError(Code::Busy, "the REB1100 is busy: another program or driver holds it (" + doing + ")");
    case LIBUSB_ERROR_TIMEOUT:
      throw EDeviceError(Code::TimedOut, "the REB1100 did not answer in time (" + doing + ")");
    default:
      throw EDeviceError(Code::Transfer, "USB failed " + doing + ": " + reason);
  }
}

int Milliseconds(std::chrono::milliseconds timeout) {
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(1, timeout.count()));
}

}  // namespace

struct LibusbTransport::State {
  libusb_context* context = nullptr;
  libusb_device_handle* handle = nullptr;
  bool claimed = false;
  unsigned timeout = 0;

  ~State() {
    if (claimed) libusb_release_interface(handle, reb1100::kInterface);
    if (handle) libusb_close(handle);
    if (context) libusb_exit(context);
  }
};

LibusbTransport::LibusbTransport(std::chrono::milliseconds timeout) : state_(std::make_unique<State>()) {
  state_->timeout = static_cast<unsigned>(Milliseconds(timeout));
  if (const int r = libusb_init(&state_->context); r != 0) {
    state_->context = nullptr;
    Fail(r, "starting libusb");
  }
  libusb_device** list = nullptr;
  const ssize_t count = libusb_get_device_list(state_->context, &list);
  if (count < 0) Fail(static_cast<int>(count), "listing the USB devices");
  int openError = 0;
  for (ssize_t i = 0; i < count && !state_->handle; ++i) {
    libusb_device_descriptor descriptor{};
    if (libusb_get_device_descriptor(list[i], &descriptor) != 0 || descriptor.idVendor != reb1100::kVendor ||
        descriptor.idProduct != reb1100::kProduct)
      continue;
    openError = libusb_open(list[i], &state_->handle);
    if (openError != 0) state_->handle = nullptr;
  }
  libusb_device* device = state_->handle ? libusb_get_device(state_->handle) : nullptr;
  libusb_config_descriptor* config = nullptr;
  const int configError = device ? libusb_get_config_descriptor(device, reb1100::kConfigurationIndex, &config) : 0;
  libusb_free_device_list(list, 1);
  if (!state_->handle) {
    if (openError != 0) Fail(openError, "opening the device");
    throw EDeviceError(Code::NoDevice, "no REB1100 is connected (USB 0993:0001); is it switched on and plugged in?");
  }
  if (configError != 0) Fail(configError, "reading its configuration");
  const int wanted = config->bConfigurationValue;
  libusb_free_config_descriptor(config);
  int active = 0;
  if (const int r = libusb_get_configuration(state_->handle, &active); r != 0) Fail(r, "reading its configuration");
  if (active != wanted)
    if (const int r = libusb_set_configuration(state_->handle, wanted); r != 0) Fail(r, "configuring it");
  libusb_set_auto_detach_kernel_driver(state_->handle, 1);
  if (const int r = libusb_claim_interface(state_->handle, reb1100::kInterface); r != 0) Fail(r, "claiming it");
  state_->claimed = true;
}

LibusbTransport::~LibusbTransport() = default;

void LibusbTransport::ControlOut(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                                 std::string_view data) {
  std::vector<unsigned char> buffer(data.begin(), data.end());
  const int r = libusb_control_transfer(state_->handle, requestType, request, value, index, buffer.data(),
                                        static_cast<uint16_t>(buffer.size()), state_->timeout);
  if (r < 0) Fail(r, "sending a request");
  if (static_cast<size_t>(r) != buffer.size())
    throw EDeviceError(Code::Transfer, "the REB1100 took only part of a request");
}

std::string LibusbTransport::ControlIn(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                                       size_t length) {
  std::vector<unsigned char> buffer(std::min<size_t>(length, 0xFFFF));
  const int r = libusb_control_transfer(state_->handle, requestType, request, value, index, buffer.data(),
                                        static_cast<uint16_t>(buffer.size()), state_->timeout);
  if (r < 0) Fail(r, "reading an answer");
  return std::string(buffer.begin(), buffer.begin() + r);
}

void LibusbTransport::BulkOut(uint8_t endpoint, std::string_view data) {
  std::vector<unsigned char> buffer(data.begin(), data.end());
  int sent = 0;
  const int r = libusb_bulk_transfer(state_->handle, endpoint, buffer.data(), static_cast<int>(buffer.size()), &sent,
                                     state_->timeout);
  if (r < 0) Fail(r, "sending the book");
  if (static_cast<size_t>(sent) != buffer.size())
    throw EDeviceError(Code::Transfer, "the REB1100 took only part of the book");
}

std::string LibusbTransport::BulkIn(uint8_t endpoint, size_t length) {
  std::vector<unsigned char> buffer(length);
  int got = 0;
  const int r = libusb_bulk_transfer(state_->handle, endpoint, buffer.data(), static_cast<int>(buffer.size()), &got,
                                     state_->timeout);
  if (r < 0) Fail(r, "reading from it");
  return std::string(buffer.begin(), buffer.begin() + got);
}

}  // namespace quarvel::device
