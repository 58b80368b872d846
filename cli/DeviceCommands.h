// SPDX-License-Identifier: MIT
#pragma once
// quarvel-cli send and quarvel-cli device: books onto a memory card or the
// REB1100 over USB, and what a card or the device holds (their rows are in
// cli/main.cpp).

#include <iosfwd>
#include <optional>
#include <string>

#include "cli/Commands.h"
#include "cli/MakeBook.h"

namespace quarvel::cli {

struct SendOptions {
  BookOptions sources;  // paths: RB books and sources; json, quiet
  std::optional<std::string> card;
  bool usb = false;
  bool toCard = false;  // with usb: the device's card, not its memory
  BookMaking making;    // for a book made from a source on the way
  bool force = false;
  bool dryRun = false;
};

struct DeviceOptions {
  std::optional<std::string> card;
  bool usb = false;
  bool json = false;
};

// Raise EUsageError for options the commands cannot take together.
void CheckSendOptions(const SendOptions& options);
void CheckDeviceOptions(const DeviceOptions& options);

// Where the USB module lies, beside quarvel-cli-full as installed.
std::string UsbModulePath();

int RunSend(const SendOptions& options, std::ostream& out, std::ostream& err);
int RunDevice(const DeviceOptions& options, std::ostream& out, std::ostream& err);

}  // namespace quarvel::cli
