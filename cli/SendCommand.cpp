// SPDX-License-Identifier: MIT
// quarvel-cli send: books onto a memory card or the REB1100 over USB; an
// EPUB, HTML or text source is made into a book on the way.

#include <filesystem>
#include <memory>
#include <ostream>

#include "base/Exceptions.h"
#include "cli/BookCommand.h"
#include "cli/CliSupport.h"
#include "cli/CommandTable.h"
#include "cli/DeviceCommands.h"
#include "cli/MakeBook.h"
#include "device/BookToSend.h"
#include "device/CardNames.h"
#include "device/Destination.h"
#include "device/DeviceError.h"
#include "device/LibusbTransport.h"
#include "rbwriter/CodePage.h"

namespace quarvel::cli {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// A book of any name ending in ".rb" is never read as a source: a file
// there that is no RB book is some other program's (a Ruby script).
bool NamedLikeABook(const std::string& path) { return device::HasBookExtension(fs::path(path).filename().string()); }

// What goes onto the device for one source.
struct Outgoing {
  std::string bytes;
  std::string title;  // UTF-8 or the book's code page
  bool made = false;  // written from a source on the way
  std::vector<std::string> warnings;
};

}  // namespace

void CheckSendOptions(const SendOptions& options) {
  if (options.card.has_value() == options.usb) throw EUsageError("say where the books go: --card DIR or --usb");
  if (options.toCard && !options.usb) throw EUsageError("--to-card goes with --usb");
  CheckBookEncoding(options.making.encoding);
}

int RunSend(const SendOptions& options, std::ostream& out, std::ostream& err) {
  // A card's errors name its folder; the device's name the device themselves.
  const std::string lead = options.card ? Shown(*options.card) + ": " : std::string();
  std::unique_ptr<device::Destination> destination;
  std::optional<int64_t> freeBefore;
  try {
    destination = options.card
                      ? device::CardDestination(*options.card)
                      : device::UsbDestination(std::make_unique<device::LibusbTransport>(UsbModulePath()),
                                               options.toCard ? device::Storage::Card : device::Storage::Internal);
    freeBefore = destination->Free();
  } catch (...) {
    err << "quarvel-cli: " << lead << frontend::CurrentCommandReason() << "\n";
    return kExitFailure;
  }

  std::vector<FoundBook> sources;
  for (const std::string& path : options.sources.paths)
    sources.push_back({path, fs::path(path).filename().string(), {}});
  // The card takes one book at a time; the room left is known after each.
  BookOptions run = options.sources;
  run.jobs = 1;
  std::optional<int64_t> freeLeft = freeBefore;  // as the dry run counts it
  const rb::HeaderDate today = DateOfMaking();

  BookRunSetup setup;
  setup.writesFiles = !options.dryRun;
  setup.summary = [&](size_t done, size_t failed, int64_t bytes) {
    std::string text =
        std::to_string(done) + (done == 1 ? " book " : " books ") + (options.dryRun ? "would be sent" : "sent");
    if (failed > 0) text += ", " + std::to_string(failed) + " failed";
    if (!options.dryRun) text += ", " + std::to_string(bytes) + " bytes written";
    return text;
  };
  std::optional<int64_t> freeAfter;
  const auto roomAfter = [&] {
    if (options.dryRun) return freeLeft;
    try {
      return destination->Free();
    } catch (...) {
      return std::optional<int64_t>();
    }
  };
  setup.moreSummary = [&](json& summary) {
    freeAfter = roomAfter();
    summary["to"] = Text(destination->Where());
    summary["free_before"] = freeBefore ? json(*freeBefore) : json(nullptr);
    summary["free_after"] = freeAfter ? json(*freeAfter) : json(nullptr);
    summary["dry_run"] = options.dryRun;
  };

  const int status = RunBooks(
      run, sources, setup,
      [&](size_t, const FoundBook& found, const auto& pool, const auto& progress, BookResult& result) {
        Outgoing book;
        try {
          std::optional<device::BookToSend> read;
          try {
            read = device::ReadBookToSend(found.path);
          } catch (const EProbeError& e) {
            if (e.Failure().problem == ProbeProblem::CannotOpen) throw;
            if (NamedLikeABook(found.path)) {
              result.error = frontend::ProbeText(e.Failure()) + "; a file named .rb is sent only as an RB book";
              return;
            }
          }
          if (read) {
            if (!read->check.Sound() && !options.force) {
              result.error = frontend::DamageText(read->check) + "; --force sends it all the same";
              return;
            }
            if (!read->check.Sound())
              book.warnings.push_back(frontend::DamageText(read->check) + "; sent all the same");
            book.bytes = std::move(read->bytes);
            book.title = Text(read->title);
          } else {
            BookMaking making = options.making;
            making.fallbackDate = today;
            making.pool = pool;
            MadeBook made = MakeBookFromSource(found.path, making, [&](double share) { progress(share * 0.5); });
            book.bytes = std::move(made.bytes);
            book.title = std::move(made.title);
            book.made = true;
            book.warnings = std::move(made.warnings);
          }
        } catch (...) {
          result.error = frontend::CurrentCommandReason();
          return;
        }
        for (const std::string& w : book.warnings) result.notes.push_back("warning: " + Shown(w));

        const int64_t size = static_cast<int64_t>(book.bytes.size());
        device::Placement placement;
        try {
          placement = destination->Place(device::BookStem(book.title, found.relative));
          if (placement.exists && !options.force) throw EFileExistsError(placement.shown);
          if (options.dryRun) {
            const int64_t needs = destination->Footprint(size);
            if (freeLeft && needs > *freeLeft) {
              result.error = "does not fit: " + device::NoRoomText(needs, *freeLeft);
              return;
            }
            if (freeLeft) *freeLeft -= needs;
          } else {
            destination->Write(placement, book.bytes, options.force, [&](int64_t done) {
              progress(0.5 + 0.5 * static_cast<double>(done) / static_cast<double>(std::max<int64_t>(size, 1)));
            });
            result.bytes = size;
          }
        } catch (const device::EDeviceError& e) {
          result.error = (e.ErrorCode() == device::EDeviceError::Code::NoRoom ? "does not fit: " : "") +
                         frontend::CurrentCommandReason({.force = true});
          return;
        } catch (...) {
          result.error = frontend::CurrentCommandReason({.force = true});
          return;
        }
        if (options.sources.json) {
          result.json = {{"file", placement.file}, {"to", Text(placement.shown)},  {"bytes", size},
                         {"made", book.made},      {"replaced", placement.exists}, {"sent", !options.dryRun}};
        } else if (!options.sources.quiet) {
          std::string notes = std::to_string(size) + " bytes";
          if (placement.exists) notes += ", replaces the book there";
          if (options.dryRun) notes += ", not written: --dry-run";
          result.text = Shown(found.path) + " -> " + Shown(placement.shown) + " (" + notes + ")\n";
        }
      },
      out, err);

  if (!options.sources.json && !options.sources.quiet) {
    freeAfter = roomAfter();
    const auto room = [](const std::optional<int64_t>& bytes) {
      return bytes ? device::RoomText(*bytes) : std::string("not said");
    };
    out << Shown(destination->Where()) << ": " << room(freeBefore) << " free before, " << room(freeAfter)
        << (options.dryRun ? " after sending (nothing was written)" : " after") << "\n";
    try {
      CheckOutput(out);
    } catch (...) {
      err << "quarvel-cli: " << frontend::CurrentCommandFailure() << "\n";
      return kExitFailure;
    }
  }
  return status;
}

}  // namespace quarvel::cli
