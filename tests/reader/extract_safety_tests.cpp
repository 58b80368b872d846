// SPDX-License-Identifier: MIT
// Extraction in a hostile directory: links, pipes and files planted where the
// run writes, output directories that are links, names no directory may
// hold, interrupted and concurrent runs. Whatever a book or the directory
// around it holds, nothing outside the output changes, and nothing is left
// half-written.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <map>
#include <thread>

#include "base/AtomicFile.h"
#include "base/Directory.h"
#include "base/Exceptions.h"
#include "base/FileStream.h"
#include "reader/ExtractBook.h"
#include "reader/PathSafety.h"
#include "tests/support/ReaderTestUtil.h"

namespace quarvel {
namespace {

using testsupport::CompressedEntryBytes;
using testsupport::MessageOf;
using testsupport::Pattern;
using testsupport::RbWriter;
using testsupport::ReadFile;
using testsupport::SaveBook;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace fs = std::filesystem;

// What stands below `root`, entry by entry: "link -> target", "fifo",
// "dir", or a file's content. Links are not followed.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
  std::map<std::string, std::string> tree;
  if (!fs::exists(fs::symlink_status(root))) return tree;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path& p = it->path();
    const std::string name = p.lexically_relative(root).string();  // relative() would follow a link
    const fs::file_status st = fs::symlink_status(p);
    if (fs::is_symlink(st))
      tree[name] = "link -> " + fs::read_symlink(p).string();
    else if (fs::is_fifo(st))
      tree[name] = "fifo";
    else if (fs::is_directory(st))
      tree[name] = "dir";
    else
      tree[name] = ReadFile(p);
  }
  return tree;
}

// The kinds of what stands at `path`, the name itself looked at.
std::string KindAt(const fs::path& path) {
  const fs::file_status st = fs::symlink_status(path);
  if (fs::is_symlink(st)) return "link";
  if (fs::is_fifo(st)) return "fifo";
  if (fs::is_directory(st)) return "dir";
  if (fs::is_regular_file(st)) return "file";
  return "none";
}

struct Quiet : ExtractObserver {
  std::vector<std::string> skipped;
  void EntrySkipped(const BookIndex& book, int32_t i, SkipReason why) override {
    if (why == SkipReason::UnsafeName) skipped.push_back(std::to_string(i) + " " + book.Entry(i).name);
  }
};

ExtractResult Extract(const std::string& book, std::optional<std::string> output = std::nullopt,
                      Quiet* observer = nullptr) {
  Trbfile reader;
  reader.SetMaintainConsistancy(true);
  ExtractOptions options;
  options.OutputDir = std::move(output);
  Quiet quiet;
  return ExtractBook(reader, book, options, observer ? *observer : quiet);
}

// A download folder holding the book, and a place beside it whose files must
// survive whatever the run does.
struct Scene {
  TempDir root;
  std::string book;
  fs::path outside;

  // The folders are made first, since the book is saved into downloads. outside/.bashrc shares its
  // name with an entry of StoryBook but not its content, so a write through a link would show.
  explicit Scene(const RbWriter& w) {
    fs::create_directories(root / "downloads");
    outside = root / "outside";
    fs::create_directories(outside);
    WriteFile(outside / "precious.txt", "precious");
    WriteFile(outside / ".bashrc", "my settings");
    book = SaveBook(root, w, "downloads/story.rb");
  }
  fs::path Default() const { return root / "downloads/story"; }
};

// Each entry meets something planted under its name in the link test. dir.txt comes last because
// it fails there and ends the run, and the four before it must be written by then.
RbWriter StoryBook() {
  RbWriter w;
  w.Stored(".bashrc", "evil").Stored("victim.txt", "new").Stored("dangling.txt", "new too");
  w.Compressed("fifo.html", Pattern(5000)).Stored("dir.txt", "d");
  return w;
}

