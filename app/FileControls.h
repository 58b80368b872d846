// SPDX-License-Identifier: MIT
#pragma once
// The three file-selection controls of the window: a drive box, a directory
// list and a file list. They are not linked to each other; the window links
// them through their change notifications, which are raised synchronously:
// the handler runs and returns before the operation that caused it goes on.
// An error raised by a handler called from an operation propagates out of
// that operation; an error in a chain the user started goes to the error box.
//
// A "drive" is a mount point: the drive box lists the mounted file systems,
// and the drive of a directory is the mount point that holds it. Each drive
// remembers the directory last entered on it, as a drive letter remembers
// its current directory, so going back to a drive returns to that directory.
// Entering a directory in any control makes it the process's current
// directory, and relative paths are taken from the process's current
// directory, so that they mean to the controls what they mean to the reader.
// Nothing else moves it: the image fix works through a handle of the output
// directory.

#include <QComboBox>
#include <QListWidget>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

#include "html/Component.h"

namespace quarvel::app {

// --- Drives and directories --------------------------------------------------

// Lists the mount points to offer as drives.
using TMountPointSource = std::function<std::vector<QString>()>;

// The file systems Qt reports as mounted, ready and user-visible, by mount
// point; "/" is always among them. Sorted, no duplicates.
std::vector<QString> MountedFileSystems();

// Installs the source of mount points every control uses (MountedFileSystems
// when empty); returns the previous one.
TMountPointSource SetMountPointSource(TMountPointSource source);
std::vector<QString> MountPoints();

// The mount point among `mountPoints` that holds the absolute directory
// `dir`: the longest one that is a prefix of `dir` by whole path components.
// "/" when none is.
QString MountPointOf(const QString& dir, const std::vector<QString>& mountPoints);
// The same over MountPoints().
QString DriveOf(const QString& dir);

// The directory last entered on `drive`, when it still exists; else `drive`.
QString DriveCurrentDirectory(const QString& drive);

// The process's current directory as the system reports it.
QString CurrentDirectory();

// Makes `dir` the process's current directory and the current directory of
// its drive. Returns the directory as the system reports it afterwards.
// Raises EInOutError (with the system's reason) when it cannot be entered.
QString EnterDirectory(const QString& dir);

// `path` made absolute against the process's current directory, which is
// only asked for when `path` is relative.
QString FromCurrentDirectory(const QString& path);

// `dir`, one separator and `name`; no separator is added when `dir` already
// ends in one.
QString JoinPath(const QString& dir, const QString& name);

// True when `name` matches `mask`: "*" stands for any run of characters, "?"
// for one character, everything else for itself, compared ignoring case
// (so "*.rb" also shows BOOK.RB).
bool MatchesMask(const QString& name, const QString& mask);

// --- Controls -------------------------------------------------------------------

// The files of one directory whose names match a mask, sorted by name;
// directories, hidden files (a leading dot) and anything but regular files
// are not listed. At most one entry is selected.
class TFileListBox : public QListWidget, public TObject {
 public:
  static constexpr const char* kDefaultMask = "*.rb";

  // Shows the process's current directory with the mask "*.rb".
  explicit TFileListBox(QWidget* parent = nullptr);

  // After every reading of the entries, after the program changes the
  // selection, and when the user picks an entry other than the selected one.
  TNotifyEvent OnChange;

  const QString& Directory() const { return directory_; }
  QString Drive() const { return DriveOf(directory_); }
  const QString& Mask() const { return mask_; }
  // A different mask reads the entries again.
  void SetMask(const QString& mask);
  const QStringList& Items() const { return names_; }
  // The selected name, or empty.
  QString SelectedName() const;
  // The directory and the selected name joined; empty when nothing is selected.
  QString FileName() const;
  // Selects the entry called `name` (nothing when it is not listed); notifies
  // when the selection changes.
  void SetFileName(const QString& name);

  // Nothing when `text` is empty or equals FileName(). Otherwise `text`
  // (from the current directory unless absolute) is split into directory and
  // last part; a last part naming a directory is taken into the directory.
  // Raises EInOutError, before anything changes, when that directory does not
  // exist or the last part names neither a file nor a directory. Then enters
  // the directory (reading the entries when it differs), and a last part with
  // "*" or "?" becomes the mask; any other is selected. A file that is not
  // listed though the mask lets it through (it came after the list was read)
  // makes the list read its entries again; when the mask hides the file, the
  // mask becomes its name so that it is shown and selected.
  void ApplyFilePath(const QString& text);

  // When `drive` is not the drive of Directory(), enters that drive's current
  // directory.
  void SetDrive(const QString& drive);

  // Reads the entries again: nothing selected afterwards; notifies. Raises
  // EInOutError when the directory cannot be read.
  void Update();

 private:
  void EnterAndRead(const QString& dir);
  // The names in Directory() that the mask lets through, sorted.
  QStringList ReadEntries() const;
  void Rebuild(QStringList names);
  void SelectRow(int row);
  void UserSelectionChanged();

  QString directory_;
  QString mask_ = QString::fromLatin1(kDefaultMask);
  QStringList names_;
  int selected_ = -1;
};

// The path down to the current directory, then its subdirectories. Opening an
// entry (double click, Enter) enters it; a single click only moves the
// highlight.
class TDirectoryListBox : public QListWidget, public TObject {
 public:
  // Shows the process's current directory.
  explicit TDirectoryListBox(QWidget* parent = nullptr);

  // After the directory changed.
  TNotifyEvent OnChange;

  const QString& Directory() const { return directory_; }
  QString Drive() const { return DriveOf(directory_); }
  // Nothing when `dir` is empty or names the current directory. Otherwise
  // enters it (from the current directory unless absolute), rebuilds the entries
  // and notifies. Raises EInOutError when it cannot be entered or read.
  void SetDirectory(const QString& dir);
  // Nothing when `drive` is the drive of Directory(); else enters that
  // drive's current directory.
  void SetDrive(const QString& drive);

  // The full path of entry `row`.
  QString EntryPath(int row) const;
  // What a double click or Enter on entry `row` does.
  void OpenEntry(int row);

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void Rebuild(const QStringList& subdirectories);

  QString directory_;
};

// The mounted file systems, by mount point.
class TDriveComboBox : public QComboBox, public TObject {
 public:
  // Lists the drives and shows the drive of the process's current directory.
  explicit TDriveComboBox(QWidget* parent = nullptr);

  // After the drive changed.
  TNotifyEvent OnChange;

  const QString& Drive() const { return drive_; }
  // Nothing when `drive` is the selected drive; else selects it (listing the
  // drives again, and adding it when it is not mounted any more) and
  // notifies. Picking a drive in the box does the same.
  void SetDrive(const QString& drive);
  // Lists the drives again; the selection stays.
  void Refresh();

 private:
  QString drive_;
};

}  // namespace quarvel::app
