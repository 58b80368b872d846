// SPDX-License-Identifier: MIT
#include "reader/detail/ZlibInflate.h"

#include <new>

namespace quarvel {

void ZlibInflater::Start() {
  const int rc = ready_ ? inflateReset(&z_) : inflateInit(&z_);
  if (rc != Z_OK) throw std::bad_alloc();
  ready_ = true;
  // Input a last run left unused is no part of this stream.
  z_.next_in = nullptr;
  z_.avail_in = 0;
}

}  // namespace quarvel
