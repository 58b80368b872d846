// SPDX-License-Identifier: MIT
// quarvel-cli device: the books on a memory card and the room left, or the
// REB1100's status over USB.

#include <algorithm>
#include <nlohmann/json.hpp>
#include <ostream>

#include "base/FileOps.h"
#include "base/Utf8.h"
#include "cli/CliSupport.h"
#include "cli/CommandTable.h"
#include "cli/DeviceCommands.h"
#include "device/Card.h"
#include "device/CardNames.h"
#include "device/Destination.h"
#include "device/LibusbTransport.h"
#include "device/Reb1100.h"
#include "device/UsbModuleAbi.h"
#include "frontend/Config.h"
#include "reader/CheckBook.h"

namespace quarvel::cli {

namespace {

using json = nlohmann::ordered_json;

// Titles and authors longer than this are cut in the table.
constexpr size_t kMaxColumn = 32;

// `sound` starts out false, so a row left early in RowOf counts as unsound and affects ShowCard's
// exit status.
struct CardBookRow {
  std::string file, title, author;
  int64_t bytes = 0;
  bool sound = false;
  std::string problem;  // why it is not sound, in plain words
};

// `text` (UTF-8) cut to `width` characters, an ellipsis marking the cut.
std::string Fit(const std::string& text, size_t width) {
  // Text of exactly `width` characters is kept whole; only longer text gives up a place to the
  // ellipsis.
  if (CharCount(text) <= width) return text;
  std::string out;
  size_t at = 0;
  // Stops one character short to leave room for the ellipsis: a width of 32 keeps 31 characters
  // and adds the mark, 32 in all.
  for (size_t n = 0; n + 1 < width && at < text.size(); ++n) {
    const Utf8Char c = DecodeUtf8At(text, at);
    // A length of 0 is taken as one byte, which is copied as it stands; without that step `at`
    // would not move on.
    const size_t length = c.length == 0 ? 1 : c.length;
    out.append(text, at, length);
    at += length;
  }
  return out + "\u2026";
}

// Counts characters, not bytes, so that accented titles line up: a two-byte "é" padded to 4 gets
// three blanks. The comparison keeps the unsigned subtraction from wrapping when the text is wider
// than the column.
std::string Padded(const std::string& text, size_t width) {
  const size_t count = CharCount(text);
  return text + std::string(width > count ? width - count : 0, ' ');
}

// Goes from the cheapest test to the fullest: the kind of entry, then whether the book opens, then
// CheckBook. The first that fails sets `problem` and ends the row.
CardBookRow RowOf(const device::Card& card, const device::CardFile& file) {
  CardBookRow row{file.name, {}, {}, file.size, false, {}};
  if (file.kind != DirEntry::Kind::Regular) {
    row.problem = "not a regular file; not read";
    return row;
  }
  const std::string path = card.PathOf(file.name);
  const ProbeResult probe = ProbeBook(path);
  if (!probe.book) {
    row.problem = frontend::ProbeText(probe.failure);
    return row;
  }
  // Taken before the full check, so a damaged book that still opens is listed with its title and
  // author.
  row.title = probe.book->Info().title;
  row.author = probe.book->Info().author;
  const BookCheck check = CheckBook(path, nullptr, {});
  row.sound = check.Sound();
  if (!row.sound) row.problem = frontend::DamageText(check);
  return row;
}

int ShowCard(const DeviceOptions& options, std::ostream& out) {
  const device::Card card(*options.card);
  std::vector<CardBookRow> rows;
  for (const device::CardFile& file : card.Files()) {
    // The size test comes first because the subtraction would wrap for a shorter name. It also
    // leaves out a name that is nothing but a three-character extension; "a.rb", with 4, has its
    // last three compared.
    const bool book =
        file.name.size() > 3 && device::SameCardName(file.name.substr(file.name.size() - 3), device::kBookExtension);
    if (book && file.kind != DirEntry::Kind::Directory) rows.push_back(RowOf(card, file));
  }
  // Sorts by the bytes of the name, so the listing does not depend on the order the card gives;
  // capitals come before small letters.
  std::sort(rows.begin(), rows.end(), [](const CardBookRow& a, const CardBookRow& b) { return a.file < b.file; });
  const device::CardRoom room = card.Room();
  if (options.json) {
    json books = json::array();
    for (const CardBookRow& r : rows) {
      json book = {{"file", Text(r.file)},
                   {"title", Text(r.title)},
                   {"author", Text(r.author)},
                   {"bytes", r.bytes},
                   {"sound", r.sound}};
      // The key is present only when there is something to tell, so a reader of the JSON must
      // allow for its absence.
      if (!r.problem.empty()) book["problem"] = r.problem;
      books.push_back(std::move(book));
    }
    out << json{{"card", Text(card.Path())},
                {"folder", card.HasFolder() ? json(Text(card.FolderName())) : json(nullptr)},
                {"books", std::move(books)},
                {"free_bytes", room.free},
                {"total_bytes", room.total}}
               .dump(2)
        << "\n";
  } else {
    if (!card.HasFolder()) {
      out << Shown(card.Path()) << ": no " << device::kBooksFolder << " folder yet\n";
    } else if (rows.empty()) {
      out << Shown(card.PathOf("")) << ": no books\n";
    } else {
      // The headings are an ordinary first row, so they count towards the widths and a column is
      // never narrower than its heading.
      std::vector<std::vector<std::string>> table = {{"FILE", "TITLE", "AUTHOR", "BYTES", "SOUND"}};
      for (const CardBookRow& r : rows)
        table.push_back({Shown(r.file), Fit(Shown(r.title), kMaxColumn), Fit(Shown(r.author), kMaxColumn),
                         std::to_string(r.bytes), r.sound ? "yes" : "no"});
      std::vector<size_t> widths(table.front().size());
      for (const auto& line : table)
        for (size_t c = 0; c < line.size(); ++c) widths[c] = std::max(widths[c], CharCount(line[c]));
      for (const auto& line : table) {
        std::string text;
        // Each column but the last is padded to its widest cell plus two: if the widest file name
        // has 8 characters, titles start after 10. The last stays unpadded, so lines do not end in
        // blanks.
        for (size_t c = 0; c < line.size(); ++c) text += c + 1 < line.size() ? Padded(line[c], widths[c] + 2) : line[c];
        out << text << "\n";
      }
      for (const CardBookRow& r : rows)
        if (!r.problem.empty()) out << Shown(r.file) << ": " << r.problem << "\n";
    }
    // Printed in all three cases above, so a card without a folder still shows its room, after "0
    // books".
    out << rows.size() << (rows.size() == 1 ? " book" : " books") << "; " << device::RoomText(room.free) << " free of "
        << device::RoomText(room.total) << "\n";
  }
  CheckOutput(out);
  // One unsound book makes the command fail, though the listing is complete by then. With no rows
  // all_of is true, so an empty card is a success.
  return std::all_of(rows.begin(), rows.end(), [](const CardBookRow& r) { return r.sound; }) ? kExitOk : kExitFailure;
}

int ShowUsbDevice(const DeviceOptions& options, std::ostream& out) {
  device::LibusbTransport transport(UsbModulePath());
  const device::DeviceStatus status = device::Reb1100(transport).Status();
  // Tests whether there is a value, not what it is: 0 bytes free stays 0, and only a figure the
  // device did not give becomes null.
  const auto number = [](const std::optional<int64_t>& v) { return v ? json(*v) : json(nullptr); };
  if (options.json) {
    out << json{{"device", "REB1100"},
                {"card_present", status.cardPresent},
                {"internal_free", number(status.internalFree)},
                {"card_free", number(status.cardFree)}}
               .dump(2)
        << "\n";
  } else {
    const auto room = [](const std::optional<int64_t>& v) {
      return v ? device::RoomText(*v) + " free" : "room not said";
    };
    // Without a card the line says "none" whatever cardFree holds; "room not said" is for a card
    // that is there but has no figure.
    out << "REB1100 on USB\n"
        << "memory: " << room(status.internalFree) << "\n"
        << "card: " << (status.cardPresent ? room(status.cardFree) : std::string("none")) << "\n";
  }
  CheckOutput(out);
  return kExitOk;
}

}  // namespace

std::string UsbModulePath() { return ProgramDirectory() + "/" + config::kModuleDirFromLibexec + "/" + kUsbModuleName; }

void CheckDeviceOptions(const DeviceOptions& options) {
  // Equal means both given or neither, and both are refused. Exactly one is left, which is what
  // lets ShowCard and RunDevice dereference options.card whenever `usb` is false.
  if (options.card.has_value() == options.usb) throw EUsageError("name the card's folder DIR, or give --usb");
}

int RunDevice(const DeviceOptions& options, std::ostream& out, std::ostream& err) {
  try {
    return options.usb ? ShowUsbDevice(options, out) : ShowCard(options, out);
  } catch (const EQuarvelError& e) {
    // Standard output that failed is said as every command says it; a
    // card's errors name its folder, the device's name the device.
    const bool output = e.Subject() == ErrorSubject::Output && e.Cause() == ErrorCause::CannotWrite;
    // `usb` is tested first, so the folder is read only when there is one to name.
    err << "quarvel-cli: " << (options.usb || output ? std::string() : Shown(*options.card) + ": ")
        << frontend::CurrentCommandReason() << "\n";
  } catch (...) {
    err << "quarvel-cli: " << frontend::CurrentCommandReason() << "\n";
  }
  // Both handlers end up here, so every error caught gives the same status.
  return kExitFailure;
}

}  // namespace quarvel::cli