// A directory derived from the book's name is refused when something other than a real directory
// stands there; a link is refused even when it leads to one. The refusal must leave both the
// planted thing and the folder outside as they were.
TEST(ExtractSafety, TheDefaultOutputDirectoryMustBeADirectoryOfItsOwn) {
  struct Case {
    const char* what;
    std::function<void(const Scene&)> prepare;
    std::string message;  // with OUT for the directory
  };
  // The dangling link points to outside/new, which does not exist. A run that followed it and made
  // the directory would show up in the snapshot of outside.
  const Case cases[] = {
      {"a link to a directory elsewhere", [](const Scene& s) { fs::create_directory_symlink(s.outside, s.Default()); },
       "the output directory \"OUT\" is a symbolic link"},
      {"a dangling link", [](const Scene& s) { fs::create_directory_symlink(s.outside / "new", s.Default()); },
       "the output directory \"OUT\" is a symbolic link"},
      {"a file", [](const Scene& s) { WriteFile(s.Default(), "in the way"); },
       "the output directory \"OUT\" is not a directory"},
      {"a pipe", [](const Scene& s) { ASSERT_EQ(::mkfifo(s.Default().c_str(), 0600), 0); },
       "the output directory \"OUT\" is not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene s(StoryBook());
    c.prepare(s);
    const auto outsideBefore = Snapshot(s.outside);
    const std::string kind = KindAt(s.Default());
    std::string message = c.message;
    message.replace(message.find("OUT"), 3, s.Default().string());
    EXPECT_EQ(MessageOf<EUnsafePathError>([&] { Extract(s.book); }), message);
    EXPECT_EQ(Snapshot(s.outside), outsideBefore);
    EXPECT_EQ(KindAt(s.Default()), kind);
  }
}

// The same plants are tried in two directories: the default one, which may not itself be a link,
// and one reached through a link that the caller named, which is allowed.
TEST(ExtractSafety, LinksAndPipesAtEntryNamesAreReplacedNeverFollowed) {
  struct Case {
    const char* what;
    bool chosen;  // the output directory given by the caller, itself a link
  };
  for (const Case& c : {Case{"the default output directory", false}, Case{"an output directory given", true}}) {
    SCOPED_TRACE(c.what);
    Scene s(StoryBook());
    fs::path out = s.Default();
    std::optional<std::string> given;
    if (c.chosen) {
      // The caller may name a link; what lies inside it is still never followed.
      fs::create_directories(s.root / "real");
      fs::create_directory_symlink(s.root / "real", s.root / "chosen");
      given = s.root / "chosen";
      out = s.root / "real";
    }
    fs::create_directories(out);
    // Writing through the first two links would change files outside, and through the third would
    // create outside/created.txt, so the snapshot catches each of them.
    fs::create_symlink(s.outside / ".bashrc", out / ".bashrc");
    fs::create_symlink(s.outside / "precious.txt", out / "victim.txt");
    fs::create_symlink(s.outside / "created.txt", out / "dangling.txt");
    // Opening the pipe for writing would wait for a reader, and there is none; the entry has to
    // take its place instead.
    ASSERT_EQ(::mkfifo((out / "fifo.html").c_str(), 0600), 0);
    fs::create_directories(out / "dir.txt");
    const auto outsideBefore = Snapshot(s.outside);

    // A directory at an entry's name cannot be replaced by a file: that entry
    // fails, after the ones before it were written.
    const std::string message = MessageOf<EFCreateError>([&] { Extract(s.book, given); });
    EXPECT_NE(message.find("dir.txt\": Is a directory"), std::string::npos) << message;
    EXPECT_EQ(Snapshot(s.outside), outsideBefore);
    for (const char* name : {".bashrc", "victim.txt", "dangling.txt", "fifo.html"})
      EXPECT_EQ(KindAt(out / name), "file") << name;
    EXPECT_EQ(ReadFile(out / ".bashrc"), "evil");
    EXPECT_EQ(ReadFile(out / "victim.txt"), "new");
    EXPECT_EQ(ReadFile(out / "fifo.html"), Pattern(5000));
    EXPECT_EQ(KindAt(out / "dir.txt"), "dir");
  }
}

// A RocketPublisher page may name any file at all; the fix renames only the
// book's own files that this run wrote straight into the output directory.
TEST(ExtractSafety, TheImageFixTouchesOnlyTheFilesTheRunWrote) {
  TempDir root;
  const fs::path home = root / "home", outside = root / "outside";
  fs::create_directories(home / ".ssh");
  fs::create_directories(outside);
  WriteFile(home / ".ssh/authorized_keys", "key");
  WriteFile(home / ".profile", "profile");
  WriteFile(home / "old.gif", "not the book's");
  WriteFile(outside / "victim.gif", "victim");
  fs::create_directory_symlink(outside, home / "link");
  fs::create_symlink(outside / "precious.png", home / "pic.png");  // a link at the new name
  const std::string page =
      "<IMG SRC=\".ssh/authorized_keys\"><IMG SRC=\".profile\"><IMG SRC=\"link/victim.gif\">"
      "<IMG SRC=\"old.gif\"><IMG SRC=\".bashrc\"><IMG SRC=\"pic.gif\">";
  RbWriter w;
  w.Stored("page.html", page).Stored("pic.gif", "GIF89a").Stored(".bashrc", "B");
  w.Info("GENERATOR=RocketPublisher\n");
  const std::string book = SaveBook(root, w, "b.rb");
  const auto outsideBefore = Snapshot(outside);

  const ExtractResult result = Extract(book, home.string());
  EXPECT_TRUE(result.imagesFixed);
  EXPECT_EQ(ReadFile(home / "page.html"),
            "<IMG SRC=\".ssh/authorized_keys\"><IMG SRC=\".profile\"><IMG SRC=\"link/victim.gif\">"
            "<IMG SRC=\"old.gif\"><IMG SRC=\".bashrc\"><IMG SRC=\"pic.png\">\r\n");
  EXPECT_EQ(ReadFile(home / ".ssh/authorized_keys"), "key");
  EXPECT_EQ(ReadFile(home / ".profile"), "profile");
  EXPECT_EQ(ReadFile(home / "old.gif"), "not the book's");
  EXPECT_EQ(ReadFile(home / ".bashrc"), "B");  // no stem: no .png name
  EXPECT_FALSE(fs::exists(fs::symlink_status(home / ".png")));
  EXPECT_EQ(KindAt(home / "pic.png"), "file");  // the link at the new name was replaced
  EXPECT_EQ(ReadFile(home / "pic.png"), "GIF89a");
  EXPECT_EQ(Snapshot(outside), outsideBefore);
}

TEST(ExtractSafety, BooksWithoutASoundOutputDirectoryNameAreRefused) {
  // Three characters come off the file name: abcd leaves a, while abc leaves nothing. "..rb"
  // leaves "." and "...rb" leaves "..", which would be the book's own directory and the one above
  // it. Such names give an empty string.
  const std::pair<std::string, std::string> names[] = {
      {"/books/sample.rb", "/books/sample"},
      {"/books/abcd", "/books/a"},
      {"/books/abc", ""},
      {"/books/x.rb", "x"},
      {"/books/..rb", ""},
      {"/books/...rb", ""},
      {"ab", ""},
      {"/books/", ""},
  };
  for (const auto& [path, dir] : names) {
    // The x in the table is short for /books/x.
    const std::string expected = dir == "x" ? "/books/x" : dir;
    EXPECT_EQ(OutputDirectory(path), expected) << path;
  }
  // Found by its first bytes under a short name, the book is refused rather
  // than extracted into its own directory or the one above.
  TempDir root;
  fs::create_directories(root / "d");
  WriteFile(root / "d/keep.txt", "keep");
  // abc loses all three characters, so without the refusal the entry keep.txt could land beside
  // the book, on the file of the same name.
  const std::string book = SaveBook(root, RbWriter().Stored("keep.txt", "overwritten"), "d/abc");
  EXPECT_EQ(MessageOf<EUnsafePathError>([&] { Extract(book); }),
            "no output directory can be made from the name of \"" + book + "\"");
  EXPECT_EQ(Snapshot(root / "d"), (std::map<std::string, std::string>{{"abc", ReadFile(book)}, {"keep.txt", "keep"}}));
}

TEST(ExtractSafety, AnEntryWhoseNameCannotBeAFileIsSkippedAndTheRestWritten) {
  TempDir root;
  RbWriter w;
  w.Stored("..", "up").Stored("", "no name").Stored("ok.txt", "fine").Stored(".quarvel-1-2.tmp", "like ours");
  w.Stored(".", "dot");
  const std::string book = SaveBook(root, w, "b.rb");
  Quiet observer;
  const ExtractResult result = Extract(book, std::nullopt, &observer);
  EXPECT_EQ(observer.skipped, (std::vector<std::string>{"1 ..", "2 ", "4 .quarvel-1-2.tmp", "5 ."}));
  ASSERT_EQ(result.unwritten.size(), 4u);
  EXPECT_EQ(result.unwritten[0].index, 1);
  EXPECT_EQ(Snapshot(root / "b"), (std::map<std::string, std::string>{{"ok.txt", "fine"}}));
  EXPECT_EQ(Snapshot(root.path()).size(), 3u);  // the book, its directory and ok.txt
  EXPECT_FALSE(IsSafeFileName("a/b"));
  EXPECT_TRUE(IsSafeFileName(".bashrc"));
}

// Each file is put in place whole, so runs into one directory at once leave
// whole files: of each name, the last one finished.
TEST(ExtractSafety, RunsIntoOneDirectoryAtOnceLeaveWholeFiles) {
  TempDir root;
  RbWriter w;
  // Each page has its own pattern, so a file cut short or holding another page's bytes does not
  // compare equal.
  for (int i = 0; i < 8; ++i) w.Compressed("p" + std::to_string(i) + ".html", Pattern(200000, static_cast<size_t>(i)));
  const std::string book = SaveBook(root, w, "b.rb");
  for (int round = 0; round < 3; ++round) {
    std::vector<std::thread> runs;
    // Each thread has its own reader and observer inside Extract and shares only the book's path
    // and the directory. The captured references stay valid because the threads are joined in the
    // same round. An exception leaving a thread would end the whole test program.
    for (int r = 0; r < 3; ++r) runs.emplace_back([&] { Extract(book, root / "out"); });
    for (std::thread& t : runs) t.join();
    const auto files = Snapshot(root / "out");
    ASSERT_EQ(files.size(), 8u);  // no temporary left among them
    for (int i = 0; i < 8; ++i)
      EXPECT_EQ(files.at("p" + std::to_string(i) + ".html"), Pattern(200000, static_cast<size_t>(i)));
  }
}

// --- Files written whole -----------------------------------------------------------

TEST(AtomicFile, WritesOnlyWhereNothingOrARegularFileStands) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> prepare;
    bool replace;
    std::string error;  // empty: written
  };
  // A link or pipe is refused here even with replace set, unlike in an extraction, where an entry
  // takes the place of one.
  const Case cases[] = {
      {"nothing there", [](const fs::path&) {}, false, ""},
      {"a file, replaced", [](const fs::path& p) { WriteFile(p, "old"); }, true, ""},
      {"a file, kept", [](const fs::path& p) { WriteFile(p, "old"); }, false, "\"OUT\" already exists"},
      {"a link to a file", [](const fs::path& p) { fs::create_symlink(p.parent_path() / "target", p); }, true,
       "\"OUT\" is not a regular file; it is left alone"},
      {"a dangling link", [](const fs::path& p) { fs::create_symlink(p.parent_path() / "nowhere", p); }, true,
       "\"OUT\" is not a regular file; it is left alone"},
      {"a pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, true,
       "\"OUT\" is not a regular file; it is left alone"},
      {"a directory", [](const fs::path& p) { fs::create_directory(p); }, true,
       "\"OUT\" is not a regular file; it is left alone"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteFile(dir / "target", "target");
    const fs::path out = dir / "out.png";
    c.prepare(out);
    // After a refusal the directory must match this, which also rules out a temporary left behind.
    const auto before = Snapshot(dir.path());
    std::string error;
    try {
      WriteFileAtomically(out, "new bytes", c.replace);
    } catch (const EQuarvelError& e) {
      error = e.Message();
    }
    std::string expected = c.error;
    if (!expected.empty()) expected.replace(expected.find("OUT"), 3, out.string());
    EXPECT_EQ(error, expected);
    if (expected.empty()) {
      EXPECT_EQ(ReadFile(out), "new bytes");
    } else {
      EXPECT_EQ(Snapshot(dir.path()), before);
    }
    EXPECT_EQ(ReadFile(dir / "target"), "target");
  }
}

