// SPDX-License-Identifier: MIT
#pragma once
// The small dialogs of the reading window: Go To (a share of the book or a
// section), the folder an extraction goes into, and what an EPUB left out.

#include <QString>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace quarvel::app {

struct GoToChoice {
  double percent = 0;
  std::optional<size_t> section;  // an entry of the contents, else the percentage
};
// Asks where to go: `percent` and `current` (an index of `sections`) are
// where the reader is. Nullopt when cancelled.
std::optional<GoToChoice> ChooseGoTo(QWidget* parent, double percent, const std::vector<QString>& sections,
                                     std::optional<size_t> current);

// Asks for the folder to extract into, `suggested` first (beside the book).
std::optional<QString> ChooseExtractFolder(QWidget* parent, const QString& suggested);

// Says, without waiting for the reader, that the EPUB at `output` was
// written without some of the book: a summary, the warnings as details.
void ShowEpubWarnings(QWidget* parent, const QString& output, const std::vector<std::string>& warnings);

}  // namespace quarvel::app
