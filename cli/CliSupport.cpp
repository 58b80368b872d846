#include "cli/CliSupport.h"

#include <algorithm>
#include <functional>
#include <ostream>

#include "base/ByteString.h"
#include "base/Exceptions.h"
#include "base/FileStream.h"

namespace quarvel::cli {

bool ParsedArgs::Has(const std::string& flag) const {
  return std::find(flags.begin(), flags.end(), flag) != flags.end();
}

std::optional<std::string> ParsedArgs::Option(const std::string& name) const {
  std::optional<std::string> value;
  for (const auto& [n, v] : options)
    if (n == name) value = v;
  return value;
}

ParsedArgs ParseArgs(const Args& args, const std::vector<OptionSpec>& options, size_t minPositional,
                     size_t maxPositional) {
  ParsedArgs parsed;
  bool onlyPositional = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (!onlyPositional && a == "--") {
      onlyPositional = true;
      continue;
    }
    if (onlyPositional || a.size() < 2 || a[0] != '-') {
      parsed.positional.push_back(a);
      continue;
    }
    const OptionSpec* spec = nullptr;
    for (const OptionSpec& o : options)
      if (std::find(o.names.begin(), o.names.end(), a) != o.names.end()) spec = &o;
    if (!spec) throw UsageError("unknown option '" + a + "'");
    if (spec->takesValue) {
      if (i + 1 >= args.size()) throw UsageError("option '" + a + "' needs a value");
      parsed.options.emplace_back(spec->names.front(), args[++i]);
    } else {
      parsed.flags.push_back(spec->names.front());
    }
  }
  if (parsed.positional.size() < minPositional) throw UsageError("missing arguments");
  if (parsed.positional.size() > maxPositional) throw UsageError("too many arguments");
  return parsed;
}

bool WantsHelp(const Args& args) {
  for (const std::string& a : args) {
    if (a == "--") return false;
    if (a == "--help" || a == "-h") return true;
  }
  return false;
}

std::unique_ptr<Trbfile> OpenBook(const std::string& path) {
  auto reader = std::make_unique<Trbfile>();
  reader->SetMaintainConsistancy(true);
  try {
    reader->SetFilename(path);
  } catch (const EQuarvelError& e) {
    throw BookError(path, e.Message());
  }
  if (reader->ErrorNo() == 0) return reader;
  throw BookError(path, ProbeFailure(*reader));
}

std::string ProbeFailure(const Trbfile& reader) {
  std::string reason = reader.ErrorStr();
  if (reader.Probe() == ProbeError::CannotOpen && reader.ProbeSystemError() != 0)
    reason += " (" + SystemErrorText(reader.ProbeSystemError()) + ")";
  return reason;
}

int Guarded(const char* command, std::ostream& err, const std::function<int()>& body) {
  try {
    return body();
  } catch (const UsageError& e) {
    err << "quarvel-cli " << command << ": " << e.what() << "\n"
        << "Try 'quarvel-cli " << command << " --help'.\n";
    return kExitUsage;
  } catch (...) {
    err << "quarvel-cli: " << CurrentFailureText() << "\n";
    return kExitFailure;
  }
}

std::string CurrentFailureText() {
  try {
    throw;
  } catch (const BookError& e) {
    return EscapeControl(e.book) + ": " + EscapeControl(e.what());
  } catch (const EQuarvelError& e) {
    return EscapeControl(e.Message());
  } catch (const std::exception& e) {
    return EscapeControl(e.what());
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace quarvel::cli