// Both ways of writing a file until it is in place: under a temporary name,
// and without one (linked at its name, or through a temporary name where a
// file stands there already). Either way the directory shows nothing new
// but the temporary while the file is written, the name gets the whole file
// or keeps what it had, a link at the name is replaced and never followed,
// a file replaced keeps its mode, and nothing is left after a failure.
TEST(AtomicFile, BothNamingsPutWholeFilesInPlaceAndLeaveNothingElse) {
  using Naming = AtomicFile::Naming;
  using Place = AtomicFile::Place;
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> prepare;
    Place place;
    std::string error;  // the type raised; empty: put in place
  };
  const Case cases[] = {
      {"nothing there", [](const fs::path&) {}, Place::NoReplace, ""},
      {"nothing there, replacing", [](const fs::path&) {}, Place::Replace, ""},
      {"a file, replaced", [](const fs::path& p) { WriteFile(p, "old"); }, Place::Replace, ""},
      {"a file of mode 0640, replaced",
       [](const fs::path& p) {
         WriteFile(p, "old");
         ASSERT_EQ(::chmod(p.c_str(), 0640), 0);
       },
       Place::Replace, ""},
      {"a file, kept", [](const fs::path& p) { WriteFile(p, "old"); }, Place::NoReplace, "exists"},
      {"a link, replaced", [](const fs::path& p) { fs::create_symlink(p.parent_path() / "target", p); }, Place::Replace,
       ""},
      {"a directory", [](const fs::path& p) { fs::create_directory(p); }, Place::Replace, "create"},
  };
  for (const Naming naming : {Naming::Temporary, Naming::Unnamed}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (naming == Naming::Unnamed ? ", unnamed" : ", named"));
      TempDir dir;
      WriteFile(dir / "target", "target");
      const fs::path out = dir / "out.html";
      c.prepare(out);
      struct stat old {};
      const bool wasFile = ::lstat(out.c_str(), &old) == 0 && S_ISREG(old.st_mode);
      const auto before = Snapshot(dir.path());
      std::string error;
      {
        const Directory folder(dir.path().string());
        AtomicFile file(folder, "out.html", AtomicFile::Identity::Unwanted, naming);
        if (naming == Naming::Temporary) {
          EXPECT_TRUE(IsTemporaryName(file.TemporaryName()));
        }
        file.Stream().WriteBuffer("new bytes", 9);
        auto during = Snapshot(dir.path());
        if (!file.TemporaryName().empty()) {
          EXPECT_EQ(during.erase(file.TemporaryName()), 1u);
        }
        EXPECT_EQ(during, before);
        try {
          file.Commit(c.place);
        } catch (const EFileExistsError&) {
          error = "exists";
        } catch (const EFCreateError&) {
          error = "create";
        }
      }
      EXPECT_EQ(error, c.error);
      if (c.error.empty()) {
        auto after = before;
        after.erase("out.html");
        after["out.html"] = "new bytes";
        EXPECT_EQ(Snapshot(dir.path()), after);
        EXPECT_FALSE(fs::is_symlink(out));
        struct stat now {};
        ASSERT_EQ(::stat(out.c_str(), &now), 0);
        if (wasFile) {
          EXPECT_EQ(now.st_mode & 07777, old.st_mode & 07777);
        }
      } else {
        EXPECT_EQ(Snapshot(dir.path()), before);
      }
      EXPECT_EQ(ReadFile(dir / "target"), "target");
    }
  }
}

