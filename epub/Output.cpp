// SPDX-License-Identifier: MIT
#include "epub/Output.h"

#include "base/AtomicFile.h"

namespace quarvel::epub {

void WriteFileAtomically(const std::string& path, std::string_view bytes, bool replace) {
  // A conversion killed before it could clean up left its temporary here.
  quarvel::WriteFileAtomically(path, bytes, replace, /*removeLeftovers=*/true);
}

}  // namespace quarvel::epub
