// SPDX-License-Identifier: MIT
#include "device/Card.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/AtomicFile.h"
#include "base/Exceptions.h"
#include "base/FileStream.h"
#include "device/CardNames.h"
#include "device/DeviceError.h"

namespace quarvel::device {

namespace {

// A book is written in pieces of this size, so that progress is heard
// during a long copy to a slow card.
constexpr size_t kWritePiece = 256 * 1024;

std::string Quoted(std::string_view name) { return "\"" + std::string(name) + "\""; }

// FIFOs, sockets and device nodes all end up as Other, which WriteBook refuses to write over.
DirEntry::Kind KindOf(mode_t mode) {
  if (S_ISREG(mode)) return DirEntry::Kind::Regular;
  if (S_ISDIR(mode)) return DirEntry::Kind::Directory;
  if (S_ISLNK(mode)) return DirEntry::Kind::Link;
  return DirEntry::Kind::Other;
}

// The entries of `dir`, at most kMaxFolderEntries of them.
std::vector<CardFile> List(const Directory& dir, std::string_view shown) {
  // Opening "." gives each listing a read position of its own, so it starts at the first entry
  // whatever was listed before. fdopendir takes the descriptor over and closedir closes it, so
  // only the failed path closes it by hand.
  const int fd = ::openat(dir.Handle(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw EInOutError("cannot read the folder " + Quoted(shown), errno);
  DIR* list = ::fdopendir(fd);
  if (list == nullptr) {
    const int err = errno;
    ::close(fd);
    throw EInOutError("cannot read the folder " + Quoted(shown), err);
  }
  std::vector<CardFile> files;
  // readdir returns null both at the end and on an error, and only errno tells them apart. It is
  // cleared again after fstatat, which may have set it.
  errno = 0;
  while (const dirent* e = ::readdir(list)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    // Tested before the entry is added: a folder of exactly 65536 entries is listed in full, and
    // one more raises the error. "." and ".." do not count.
    if (files.size() == kMaxFolderEntries) {
      ::closedir(list);
      throw EOutputLimitError("the folder " + Quoted(shown) + " holds more than " + std::to_string(kMaxFolderEntries) +
                              " entries");
    }
    // An entry that fstatat fails on is still listed, as Other with size 0, so its name is not
    // taken for a free one.
    CardFile file{std::string(name), DirEntry::Kind::Other, 0};
    struct stat st {};
    if (::fstatat(dir.Handle(), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      file.kind = KindOf(st.st_mode);
      if (file.kind == DirEntry::Kind::Regular) file.size = static_cast<int64_t>(st.st_size);
    }
    files.push_back(std::move(file));
    errno = 0;
  }
  // Kept before closedir, which may change errno itself.
  const int err = errno;
  ::closedir(list);
  if (err != 0) throw EInOutError("cannot read the folder " + Quoted(shown), err);
  return files;
}

// Flushes the folder's own list to the disk, so that a rename in it is
// there after the card is pulled.
void SyncFolder(const Directory& dir, const std::string& shown) {
  const int fd = ::openat(dir.Handle(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw EWriteError(shown, errno);
  const int result = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  // Some file systems take no flush of a folder: what they keep is theirs.
  if (result != 0 && err != EINVAL && err != EROFS) throw EWriteError(shown, err);
}

}  // namespace

Card::Card(const std::string& mount) : mount_(std::make_unique<Directory>(mount)) {
  folderName_ = std::string(kBooksFolder);
  std::optional<CardFile> found;
  for (CardFile& file : List(*mount_, mount)) {
    if (!SameCardName(file.name, kBooksFolder)) continue;
    // The spelling the devices' makers used wins where several are there
    // (on a card mounted case-sensitively).
    if (!found || file.name == kBooksFolder) found = std::move(file);
  }
  // Without a match folder_ stays null, and folderName_ keeps kBooksFolder as the name MakeFolder
  // will create.
  if (!found) return;
  // Set before the checks, so that PathOf puts the card's own spelling into their messages.
  folderName_ = found->name;
  if (found->kind == DirEntry::Kind::Link)
    throw EUnsafePathError("the book folder " + Quoted(PathOf("")) + " is a symbolic link; it is left alone");
  if (found->kind != DirEntry::Kind::Directory)
    throw EUnsafePathError("the book folder " + Quoted(PathOf("")) + " is not a folder; it is left alone");
  // The entry may have changed since it was listed, so a link is refused again at the opening
  // itself.
  folder_ = std::make_unique<Directory>(mount_->Path() + "/" + folderName_, Directory::Link::Refuse);
}

Card::~Card() = default;

const std::string& Card::Path() const { return mount_->Path(); }

std::string Card::PathOf(const std::string& name) const {
  std::string path = mount_->Path();
  if (path.empty() || path.back() != '/') path += '/';
  path += folderName_;
  if (!name.empty()) path += "/" + name;
  return path;
}

std::vector<CardFile> Card::Files() const {
  if (!folder_) return {};
  return List(*folder_, PathOf(""));
}

CardRoom Card::Room() const {
  struct statvfs st {};
  if (::fstatvfs(folder_ ? folder_->Handle() : mount_->Handle(), &st) != 0)
    throw EInOutError("cannot tell the room on " + Quoted(mount_->Path()), errno);
  CardRoom room;
  // At least 1, because Footprint divides by it.
  room.block = std::max<int64_t>(1, static_cast<int64_t>(st.f_frsize));
  room.free = static_cast<int64_t>(st.f_bavail) * room.block;
  room.total = static_cast<int64_t>(st.f_blocks) * room.block;
  return room;
}

int64_t Card::Footprint(int64_t size) const {
  const int64_t block = Room().block;
  // Rounds up to whole blocks: with blocks of 32768, 40000 bytes give 72767 / 32768 = 2 blocks, or
  // 65536 bytes, and 98304 while the folder is still to be made.
  int64_t blocks = (size + block - 1) / block;
  if (!folder_) ++blocks;
  return blocks * block;
}

void Card::MakeFolder() {
  // EEXIST is no failure: the folder may have appeared since the constructor looked. The opening
  // below then decides whether what stands there will do.
  if (::mkdirat(mount_->Handle(), folderName_.c_str(), 0777) != 0 && errno != EEXIST)
    throw EFCreateError(PathOf(""), errno);
  // Whatever stands there now must be a folder itself, not a link to one.
  try {
    folder_ = std::make_unique<Directory>(mount_->Path() + "/" + folderName_, Directory::Link::Refuse);
  } catch (const EInOutError& e) {
    if (e.ErrorCode() == ELOOP || e.ErrorCode() == ENOTDIR)
      throw EUnsafePathError("the book folder " + Quoted(PathOf("")) + " is not a folder; it is left alone");
    throw EFCreateError(PathOf(""), e.ErrorCode());
  }
  // The new folder is an entry in the top folder's list, so it is that list which has to be
  // flushed.
  SyncFolder(*mount_, mount_->Path());
}

std::string Card::WriteBook(const std::string& given, std::string_view bytes, bool replace,
                            const std::function<void(int64_t)>& progress) {
  if (!IsBookFileName(given)) throw EUnsafePathError(Quoted(given) + " is no name for a book on the card");
  std::string name = given;
  std::optional<CardFile> there;
  // An exact match wins over one that differs in case, whichever is listed first. The name found
  // replaces the given one, so a replacement lands on the existing entry instead of adding a
  // second spelling.
  for (CardFile& file : Files())
    if (SameCardName(file.name, given) && (!there || file.name == given)) there = std::move(file);
  if (there) {
    name = there->name;
    if (there->kind != DirEntry::Kind::Regular)
      throw EUnsafePathError(Quoted(PathOf(name)) + " is not a regular file; it is left alone");
    if (!replace) throw EFileExistsError(PathOf(name));
  }
  const int64_t size = static_cast<int64_t>(bytes.size());
  const CardRoom room = Room();
  // The blocks of a book about to be replaced are not counted as free, since the old file stays
  // until the rename and both take room until then.
  if (Footprint(size) > room.free)
    throw EDeviceError(EDeviceError::Code::NoRoom, NoRoomText(Footprint(size), room.free));
  // Comes after the room check, so a book that does not fit leaves no empty folder behind. It must
  // come before the next steps, which dereference folder_.
  if (!folder_) MakeFolder();
  RemoveStaleTemporaries(*folder_);
  const std::string shown = PathOf(name);
  try {
    AtomicFile file(*folder_, name);
    for (size_t at = 0; at < bytes.size();) {
      const size_t n = std::min(kWritePiece, bytes.size() - at);
      file.Stream().WriteBuffer(bytes.data() + at, n);
      at += n;
      // Hears the running total, not the size of the piece. If it throws, Commit is not reached
      // and the book's name is left as it was.
      if (progress) progress(static_cast<int64_t>(at));
    }
    // NoReplace covers a file that turned up at the name after the listing above: it ends in
    // EFileExistsError instead of being overwritten.
    file.Commit(replace ? AtomicFile::Place::Replace : AtomicFile::Place::NoReplace, /*sync=*/true);
  } catch (const EFileExistsError&) {
    throw EFileExistsError(shown);
  } catch (const EFCreateError& e) {
    throw EFCreateError(shown, e.ErrorCode());
  } catch (const EWriteError& e) {
    throw EWriteError(shown, e.ErrorCode());
  }
  SyncFolder(*folder_, shown);
  return name;
}

}  // namespace quarvel::device
