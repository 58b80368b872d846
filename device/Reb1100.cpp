// SPDX-License-Identifier: MIT
#include "device/Reb1100.h"

#include <algorithm>
#include <charconv>

#include "device/CardNames.h"
#include "device/DeviceError.h"

namespace quarvel::device {

namespace {

using Code = EDeviceError::Code;

// Free bytes above this are no answer of a device that holds at most a
// 128 MB card.
constexpr int64_t kMaxPlausibleFree = int64_t{1} << 40;

// Appends the lowest byte first, whatever the byte order of the computer: 4097 (0x1001) gives 01
// 10 00 00.
void PutLe32(std::string& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Checks the length only. Whether the name is a book's is for IsDeviceBookPath, because ReadFile
// also has to accept the status name.
void CheckName(std::string_view name) {
  if (name.empty() || name.size() > reb1100::kMaxNameLength)
    throw EDeviceError(Code::NotABookName,
                       "a name on the device is 1 to " + std::to_string(reb1100::kMaxNameLength) + " characters long");
}

// Both requests are answered by exactly four bytes, all zero when the device agrees. The size is
// tested first, since an empty answer would otherwise pass as all zero.
void CheckReady(const std::string& answer, const std::string& what) {
  if (answer.size() != reb1100::kStatusBytes)
    throw EDeviceError(Code::BadAnswer, "the device answered " + what + " with " + std::to_string(answer.size()) +
                                            " bytes instead of " + std::to_string(reb1100::kStatusBytes));
  if (std::any_of(answer.begin(), answer.end(), [](char c) { return c != 0; }))
    throw EDeviceError(Code::Refused, "the device refused " + what +
                                          " (it may be busy, full, or have no card where the book was to go)");
}

std::optional<int64_t> Number(std::string_view text) {
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be a number: "12x" stops short of the end, an empty text or one too large
  // for 64 bits sets ec, and all of them give nothing. Zero is a valid answer, a full device.
  if (ec != std::errc() || end != text.data() + text.size() || value < 0 || value > kMaxPlausibleFree)
    return std::nullopt;
  return value;
}

}  // namespace

std::string DeviceBookPath(std::string_view fileName, Storage where) {
  if (!IsBookFileName(fileName))
    throw EDeviceError(Code::NotABookName, "\"" + std::string(fileName) + "\" is no name for a book on the device");
  return std::string(where == Storage::Card ? reb1100::kCardFolder : reb1100::kInternalFolder) + std::string(fileName);
}

bool IsDeviceBookPath(std::string_view path) {
  for (const std::string_view folder : {reb1100::kInternalFolder, reb1100::kCardFolder}) {
    // The device's own names are case-blind, as FAT's are.
    if (path.size() > folder.size() && SameCardName(path.substr(0, folder.size()), folder) &&
        IsBookFileName(path.substr(folder.size())))
      return true;
  }
  return false;
}

DeviceStatus ParseDeviceStatus(std::string_view text) {
  DeviceStatus status;
  while (!text.empty()) {
    // Without a newline find gives npos, and min makes the rest of the text the last line.
    const size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    // Steps over the newline but never past the end: for a last line "B", end is 1 and min(2, 1)
    // removes just that one character.
    text.remove_prefix(std::min(end + 1, text.size()));
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\0')) line.remove_suffix(1);
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, eq);
    std::string_view value = line.substr(eq + 1);
    // Takes off one pair of quotes; the size test keeps a lone quote from counting as both ends.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    // Keys must match exactly, while the value's case is ignored. Any value but "yes" means no
    // card, and a key that comes twice keeps its last value.
    if (key == "SM_PRESENT")
      status.cardPresent = SameCardName(value, "Yes");
    else if (key == "FLASHFREE")
      status.internalFree = Number(value);
    else if (key == "SM_FLASHFREE")
      status.cardFree = Number(value);
  }
  // Done after the loop because the lines may come in any order: SM_FLASHFREE can be read before
  // SM_PRESENT says there is no card.
  if (!status.cardPresent) status.cardFree.reset();
  return status;
}

// The status is read like a file, under a reserved name.
DeviceStatus Reb1100::Status() { return ParseDeviceStatus(ReadFile(reb1100::kStatusName, reb1100::kMaxStatusLength)); }

// The order is fixed: the request announces size and name, the device answers whether it agrees,
// and only then do the bytes follow. All checks come before the request, so a name or size that is
// not accepted sends nothing.
void Reb1100::SendBook(std::string_view devicePath, std::string_view bytes,
                       const std::function<void(int64_t)>& progress) {
  if (!IsDeviceBookPath(devicePath))
    throw EDeviceError(Code::NotABookName,
                       "\"" + std::string(devicePath) + "\" is not a book's place on the device; only books are sent");
  CheckName(devicePath);
  // This bound also keeps the size within the 32 bits written into the request.
  if (static_cast<int64_t>(bytes.size()) > reb1100::kMaxBookSize)
    throw EDeviceError(Code::NoRoom, "the book is larger than any device holds");
  std::string request;
  // Size, name length, name: for "\books\a.rb", 11 characters, the request is 4 + 4 + 11 = 19
  // bytes.
  PutLe32(request, static_cast<uint32_t>(bytes.size()));
  PutLe32(request, static_cast<uint32_t>(devicePath.size()));
  request += devicePath;
  transport_.ControlOut(reb1100::kRequestOut, reb1100::kSendFile, 0, 0, request);
  CheckReady(transport_.ControlIn(reb1100::kRequestIn, reb1100::kSendStatus, 0, 0, reb1100::kStatusBytes), "the book");
  // A book of 10,000 bytes goes as 4096, 4096 and 1808, and progress hears 4096, 8192 and 10,000,
  // each after its piece was sent.
  for (size_t at = 0; at < bytes.size();) {
    const size_t n = std::min(reb1100::kPacket, bytes.size() - at);
    transport_.BulkOut(reb1100::kBulkOut, bytes.substr(at, n));
    at += n;
    if (progress) progress(static_cast<int64_t>(at));
  }
  // One empty transfer follows the last piece in every case, also when the book is empty or its
  // size is a multiple of 4096 and no piece was short.
  transport_.BulkOut(reb1100::kBulkOut, {});
}

// Asks for the file by name, waits for the device to agree, then collects pieces until a short one
// ends it.
std::string Reb1100::ReadFile(std::string_view devicePath, size_t limit) {
  CheckName(devicePath);
  std::string request;
  PutLe32(request, static_cast<uint32_t>(devicePath.size()));
  request += devicePath;
  transport_.ControlOut(reb1100::kRequestOut, reb1100::kReadFile, 0, 0, request);
  CheckReady(transport_.ControlIn(reb1100::kRequestIn, reb1100::kReadStatus, 0, 0, reb1100::kStatusBytes),
             "to send \"" + std::string(devicePath) + "\"");
  std::string data;
  for (;;) {
    const std::string piece = transport_.BulkIn(reb1100::kBulkIn, reb1100::kPacket);
    if (piece.size() > reb1100::kPacket)
      throw EDeviceError(Code::BadAnswer, "the device sent more than it was asked for");
    // Tested before the piece is added, so data never grows beyond the limit. This is also what
    // ends the loop when a device keeps sending full pieces.
    if (data.size() + piece.size() > limit)
      throw EDeviceError(Code::BadAnswer, "the device sent more than " + std::to_string(limit) + " bytes of \"" +
                                              std::string(devicePath) + "\"");
    data += piece;
    // A short piece is the only sign of the end, so a file of 8192 bytes takes a third, empty
    // piece.
    if (piece.size() < reb1100::kPacket) break;
  }
  return data;
}

}  // namespace quarvel::device
