// SPDX-License-Identifier: MIT
#include "device/LibusbTransport.h"

#include <dlfcn.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "device/DeviceError.h"
#include "device/Reb1100.h"
#include "device/UsbModuleAbi.h"

namespace quarvel::device {

namespace {

using Code = EDeviceError::Code;

// The module's four calls. LoadModule throws unless all four were found, so users of a loaded
// Module call them without testing for null.
struct Module {
  QuarvelUsbOpenFn open = nullptr;
  QuarvelUsbCloseFn close = nullptr;
  QuarvelUsbControlFn control = nullptr;
  QuarvelUsbBulkFn bulk = nullptr;
};

// The module at `path`, loaded once and never unloaded: a transport may
// live until the program ends.
const Module& LoadModule(const std::string& path) {
  static std::mutex mutex;
  static std::vector<std::pair<std::string, Module>> loaded;
  // Held over the search, the load and the append, so that two threads opening a device at once do
  // not both load the module.
  const std::lock_guard lock(mutex);
  // Paths are compared as text, so another spelling of the same path gets an entry of its own. A
  // load that failed left no entry and is tried again.
  for (const auto& [at, module] : loaded)
    if (at == path) return module;
  // RTLD_NOW resolves the functions the module needs right here, so one that is missing shows as a
  // load error and not in the middle of a transfer. RTLD_LOCAL keeps its symbols out of the
  // lookups of libraries loaded later.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // dlerror may return null, in which case the message names the path instead.
    const char* error = dlerror();
    throw EDeviceError(Code::Transfer,
                       "USB cannot be used: its module cannot be loaded (" + std::string(error ? error : path) + ")");
  }
  Module module;
  module.open = reinterpret_cast<QuarvelUsbOpenFn>(dlsym(handle, kQuarvelUsbOpenSymbol));
  module.close = reinterpret_cast<QuarvelUsbCloseFn>(dlsym(handle, kQuarvelUsbCloseSymbol));
  module.control = reinterpret_cast<QuarvelUsbControlFn>(dlsym(handle, kQuarvelUsbControlSymbol));
  module.bulk = reinterpret_cast<QuarvelUsbBulkFn>(dlsym(handle, kQuarvelUsbBulkSymbol));
  // The version is part of each symbol name, so a module built for another interface fails here by
  // lacking the names, before any call with the wrong arguments.
  if (!module.open || !module.close || !module.control || !module.bulk)
    throw EDeviceError(Code::Transfer,
                       "USB cannot be used: the module " + path + " is not the one this program was built with");
  loaded.emplace_back(path, module);
  return loaded.back().second;
}

// Turns a negative code of the module into the matching EDeviceError. It never returns, so callers
// go on after it knowing that the call succeeded.
[[noreturn]] void Fail(int code, const char* reason, const std::string& doing) {
  const std::string why = reason ? reason : "unknown error";
  switch (code) {
    // The constructor deals with this code itself, so here it means that the device went away
    // during a transfer.
    case kQuarvelUsbNoDevice:
      throw EDeviceError(Code::NoDevice, "the REB1100 is gone (" + doing + ")");
    case kQuarvelUsbNoPermission:
      throw EDeviceError(Code::NoPermission, "no permission to use the REB1100; the package installs the udev rule " +
                                                 std::string(kUdevRuleFile) + ", else put the line '" +
                                                 std::string(kUdevRule) + "' in /etc/udev/rules.d/" +
                                                 std::string(kUdevRuleFile) +
                                                 ", then unplug the device and plug it in again");
    case kQuarvelUsbBusy:
      throw EDeviceError(Code::Busy, "the REB1100 is busy: another program or driver holds it (" + doing + ")");
    case kQuarvelUsbTimedOut:
      throw EDeviceError(Code::TimedOut, "the REB1100 did not answer in time (" + doing + ")");
    // Takes kQuarvelUsbFailed and any code not listed; only here does the module's own reason
    // reach the message.
    default:
      throw EDeviceError(Code::Transfer, "USB failed " + doing + ": " + why);
  }
}

}  // namespace

// Keeps the handle together with the module that made it, since the handle has to be closed by
// that module's own call.
struct LibusbTransport::State {
  const Module* module = nullptr;
  QuarvelUsbHandle* handle = nullptr;
  unsigned timeout = 0;

