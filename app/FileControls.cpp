// SPDX-License-Identifier: MIT
#include "app/FileControls.h"

#include <unistd.h>
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QSignalBlocker>
#include <QStorageInfo>
#include <QStyle>
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>

#include "app/Application.h"
#include "base/Exceptions.h"

namespace quarvel::app {

namespace {

namespace fs = std::filesystem;

// Reads directories and mount points and keeps the window's file list, directory list and drive
// box in step with them. The controls share state that belongs to the whole process: the current
// directory, the directory last entered on each drive, and the replaceable source of mount points.
// Both lists move through EnterDirectory, which changes the current directory and records it for
// its drive. A control sets its fields and rebuilds its rows with its signals blocked, and calls
// OnChange last, so that a handler finds the new state in place.
constexpr int kDirectoryRowHeight = 16;
constexpr int kFileRowHeight = 13;
constexpr int kDirectoryIcon = 13;
// Item data slot for an entry's full path; the visible text is only an indented name and cannot be
// used to open it.
constexpr int kPathRole = Qt::UserRole;

// A local static, so it exists from the first call on, whatever the order in which other static
// objects are built.
TMountPointSource& Source() {
  static TMountPointSource source = MountedFileSystems;
  return source;
}

// The directory last entered on each drive.
std::map<QString, QString>& DriveMemory() {
  // Keyed by mount point. Entries are not removed when a directory disappears, which is why
  // DriveCurrentDirectory checks before using one.
  static std::map<QString, QString> memory;
  return memory;
}

fs::path NativePath(const QString& path) { return fs::path(QFile::encodeName(path).toStdString()); }

QString FromNative(const fs::path& path) { return QFile::decodeName(QByteArray::fromStdString(path.string())); }

std::string Utf8(const QString& s) { return s.toStdString(); }

bool NameOrder(const QString& a, const QString& b) {
  // Names that differ only in case compare equal here; the second, exact comparison gives them a
  // fixed order, "A.rb" before "a.rb".
  const int folded = QString::compare(a, b, Qt::CaseInsensitive);
  return folded != 0 ? folded < 0 : a < b;
}

enum class EntryKind { File, Directory };

// The names in `dir` of the given kind, hidden ones (a leading dot) left out;
// links count as what they point to. Sorted by NameOrder.
QStringList ReadNames(const QString& dir, EntryKind kind) {
  std::error_code ec;
  fs::directory_iterator it(NativePath(dir), ec);
  if (ec) throw EInOutError("cannot read directory \"" + Utf8(dir) + "\"", ec.value());
  QStringList names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path name = it->path().filename();
    if (name.string().empty() || name.string()[0] == '.') continue;
    std::error_code statError;
    const fs::file_status status = it->status(statError);
    if (statError) continue;  // a broken link, or gone since it was listed
    // Devices, sockets and pipes are neither kind and drop out of both listings.
    if (kind == EntryKind::File ? fs::is_regular_file(status) : fs::is_directory(status))
      names.push_back(FromNative(name));
  }
  // A failed step turns the iterator into the end iterator, so the loop stops as it does after the
  // last name. Only `ec` tells the two apart and keeps a partial listing from being returned.
  if (ec) throw EInOutError("cannot read directory \"" + Utf8(dir) + "\"", ec.value());
  std::sort(names.begin(), names.end(), NameOrder);
  return names;
}

// Raises the error that entering `dir` would give, when it is not a directory.
void CheckDirectory(const QString& dir) {
  std::error_code ec;
  const fs::file_status status = fs::status(NativePath(dir), ec);
  if (ec) throw EInOutError("cannot enter directory \"" + Utf8(dir) + "\"", ec.value());
  // The path exists but is something else. The system reported no error for it, so ENOTDIR is
  // supplied as the reason.
  if (!fs::is_directory(status)) throw EInOutError("cannot enter directory \"" + Utf8(dir) + "\"", ENOTDIR);
}

bool HasWildcard(const QString& s) { return s.contains(u'*') || s.contains(u'?'); }

}  // namespace

// --- Drives and directories --------------------------------------------------

std::vector<QString> MountedFileSystems() {
  std::vector<QString> mounts{QStringLiteral("/")};
  for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
    if (!volume.isValid() || !volume.isReady()) continue;
    // A bind mount of a single file is no place to browse.
    if (!QFileInfo(volume.rootPath()).isDir()) continue;
    mounts.push_back(volume.rootPath());
  }
  std::sort(mounts.begin(), mounts.end());
  // unique only drops equal neighbours, so the sort must come first. "/" is normally there twice,
  // once from the initial list and once from Qt.
  mounts.erase(std::unique(mounts.begin(), mounts.end()), mounts.end());
  return mounts;
}

