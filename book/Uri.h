// SPDX-License-Identifier: MIT
#pragma once
// References as pages write them: the scheme that marks an address outside
// the book, percent-escapes, and external addresses made valid URIs.

#include <optional>
#include <string>
#include <string_view>

namespace quarvel::book {

// The URI scheme a reference begins with ("http"), lower case; empty for a
// relative reference. One letter before a colon is a drive, not a scheme.
std::string SchemeOf(std::string_view ref);

// `s` with every %XX (two hex digits) made the byte it stands for.
std::string PercentDecode(std::string_view s);

// An external address as a valid URI: bytes a URI may not hold are
// percent-encoded (an escape already there is kept); nullopt when libxml2
// still cannot parse it.
std::optional<std::string> SafeUri(std::string_view href);

}  // namespace quarvel::book
