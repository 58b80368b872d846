// SPDX-License-Identifier: MIT
#pragma once
// Language tags, as dc:language and a page's lang attribute take them.

#include <string_view>

namespace quarvel::epub {

// True for a well-formed tag of the core of BCP 47: a language of two or
// three letters, then an optional script (four letters), an optional region
// (two letters or three digits) and any variants, separated by "-".
bool IsLanguageTag(std::string_view tag);

}  // namespace quarvel::epub