TMountPointSource SetMountPointSource(TMountPointSource source) {
  TMountPointSource previous = std::move(Source());
  // Calling an empty std::function throws, so an empty source is replaced by the default. Drive
  // boxes already built keep their rows until their next Refresh.
  Source() = source ? std::move(source) : TMountPointSource(MountedFileSystems);
  return previous;
}

std::vector<QString> MountPoints() { return Source()(); }

QString MountPointOf(const QString& dir, const std::vector<QString>& mountPoints) {
  QString best = QStringLiteral("/");
  for (QString m : mountPoints) {
    while (m.size() > 1 && m.endsWith(u'/')) m.chop(1);
    if (m.isEmpty() || m == QStringLiteral("/")) continue;
    // The added separator makes the match end at a whole component: "/media/usb" holds
    // "/media/usb/books" but not "/media/usb2". With "/media" also mounted, both hold the first
    // path and the longer one wins.
    const bool holds = dir == m || dir.startsWith(m + u'/');
    if (holds && m.size() > best.size()) best = m;
  }
  return best;
}

QString DriveOf(const QString& dir) { return MountPointOf(dir, MountPoints()); }

QString DriveCurrentDirectory(const QString& drive) {
  const auto it = DriveMemory().find(drive);
  if (it != DriveMemory().end() && QFileInfo(it->second).isDir()) return it->second;
  return drive;
}

QString CurrentDirectory() {
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  if (ec) throw EInOutError("cannot read the current directory", ec.value());
  return FromNative(cwd);
}

QString EnterDirectory(const QString& dir) {
  if (::chdir(QFile::encodeName(dir).constData()) != 0)
    throw EInOutError("cannot enter directory \"" + Utf8(dir) + "\"", errno);
  // Read back from the system, because the path entered may contain links or "..". The drive is
  // worked out from this form, not from `dir`.
  const QString entered = CurrentDirectory();
  DriveMemory()[DriveOf(entered)] = entered;
  return entered;
}

QString FromCurrentDirectory(const QString& path) {
  // Joined as text only: "../x" taken from "/home" gives "/home/../x".
  return path.startsWith(u'/') ? path : JoinPath(CurrentDirectory(), path);
}

QString JoinPath(const QString& dir, const QString& name) {
  if (dir.endsWith(u'/')) return dir + name;
  return dir + u'/' + name;
}