TEST(AtomicFile, ANameAsLongAsTheFileSystemTakes) {
  TempDir dir;
  // Many file systems stop at 255 bytes for a name. A temporary named by adding more than five
  // characters to this one would not fit there, so it needs a name of its own.
  const std::string name(250, 'n');
  WriteFileAtomically(dir / name, "x", false);
  EXPECT_EQ(ReadFile(dir / name), "x");
  EXPECT_EQ(Snapshot(dir.path()).size(), 1u);
}

// Killed while writing: the signal removes the temporary file.
TEST(AtomicFile, ASignalRemovesTheFileBeingWritten) {
  TempDir dir;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    RemoveTemporariesOnSignal();
    Directory folder(dir.path().string());
    AtomicFile file(folder, "book.epub");
    file.Stream().WriteBuffer("partial", 7);
    file.Stream().Sync();
    ::raise(SIGTERM);
    ::_exit(3);  // not reached
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(AtomicFile, LeftoversOfEndedRunsAreRemovedOthersKept) {
  // A process that has ended.
  const pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  ASSERT_GT(ended, 0);
  ::waitpid(ended, nullptr, 0);

  TempDir dir;
  const std::string dead = ".quarvel-" + std::to_string(ended) + "-1.tmp";
  const std::string alive = ".quarvel-" + std::to_string(::getppid()) + "-1.tmp";
  const std::string young = ".quarvel-" + std::to_string(ended) + "-2.tmp";
  const std::string link = ".quarvel-" + std::to_string(ended) + "-3.tmp";
  for (const std::string& name : {dead, alive, young, std::string(".quarvel-x-1.tmp"), std::string("other.tmp")})
    WriteFile(dir / name, "x");
  fs::create_symlink(dir / "other.tmp", dir / link);
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (const std::string& name : {dead, alive, std::string(".quarvel-x-1.tmp"), std::string("other.tmp")})
    fs::last_write_time(dir / name, old);

  Directory folder(dir.path().string());
  EXPECT_EQ(RemoveStaleTemporaries(folder), 1);
  EXPECT_FALSE(fs::exists(dir / dead));
  for (const std::string& name : {alive, young, link, std::string(".quarvel-x-1.tmp"), std::string("other.tmp")})
    EXPECT_TRUE(fs::exists(fs::symlink_status(dir / name))) << name;
}

// The process id in temporaries' names is asked of the system once; a child
// made by fork names its own by its own id, so that a later run tells what
// it leaves from what the parent leaves.
TEST(AtomicFile, AForkedChildNamesItsTemporariesByItsOwnId) {
  int pid = 0;
  ASSERT_TRUE(IsTemporaryName(NewTemporaryName(), &pid));
  EXPECT_EQ(pid, ::getpid());
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(IsTemporaryName(NewTemporaryName(), &pid) && pid == ::getpid() ? 0 : 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// A file replaced keeps what its owner gave it: a book of 0640 or 0444 does
// not become 0644, another user's file stays theirs where the system lets
// it. A hard link is split: its other name keeps the old file.
TEST(AtomicFile, AReplacedFileKeepsItsModeAndOwner) {
  for (const mode_t mode : {mode_t{0640}, mode_t{0444}, mode_t{0600}, mode_t{02755}}) {
    TempDir dir;
    WriteFile(dir / "b.rb", "old");
    ASSERT_EQ(::chmod((dir / "b.rb").c_str(), mode), 0);
    fs::create_hard_link(dir / "b.rb", dir / "other.rb");
    WriteFileAtomically(dir / "b.rb", "new", true);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "b.rb").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode) << std::oct << mode;
    EXPECT_EQ(ReadFile(dir / "b.rb"), "new");
    EXPECT_EQ(ReadFile(dir / "other.rb"), "old");
  }
  // Nothing there before: the mode the process's umask gives.
  TempDir dir;
  WriteFileAtomically(dir / "fresh.rb", "new", false);
  EXPECT_EQ(fs::status(dir / "fresh.rb").permissions() & fs::perms::owner_write, fs::perms::owner_write);

  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs the superuser";
  WriteFile(dir / "theirs.rb", "old");
  ASSERT_EQ(::chown((dir / "theirs.rb").c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod((dir / "theirs.rb").c_str(), 04600), 0);
  WriteFileAtomically(dir / "theirs.rb", "new", true);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "theirs.rb").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
  EXPECT_EQ(st.st_mode & 07777, 04600u);
}

// Two runs changing one file take turns: the second waits, then reads what
// the first put in place, never the file it replaced.
TEST(LockedFile, ASecondRunWaitsAndReadsTheFileTheFirstLeft) {
  TempDir dir;
  WriteFile(dir / "b.rb", "version 1");
  auto first = std::make_unique<LockedFile>(dir / "b.rb");
  std::atomic<bool> locked{false};
  std::string seen;
  std::thread second([&] {
    LockedFile file(dir / "b.rb");
    locked = true;
    std::string bytes(64, '\0');
    bytes.resize(file.Stream()->ReadAtShared(0, bytes.data(), bytes.size()));
    seen = bytes;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(locked);
  {
    AtomicFile copy(first->Dir(), first->Name());
    copy.Stream().WriteBuffer("version 2", 9);
    first->Replace(copy);
  }
  first.reset();
  second.join();
  EXPECT_EQ(seen, "version 2");
}

TEST(LockedFile, NeverPutsACopyInPlaceOfAnotherFile) {
  TempDir dir;
  WriteFile(dir / "b.rb", "version 1");
  LockedFile file(dir / "b.rb");
  // Someone who takes no lock puts another file there meanwhile.
  WriteFileAtomically(dir / "b.rb", "theirs", true);
  {
    AtomicFile copy(file.Dir(), file.Name());
    copy.Stream().WriteBuffer("mine", 4);
    EXPECT_THROW(file.Replace(copy), EConflictError);
  }
  EXPECT_EQ(Snapshot(dir.path()), (std::map<std::string, std::string>{{"b.rb", "theirs"}}));
}

TEST(LockedFile, AWaitEndsWithAClearErrorAndOnlyRegularFilesAreLocked) {
  TempDir dir;
  WriteFile(dir / "b.rb", "x");
  const LockedFile held(dir / "b.rb");
  EXPECT_THROW(LockedFile(dir / "b.rb", std::chrono::milliseconds(100)), EConflictError);
  fs::create_symlink(dir / "b.rb", dir / "link.rb");
  ASSERT_EQ(::mkfifo((dir / "pipe.rb").c_str(), 0600), 0);
  for (const char* name : {"link.rb", "pipe.rb"})
    EXPECT_EQ(MessageOf<EUnsafePathError>([&] { LockedFile(dir / name); }),
              "\"" + (dir / name) + "\" is not a regular file; it is left alone");
  EXPECT_THROW(LockedFile(dir / "missing.rb"), EFOpenError);
}

TEST(AtomicFile, TemporaryNames) {
  int pid = 0;
  // The first number is the process and is handed back through the pointer, which may be left out,
  // as in the loop below.
  EXPECT_TRUE(IsTemporaryName(".quarvel-123-0.tmp", &pid));
  EXPECT_EQ(pid, 123);
  // In turn: no process number, no second number, a letter for the process, text after .tmp, no
  // leading dot, process 0, and one number instead of two.
  for (const char* name : {".quarvel--1.tmp", ".quarvel-1-.tmp", ".quarvel-a-1.tmp", ".quarvel-1-1.tmpx",
                           "quarvel-1-1.tmp", ".quarvel-0-1.tmp", ".quarvel-1.tmp"})
    EXPECT_FALSE(IsTemporaryName(name)) << name;
}

}  // namespace
}  // namespace quarvel