  ~State() {
    // The handle is null when the open failed or was never reached. The destructor still runs
    // then, because state_ is already built when the constructor throws.
    if (handle) module->close(handle);
  }
};

LibusbTransport::LibusbTransport(const std::string& modulePath, std::chrono::milliseconds timeout)
    : state_(std::make_unique<State>()) {
  state_->module = &LoadModule(modulePath);
  // At least 1 ms, because libusb takes a time-out of 0 as waiting without end.
  state_->timeout = static_cast<unsigned>(std::max<std::chrono::milliseconds::rep>(1, timeout.count()));
  const char* reason = nullptr;
  const int r = state_->module->open(reb1100::kVendor, reb1100::kProduct, reb1100::kConfigurationIndex,
                                     reb1100::kInterface, &state_->handle, &reason);
  // Caught ahead of Fail, whose text says that the device is gone; at this point none has been
  // found yet.
  if (r == kQuarvelUsbNoDevice)
    throw EDeviceError(Code::NoDevice, "no REB1100 is connected (USB 0993:0001); is it switched on and plugged in?");
  if (r != 0) Fail(r, reason, "opening it");
}

// Defined here and not in the header, because unique_ptr needs the whole of State to delete it.
LibusbTransport::~LibusbTransport() = default;

void LibusbTransport::ControlOut(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                                 std::string_view data) {
  // The length field of a control transfer has 16 bits; 0x10000 bytes would turn into 0 in the
  // cast below.
  if (data.size() > 0xFFFF) throw EDeviceError(Code::Transfer, "a request too long for USB");
  // A copy, because the module's call takes a pointer to bytes that are not const, for both
  // directions.
  std::vector<unsigned char> buffer(data.begin(), data.end());
  const char* reason = nullptr;
  const int r = state_->module->control(state_->handle, requestType, request, value, index, buffer.data(),
                                        static_cast<uint16_t>(buffer.size()), state_->timeout, &reason);
  if (r < 0) Fail(r, reason, "sending a request");
  // A count below the size is no error code, so it has to be checked apart; the device would
  // otherwise act on half a request.
  if (static_cast<size_t>(r) != buffer.size())
    throw EDeviceError(Code::Transfer, "the REB1100 took only part of a request");
}

std::string LibusbTransport::ControlIn(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                                       size_t length) {
  // Asks for at most 65,535 bytes, what the 16-bit length can say. An answer shorter than asked is
  // returned as it is, and the caller judges its size, as CheckReady does.
  std::vector<unsigned char> buffer(std::min<size_t>(length, 0xFFFF));
  const char* reason = nullptr;
  const int r = state_->module->control(state_->handle, requestType, request, value, index, buffer.data(),
                                        static_cast<uint16_t>(buffer.size()), state_->timeout, &reason);
  if (r < 0) Fail(r, reason, "reading an answer");
  return std::string(buffer.begin(), buffer.begin() + std::min<int>(r, static_cast<int>(buffer.size())));
}

// Sends all of `data` in one transfer or throws. Cutting a book into pieces is left to SendBook,
// whose pieces of at most 4096 bytes fit the int length. Empty data passes, as 0 bytes sent equal
// 0 asked for.
void LibusbTransport::BulkOut(uint8_t endpoint, std::string_view data) {
  std::vector<unsigned char> buffer(data.begin(), data.end());
  const char* reason = nullptr;
  const int r = state_->module->bulk(state_->handle, endpoint, buffer.data(), static_cast<int>(buffer.size()),
                                     state_->timeout, &reason);
  if (r < 0) Fail(r, reason, "sending the book");
  if (static_cast<size_t>(r) != buffer.size())
    throw EDeviceError(Code::Transfer, "the REB1100 took only part of the book");
}

// A result shorter than `length` is not an error: ReadFile takes it as the end of the file.
std::string LibusbTransport::BulkIn(uint8_t endpoint, size_t length) {
  std::vector<unsigned char> buffer(length);
  const char* reason = nullptr;
  const int r = state_->module->bulk(state_->handle, endpoint, buffer.data(), static_cast<int>(buffer.size()),
                                     state_->timeout, &reason);
  if (r < 0) Fail(r, reason, "reading from it");
  // The count is held to the buffer's size, so a count too large cannot lead to reading past its
  // end.
  return std::string(buffer.begin(), buffer.begin() + std::min<int>(r, static_cast<int>(buffer.size())));
}

}  // namespace quarvel::device