bool MatchesMask(const QString& name, const QString& mask) {
  // Greedy match with one backtrack point: linear in practice, bounded by
  // |name| x |mask| at worst.
  qsizetype n = 0, m = 0, starM = -1, starN = 0;
  auto same = [](QChar a, QChar b) { return a == b || a.toCaseFolded() == b.toCaseFolded(); };
  while (n < name.size()) {
    if (m < mask.size() && mask[m] == u'*') {
      // Remembers the latest star and where its run begins in the name. Earlier stars need no
      // second try, since the latest one can take up any further characters.
      starM = m++;
      starN = n;
    } else if (m < mask.size() && (mask[m] == u'?' || same(mask[m], name[n]))) {
      ++m;
      ++n;
    } else if (starM >= 0) {
      // The star takes one more character and the mask resumes behind it. "a.b.rb" against "*.rb":
      // the dot first fits at index 1, "r" fails against "b", the star grows to "a.b", and ".rb"
      // then fits to the end.
      m = starM + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == u'*') ++m;
  // Stars left over match nothing at all; any other remainder means the name was too short.
  return m == mask.size();
}

// --- File list --------------------------------------------------------------------

TFileListBox::TFileListBox(QWidget* parent) : QListWidget(parent) {
  setSelectionMode(QAbstractItemView::SingleSelection);
  setUniformItemSizes(true);
  // A current directory that cannot be read leaves the list empty; the
  // window still opens.
  try {
    directory_ = CurrentDirectory();
    // Rebuild rather than Update, as no handler can be set yet to be notified.
    Rebuild(ReadEntries());
  } catch (const EQuarvelError&) {
  }
  // Changes made by the program run with signals blocked, so this connection serves the user's own
  // picks.
  connect(this, &QListWidget::itemSelectionChanged, this, [this] { Guarded([this] { UserSelectionChanged(); }); });
}

QString TFileListBox::SelectedName() const { return selected_ >= 0 ? names_[selected_] : QString(); }

QString TFileListBox::FileName() const { return selected_ >= 0 ? JoinPath(directory_, names_[selected_]) : QString(); }

void TFileListBox::SetMask(const QString& mask) {
  if (mask == mask_) return;
  // Set before Update, which filters the names by it.
  mask_ = mask;
  Update();
}

// A name that is not listed gives -1, which SelectRow takes as "select nothing". The comparison is
// exact, while the mask ignores case.
void TFileListBox::SetFileName(const QString& name) { SelectRow(static_cast<int>(names_.indexOf(name))); }

void TFileListBox::SelectRow(int row) {
  if (row == selected_) return;
  selected_ = row;
  {
    // Holds back the widget's own signal; the change is announced once, by Notify after this
    // block.
    const QSignalBlocker blocker(this);
    setCurrentRow(row);
    if (row < 0) clearSelection();
  }
  Notify(OnChange, this);
}

void TFileListBox::UserSelectionChanged() {
  const QList<QListWidgetItem*> items = selectedItems();
  const int row = items.isEmpty() ? -1 : this->row(items.front());
  if (row == selected_) return;
  selected_ = row;
  Notify(OnChange, this);
}

void TFileListBox::ApplyFilePath(const QString& text) {
  // The second test also stops an echo, when a change handler passes this control's own path back
  // to it.
  if (text.isEmpty() || text == FileName()) return;
  const QString full = FromCurrentDirectory(text);
  const qsizetype slash = full.lastIndexOf(u'/');
  // "/home/b.rb" splits into "/home" and "b.rb". For "/b.rb" the slash is at 0 and the left part
  // would be empty, so the root is named outright.
  QString dir = slash == 0 ? QStringLiteral("/") : full.left(slash);
  QString last = full.mid(slash + 1);
  const bool wildcard = HasWildcard(last);

  CheckDirectory(dir);
  if (!wildcard && !last.isEmpty()) {
    const QString target = JoinPath(dir, last);
    std::error_code ec;
    const fs::file_status status = fs::status(NativePath(target), ec);
    if (ec) throw EInOutError("cannot find \"" + Utf8(target) + "\"", ec.value());
    // "/home/books" without a final slash: the whole path becomes the directory, and nothing is
    // left to select.
    if (fs::is_directory(status)) {
      dir = target;
      last.clear();
    }
  }

  EnterAndRead(dir);
  if (wildcard) {
    SetMask(last);
  } else if (!last.isEmpty()) {
    SetFileName(last);
    // The file exists, yet it is not listed: either the list is older than
    // the file, or the mask hides it and the mask becomes its name.
    if (selected_ < 0 && MatchesMask(last, mask_)) {
      Update();
      SetFileName(last);
    }
    if (selected_ < 0 && !MatchesMask(last, mask_)) {
      // `last` holds no wildcard here, so as a mask it matches just that name, in any case:
      // "notes.txt" under "*.rb" changes the mask to "notes.txt".
      SetMask(last);
      SetFileName(last);
    }
  }
}

void TFileListBox::SetDrive(const QString& drive) {
  if (drive == Drive()) return;
  ApplyFilePath(DriveCurrentDirectory(drive));
}

void TFileListBox::EnterAndRead(const QString& dir) {
  const QString entered = EnterDirectory(dir);
  // Compared after entering, in the system's own form, so another spelling of the same directory
  // does not read the list again. The process is moved there even so, since another control may
  // have taken it elsewhere.
  if (entered == directory_) return;
  directory_ = entered;
  Update();
}

QStringList TFileListBox::ReadEntries() const {
  QStringList names = ReadNames(directory_, EntryKind::File);
  names.removeIf([this](const QString& n) { return !MatchesMask(n, mask_); });
  return names;
}

void TFileListBox::Update() {
  // The names are read before any row is touched, so a reading error leaves the old rows and
  // selection standing.
  Rebuild(ReadEntries());
  Notify(OnChange, this);
}

void TFileListBox::Rebuild(QStringList names) {
  const QSignalBlocker blocker(this);
  names_ = std::move(names);
  // `selected_` is an index into `names_`, so the two are replaced together; an old index could
  // lie beyond a shorter list.
  selected_ = -1;
  clear();
  for (const QString& n : names_) {
    auto* item = new QListWidgetItem(n, this);
    item->setSizeHint(QSize(-1, kFileRowHeight));
  }
}

// --- Directory list --------------------------------------------------------------

TDirectoryListBox::TDirectoryListBox(QWidget* parent) : QListWidget(parent) {
  setSelectionMode(QAbstractItemView::SingleSelection);
  setUniformItemSizes(true);
  setIconSize(QSize(kDirectoryIcon, kDirectoryIcon));
  try {
    directory_ = CurrentDirectory();
    Rebuild(ReadNames(directory_, EntryKind::Directory));
  } catch (const EQuarvelError&) {
  }
  connect(this, &QListWidget::itemDoubleClicked, this,
          [this](QListWidgetItem* item) { Guarded([&] { OpenEntry(row(item)); }); });
}

QString TDirectoryListBox::EntryPath(int row) const {
  const QListWidgetItem* it = item(row);
  // A row outside the list, such as -1 when there is no current row, gives an empty path, which
  // OpenEntry ignores.
  return it ? it->data(kPathRole).toString() : QString();
}

void TDirectoryListBox::OpenEntry(int row) {
  const QString path = EntryPath(row);
  if (!path.isEmpty()) SetDirectory(path);
}

void TDirectoryListBox::SetDirectory(const QString& dir) {
  if (dir.isEmpty() || dir == directory_) return;
  const QString target = FromCurrentDirectory(dir);
  CheckDirectory(target);
  // Read before entering: a directory that can be entered but not listed raises here, with the
  // current directory and the rows unchanged.
  const QStringList subdirectories = ReadNames(target, EntryKind::Directory);
  directory_ = EnterDirectory(target);
  Rebuild(subdirectories);
  Notify(OnChange, this);
}

void TDirectoryListBox::SetDrive(const QString& drive) {
  if (drive == Drive()) return;
  SetDirectory(DriveCurrentDirectory(drive));
}

void TDirectoryListBox::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    Guarded([this] { OpenEntry(currentRow()); });
    // Accepted here and not passed on, so the key does nothing further in the base list or the
    // window.
    event->accept();
    return;
  }
  QListWidget::keyPressEvent(event);
}

