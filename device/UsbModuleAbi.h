// SPDX-License-Identifier: MIT
#pragma once
// The C interface between the device layer and its USB module, which holds
// libusb: the programs load it only when a device is spoken to over USB, so
// that no other command starts with libusb and libudev mapped. Plain C
// types cross the boundary; the reason texts are the module's, static.

#include <cstddef>
#include <cstdint>

extern "C" {

struct QuarvelUsbHandle;

// What a call of the module ends in: a count of bytes (0 and above) or one
// of these.
inline constexpr int kQuarvelUsbNoDevice = -1;      // none on the bus, or it went away
inline constexpr int kQuarvelUsbNoPermission = -2;  // the system will not let us open it
inline constexpr int kQuarvelUsbBusy = -3;          // another program or driver holds it
inline constexpr int kQuarvelUsbTimedOut = -4;      // no answer within the time-out
inline constexpr int kQuarvelUsbFailed = -5;        // anything else; the reason says what

// Opens the first device of `vendor`:`product`, gives it the configuration
// of index `configIndex`, claims interface `interfaceNumber`. Returns 0 with
// `*handle` set, or a code with `*reason` set.
using QuarvelUsbOpenFn = int (*)(uint16_t vendor, uint16_t product, int configIndex, int interfaceNumber,
                                 QuarvelUsbHandle** handle, const char** reason);
// Lets the interface go and closes the device.
using QuarvelUsbCloseFn = void (*)(QuarvelUsbHandle* handle);
// One control transfer of `length` bytes at `data` (to or from the device
// as `requestType` says); returns the bytes transferred or a code.
using QuarvelUsbControlFn = int (*)(QuarvelUsbHandle* handle, uint8_t requestType, uint8_t request, uint16_t value,
                                    uint16_t index, unsigned char* data, uint16_t length, unsigned timeoutMs,
                                    const char** reason);
// One bulk transfer of up to `length` bytes at `data` on `endpoint`;
// returns the bytes transferred or a code.
using QuarvelUsbBulkFn = int (*)(QuarvelUsbHandle* handle, uint8_t endpoint, unsigned char* data, int length,
                                 unsigned timeoutMs, const char** reason);
}

// The module's file, beside the picture module, and the names it exports
// the calls under; "_v1" changes with the interface.
inline constexpr const char* kUsbModuleName = "quarvel-usb.so";
inline constexpr const char* kQuarvelUsbOpenSymbol = "quarvel_usb_open_v1";
inline constexpr const char* kQuarvelUsbCloseSymbol = "quarvel_usb_close_v1";
inline constexpr const char* kQuarvelUsbControlSymbol = "quarvel_usb_control_v1";
inline constexpr const char* kQuarvelUsbBulkSymbol = "quarvel_usb_bulk_v1";
