// SPDX-License-Identifier: MIT
// The USB module: the calls of device/UsbModuleAbi.h over libusb-1.0, each
// device with a libusb context of its own.

#include <libusb.h>

#include <cstdlib>

#include "device/UsbModuleAbi.h"

// Made with calloc: every field starts at zero.
struct QuarvelUsbHandle {
  libusb_context* context;
  libusb_device_handle* device;
  int interfaceNumber;
  bool claimed;
};

namespace {

// Sets the reason and maps libusb's error to the interface's codes. The text is a static string of
// libusb, so it stays valid after the handle is closed.
int Code(int error, const char** reason) {
  *reason = libusb_strerror(error);
  switch (error) {
    case LIBUSB_ERROR_NO_DEVICE:
    // This is what OpenFirst returns when no device matches, so it is reported like a device that
    // went away.
    case LIBUSB_ERROR_NOT_FOUND:
      return kQuarvelUsbNoDevice;
    case LIBUSB_ERROR_ACCESS:
      return kQuarvelUsbNoPermission;
    case LIBUSB_ERROR_BUSY:
      return kQuarvelUsbBusy;
    case LIBUSB_ERROR_TIMEOUT:
      return kQuarvelUsbTimedOut;
    default:
      return kQuarvelUsbFailed;
  }
}

// Also undoes a half-finished open: each step is taken back only if its field shows that it was
// done. The order matters, since the interface is released through the open device and the device
// must be closed before its context ends.
void Close(QuarvelUsbHandle* h) {
  if (h == nullptr) return;
  if (h->claimed) libusb_release_interface(h->device, h->interfaceNumber);
  if (h->device) libusb_close(h->device);
  if (h->context) libusb_exit(h->context);
  std::free(h);
}

// Finds and opens the device; 0 or a libusb error.
int OpenFirst(QuarvelUsbHandle* h, uint16_t vendor, uint16_t product) {
  libusb_device** list = nullptr;
  const ssize_t count = libusb_get_device_list(h->context, &list);
  if (count < 0) return static_cast<int>(count);
  int result = LIBUSB_ERROR_NOT_FOUND;
  // Stops at the first device that opens. When one matches but cannot be opened, the search goes
  // on to the next.
  for (ssize_t i = 0; i < count && h->device == nullptr; ++i) {
    libusb_device_descriptor descriptor{};
    if (libusb_get_device_descriptor(list[i], &descriptor) != 0 || descriptor.idVendor != vendor ||
        descriptor.idProduct != product)
      continue;
    // The error stays in `result` if no later device opens, so a missing permission is reported as
    // such and not as no device.
    result = libusb_open(list[i], &h->device);
    if (result != 0) h->device = nullptr;
  }
  // The 1 also drops the list's references to the devices; the opened handle holds its own.
  libusb_free_device_list(list, 1);
  return result;
}

}  // namespace

extern "C" {

// Visible by default so that dlsym finds it; the name must equal kQuarvelUsbOpenSymbol. From
// libusb_init on, each step runs only while r is 0, and any failure ends in the one clean-up at
// the bottom.
__attribute__((visibility("default"))) int quarvel_usb_open_v1(uint16_t vendor, uint16_t product, int configIndex,
                                                               int interfaceNumber, QuarvelUsbHandle** handle,
                                                               const char** reason) {
  *handle = nullptr;
  // Plain C memory on both sides of the interface.
  auto* h = static_cast<QuarvelUsbHandle*>(std::calloc(1, sizeof(QuarvelUsbHandle)));
  if (h == nullptr) {
    *reason = "out of memory";
    return kQuarvelUsbFailed;
  }
  int r = libusb_init(&h->context);
  if (r != 0) {
    // Keeps Close from ending a context that was never made.
    h->context = nullptr;
  } else {
    r = OpenFirst(h, vendor, product);
  }
  libusb_config_descriptor* config = nullptr;
  if (r == 0)
    r = libusb_get_config_descriptor(libusb_get_device(h->device), static_cast<uint8_t>(configIndex), &config);
  if (r == 0) {
    // The caller gives the configuration's index, but libusb sets it by its value, which only the
    // descriptor tells. It is copied before the descriptor is freed.
    const int wanted = config->bConfigurationValue;
    libusb_free_config_descriptor(config);
    int active = 0;
    r = libusb_get_configuration(h->device, &active);
    // Left alone when already active, because setting the same configuration again makes libusb
    // reset the device lightly.
    if (r == 0 && active != wanted) r = libusb_set_configuration(h->device, wanted);
  }
  if (r == 0) {
    // Must come before the claim, which is when the kernel driver is detached. The result is
    // ignored, as some platforms do not support this, and the claim itself shows whether the
    // interface can be had.
    libusb_set_auto_detach_kernel_driver(h->device, 1);
    r = libusb_claim_interface(h->device, interfaceNumber);
    // Set only on success, so that Close does not release an interface it does not hold.
    h->claimed = r == 0;
    h->interfaceNumber = interfaceNumber;
  }
  if (r != 0) {
    const int code = Code(r, reason);
    Close(h);
    return code;
  }
  *handle = h;
  return 0;
}

__attribute__((visibility("default"))) void quarvel_usb_close_v1(QuarvelUsbHandle* handle) { Close(handle); }

__attribute__((visibility("default"))) int quarvel_usb_control_v1(QuarvelUsbHandle* handle, uint8_t requestType,
                                                                  uint8_t request, uint16_t value, uint16_t index,
                                                                  unsigned char* data, uint16_t length,
                                                                  unsigned timeoutMs, const char** reason) {
  // libusb returns the byte count itself here, so a result of 0 or more passes through unchanged.
  const int r = libusb_control_transfer(handle->device, requestType, request, value, index, data, length, timeoutMs);
  return r < 0 ? Code(r, reason) : r;
}

__attribute__((visibility("default"))) int quarvel_usb_bulk_v1(QuarvelUsbHandle* handle, uint8_t endpoint,
                                                               unsigned char* data, int length, unsigned timeoutMs,
                                                               const char** reason) {
  int transferred = 0;
  // Unlike the control call, this returns 0 on success and gives the count through `transferred`.
  const int r = libusb_bulk_transfer(handle->device, endpoint, data, length, &transferred, timeoutMs);
  return r < 0 ? Code(r, reason) : transferred;
}
}