void TDirectoryListBox::Rebuild(const QStringList& subdirectories) {
  const QSignalBlocker blocker(this);
  clear();
  const QIcon open = style()->standardIcon(QStyle::SP_DirOpenIcon);
  const QIcon closed = style()->standardIcon(QStyle::SP_DirClosedIcon);
  // The list draws no tree lines: two blanks per level indent an entry.
  auto add = [this](const QString& text, const QString& path, const QIcon& icon, int depth) {
    auto* item = new QListWidgetItem(icon, QString(2 * depth, u' ') + text, this);
    item->setData(kPathRole, path);
    item->setSizeHint(QSize(-1, kDirectoryRowHeight));
    return item;
  };
  QString path = QStringLiteral("/");
  int depth = 0;
  QListWidgetItem* current = add(QStringLiteral("/"), path, open, depth);
  // For "/home/books" the rows are "/", "home" after two blanks and "books" after four; the
  // subdirectories follow after six. Each row stores the path built up so far.
  for (const QString& part : directory_.split(u'/', Qt::SkipEmptyParts)) {
    path = JoinPath(path, part);
    current = add(part, path, open, ++depth);
  }
  for (const QString& sub : subdirectories) add(sub, JoinPath(directory_, sub), closed, depth + 1);
  setCurrentItem(current);
}

// --- Drive box ----------------------------------------------------------------------

TDriveComboBox::TDriveComboBox(QWidget* parent) : QComboBox(parent) {
  drive_ = DriveOf(CurrentDirectory());
  Refresh();
  // Qt sends this signal only for a choice made by the user, also when the same item is picked
  // again; SetDrive ignores that repeat.
  connect(this, &QComboBox::activated, this,
          [this](int index) { Guarded([this, index] { SetDrive(itemText(index)); }); });
}

void TDriveComboBox::Refresh() {
  const QSignalBlocker blocker(this);
  clear();
  const QIcon icon = style()->standardIcon(QStyle::SP_DriveHDIcon);
  for (const QString& m : MountPoints()) addItem(icon, m);
  int index = findText(drive_, Qt::MatchExactly);
  // The selected drive may have been unmounted since; it is then added at the end so that the box
  // still shows it.
  if (index < 0 && !drive_.isEmpty()) {
    addItem(icon, drive_);
    index = count() - 1;
  }
  setCurrentIndex(index);
}

void TDriveComboBox::SetDrive(const QString& drive) {
  if (drive == drive_ && currentIndex() >= 0) return;
  // Set before Refresh, which looks for this drive in the new list to select it.
  drive_ = drive;
  Refresh();
  Notify(OnChange, this);
}

}  // namespace quarvel::app
