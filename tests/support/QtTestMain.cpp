// SPDX-License-Identifier: MIT
// main() of the window's test programs: GoogleTest inside our application
// object on Qt's offscreen platform. A message box or a link that would open
// something, and that a test did not expect, fails the test instead of
// waiting for a user.

#include <gtest/gtest.h>

#include <QString>

#include "app/Application.h"
#include "app/RUrllabel.h"

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  quarvel::app::TApplication app(argc, argv);
  quarvel::app::SetMessageBoxHandler([](quarvel::app::TMessageKind, const QString& text) {
    ADD_FAILURE() << "unexpected message box: " << text.toStdString();
  });
  quarvel::app::TRUrllabel::SetUrlOpener(
      [](const std::string& target) { ADD_FAILURE() << "unexpected link opened: " << target; });
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
