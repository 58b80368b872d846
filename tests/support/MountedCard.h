// SPDX-License-Identifier: MIT
#pragma once
// Real file systems for the card's tests, mounted in a temporary folder and
// unmounted when the object goes (also when a test fails): a FAT16 image
// made with mkfs.vfat and mounted with fusefat, as a card is FAT, and a
// small tmpfs that fills up. Both need root and (FAT) /dev/fuse; where they
// are missing, Why() says so and the test skips. Where they are there, a
// mount that fails is a failure: continuous integration runs as root with
// the packages of scripts/lib.sh.

#include <unistd.h>

#include <filesystem>
#include <string>

#include "testing/TempDir.h"
#include "tests/support/RunProgram.h"

namespace quarvel::testsupport {

class MountedCard {
 public:
  enum class Kind { Fat16, Tmpfs };

  // A FAT16 card of `kilobytes`, or a tmpfs of that size.
  MountedCard(Kind kind, int kilobytes) : kind_(kind) {
    mount_ = dir_ / "card";
    std::filesystem::create_directory(mount_);
    if (::geteuid() != 0) {
      why_ = "mounting a card needs root";
      return;
    }
    if (kind == Kind::Fat16) {
      if (!std::filesystem::exists("/dev/fuse")) {
        why_ = "no /dev/fuse: FUSE is not available here";
        return;
      }
      const std::string image = dir_ / "card.img";
      ProgramResult r = RunProgram("truncate", {"-s", std::to_string(kilobytes) + "K", image});
      if (r.status == 0) r = RunProgram("mkfs.vfat", {"-F", "16", "-n", "CARD", image});
      if (r.status == 0) r = RunProgram("fusefat", {"-o", "rw+", image, mount_});
      if (r.status != 0) {
        error_ = "cannot make and mount a FAT16 image (dosfstools, fusefat): " + r.err;
        return;
      }
    } else {
      const ProgramResult r =
          RunProgram("mount", {"-t", "tmpfs", "-o", "size=" + std::to_string(kilobytes) + "k", "tmpfs", mount_});
      if (r.status != 0) {
        error_ = "cannot mount a tmpfs: " + r.err;
        return;
      }
    }
    mounted_ = true;
  }
  ~MountedCard() {
    if (!mounted_) return;
    if (kind_ == Kind::Fat16)
      RunProgram("fusermount", {"-u", mount_});
    else
      RunProgram("umount", {mount_});
  }
  MountedCard(const MountedCard&) = delete;
  MountedCard& operator=(const MountedCard&) = delete;

  // Why the test cannot run here (skip), or why the mount failed (fail).
  const std::string& Why() const { return why_; }
  const std::string& Error() const { return error_; }
  bool Mounted() const { return mounted_; }
  const std::string& Path() const { return mount_; }

 private:
  Kind kind_;
  TempDir dir_;
  std::string mount_;
  std::string why_, error_;
  bool mounted_ = false;
};

}  // namespace quarvel::testsupport

// Skips the test where a card cannot be mounted here, fails it where the
// mount itself failed.
#define QUARVEL_NEED_CARD(card)                              \
  do {                                                       \
    if (!(card).Why().empty()) GTEST_SKIP() << (card).Why(); \
    ASSERT_TRUE((card).Mounted()) << (card).Error();         \
  } while (0)
