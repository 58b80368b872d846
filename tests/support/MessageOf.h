// SPDX-License-Identifier: MIT
#pragma once
// The message of an expected error, for one-line assertions.

#include <functional>
#include <string>

namespace quarvel::testsupport {

// The message of the E that `f` raises, or "(no error)". Any other exception
// goes through to the test.
template <typename E>
std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const E& e) {
    return e.Message();
  }
  return "(no error)";
}

}  // namespace quarvel::testsupport
