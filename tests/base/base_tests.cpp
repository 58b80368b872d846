// SPDX-License-Identifier: MIT
// Our runtime layer: byte strings, the file stream, error texts, and the one
// function that keeps names from a book inside the output directory.

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "base/ByteString.h"
#include "base/Exceptions.h"
#include "base/FileStream.h"
#include "base/Text.h"
#include "base/Utf8.h"
#include "base/WorkerPool.h"
#include "reader/PathSafety.h"
#include "testing/TempDir.h"
#include "tests/support/MessageOf.h"

namespace quarvel {
namespace {

using testsupport::MessageOf;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// Each row is checked in both directions. The first byte is the lowest: 28 01 00 00 gives 0x28 +
// 0x01 * 256 = 0x128. The top bit of the last byte is the sign, so 00 00 00 80 is INT32_MIN.
TEST(ByteString, LittleEndianNumbers) {
  struct Case {
    unsigned char bytes[4];
    int32_t value;
  };
  const Case cases[] = {
      {{0x00, 0x00, 0x00, 0x00}, 0},          {{0x01, 0x00, 0x00, 0x00}, 1},
      {{0x28, 0x01, 0x00, 0x00}, 0x128},      {{0xFF, 0xFF, 0xFF, 0xFF}, -1},
      {{0x00, 0x00, 0x00, 0x80}, INT32_MIN},  {{0xFF, 0xFF, 0xFF, 0x7F}, INT32_MAX},
      {{0x78, 0x56, 0x34, 0x12}, 0x12345678},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadLE32(c.bytes), c.value);
    unsigned char back[4];
    WriteLE32(back, c.value);
    // Writing the number back must give the same four bytes, whatever the byte order of the
    // machine.
    EXPECT_EQ(0, std::memcmp(back, c.bytes, 4));
  }
}

// Bytes from 0x80 up pass unchanged, because they may be part of a UTF-8 sequence or a letter of
// another code page.
TEST(ByteString, UpperCaseTouchesOnlyAsciiLetters) {
  EXPECT_EQ(UpperAscii("img Src='a.gif' \xe9\xff"), "IMG SRC='A.GIF' \xe9\xff");
  EXPECT_EQ(std::string(LastChars("x.hidx", 5)), ".hidx");
  // Asking for more characters than there are gives the whole string, so a caller can test a
  // suffix without checking the length first.
  EXPECT_EQ(std::string(LastChars("ab", 5)), "ab");
}

// The choice is made once for the whole string, not byte by byte. In "\xC3\xA9\xE9" the first two
// bytes are valid UTF-8 for one letter, but the lone E9 spoils the string, so the three bytes
// become three separate letters: C3 83, C2 A9 and C3 A9.
TEST(Text, Utf8WhenValidElseWindows1252) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string shown;
  };
  const Case cases[] = {
      {"ASCII", "Fables", "Fables"},
      {"UTF-8 kept", "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\x96", "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\x96"},
      {"Latin letter", "Caf\xE9", "Caf\xC3\xA9"},
      {"1252 specials", "\x80\x85\x93x\x94\x9F", "\xE2\x82\xAC\xE2\x80\xA6\xE2\x80\x9Cx\xE2\x80\x9D\xC5\xB8"},
      {"undefined 1252 byte", "a\x81z", "a\xC2\x81z"},
      {"overlong slash", "\xC0\xAF", "\xC3\x80\xC2\xAF"},
      {"surrogate", "\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xE2\x82\xAC"},
      {"cut sequence", "ab\xE2\x82", "ab\xC3\xA2\xE2\x80\x9A"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "\xC3\xB4\xC2\x90\xE2\x82\xAC\xE2\x82\xAC"},
      {"one bad byte makes all 1252", "\xC3\xA9\xE9", "\xC3\x83\xC2\xA9\xC3\xA9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(DisplayText(c.bytes), c.shown);
    // Comparing input and output works as a test of validity: text that is not valid UTF-8 holds a
    // byte above 0x7F, and converting it makes two or three bytes of it, so the result always
    // differs.
    EXPECT_EQ(IsValidUtf8(c.bytes), c.bytes == c.shown);
  }
}

// Both functions agree on what a control is and differ in what they do with it. Tab passes in
// both, line feed does not. A C1 control is found whether it comes as the UTF-8 pair C2 9B or as
// the single byte 9D, and is written by its code, "\x9B" or "\x9D". Backslashes are not doubled,
// so the escaped form cannot be turned back with certainty. Stripping takes out the control alone:
// of "\x1B[31mred" the visible "[31mred" stays.
TEST(Text, ControlsAreEscapedInMessagesAndLeftOutOfLabels) {
  struct Case {
    std::string bytes;
    std::string log;
    std::string label;
  };
  const Case cases[] = {
      {"My Book\r", "My Book\\x0D", "My Book"},
      {"a\tb", "a\tb", "a\tb"},
      {"new\nline", "new\\x0Aline", "newline"},
      {"\x1B[31mred", "\\x1B[31mred", "[31mred"},
      {"del\x7F", "del\\x7F", "del"},
      {"c1 \xC2\x9B in UTF-8", "c1 \\x9B in UTF-8", "c1  in UTF-8"},
      {"c1 \x9D in 1252", "c1 \\x9D in 1252", "c1  in 1252"},
      {"back\\slash", "back\\slash", "back\\slash"},
      {std::string("a\0b", 3), "a\\x00b", "ab"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EscapeControls(c.bytes), c.log);
    EXPECT_EQ(StripControls(c.bytes), c.label);
  }
}

TEST(Text, WhatReordersTextIsEscapedWhereItIsShown) {
  struct Case {
    std::string bytes;
    std::string shown;
  };
  // "\u202E" turns "txt.exe" into what shows as "exe.txt".
  const Case cases[] = {
      {"a\xE2\x80\xAEtxt.exe", "a\\u202Etxt.exe"},
      {"\xE2\x80\x8E\xE2\x80\x8F", "\\u200E\\u200F"},
      {"\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD", "\\u202A\\u202B\\u202C\\u202D"},
      {"\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9", "\\u2066\\u2067\\u2068\\u2069"},
      {"line\xE2\x80\xA8"
       "break",
       "line\\u2028break"},
      // Letters of scripts written from right to left are text, not controls.
      {"\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D"},
  };
  for (const Case& c : cases) EXPECT_EQ(EscapeControls(c.bytes), c.shown) << c.shown;
}

TEST(Text, TextOfSeveralLinesKeepsItsLinesOnly) {
  EXPECT_EQ(EscapeControls("<P>one\r\ntwo\n\tthree</P>", LineEnds::Kept), "<P>one\r\ntwo\n\tthree</P>");
  // A title set, the screen cleared, the clipboard written: all shown as text.
  EXPECT_EQ(EscapeControls("\x1B]0;pwned\x07\x1B[2J\x1B]52;c;ZWNobw==\x07", LineEnds::Kept),
            "\\x1B]0;pwned\\x07\\x1B[2J\\x1B]52;c;ZWNobw==\\x07");
  EXPECT_EQ(EscapeControls("back\rover\n\xC2\x9B"
                           "1m",
                           LineEnds::Kept),
            "back\\x0Dover\n\\x9B1m");
}

TEST(Text, JsonKeepsItsMeaningWithoutRawControls) {
  // DEL, C1 controls (raw in UTF-8) and bidirectional controls become JSON
  // escapes; everything else, the document's own escapes included, stays.
  EXPECT_EQ(EscapeJsonControls("{\"a\": \"x\x7F\xC2\x9B\xE2\x80\xAE\\u001b\\\"\xC3\xA9\"}"),
            "{\"a\": \"x\\u007F\\u009B\\u202E\\u001b\\\"\xC3\xA9\"}");
  // Bytes that are no UTF-8 pass as they are rather than stop it.
  EXPECT_EQ(EscapeJsonControls("\"\xFF\x7F\""), "\"\xFF\\u007F\"");
}

TEST(Text, Windows1252BothWays) {
  // Undefined bytes are kept as controls for display, or dropped for reading.
  EXPECT_EQ(Windows1252ToUtf8("a\x81\x8D\x8F\x90\x9Dz"), "a\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9Dz");
  // Of the two high bytes 0x81 has no character and goes, while 0x80 is the euro sign and stays as
  // E2 82 AC.
  EXPECT_EQ(Windows1252ToUtf8("a\x81\x80z", UndefinedBytes::Dropped), "a\xE2\x82\xACz");
  // Going through the 256 bytes ties the two tables together: a character reached from a byte must
  // lead back to that same byte. Change one table and the other has to follow.
  for (int b = 0; b < 256; ++b) {
    const auto c = Cp1252ToUnicode(static_cast<unsigned char>(b));
    // Bytes without a character have nothing to convert back.
    if (!c) continue;
    EXPECT_EQ(UnicodeToCp1252(*c), static_cast<unsigned char>(b)) << b;
  }
  EXPECT_EQ(UnicodeToCp1252(0x201C), 0x93);
  EXPECT_EQ(UnicodeToCp1252(0x0391), std::nullopt);  // Greek Alpha: no such byte
  EXPECT_EQ(UnicodeToCp1252(0x81), std::nullopt);    // a C1 control: undefined in the code page
  // The byte C9 is a capital letter in Windows-1252, yet it stays, since lowering is for ASCII
  // letters alone.
  EXPECT_EQ(LowerAscii("IMG Src \xC9"), "img src \xC9");
}

// The flag adds the double quote to the characters escaped, as an attribute value needs; the
// apostrophe passes either way. An ampersand is escaped even where it already starts an entity, so
// "&amp;" becomes "&amp;amp;" and is shown as it was written. Text that is already markup must
// therefore not be passed in again.
TEST(Text, MarkupEscapedForTextAndForAttributes) {
  struct Case {
    std::string_view text;
    bool quotes;
    std::string want;
  };
  const Case cases[] = {
      {"a < b && c > \"d\"", false, "a &lt; b &amp;&amp; c &gt; \"d\""},
      {"a < b && c > \"d\"", true, "a &lt; b &amp;&amp; c &gt; &quot;d&quot;"},
      {"&amp; stays text", false, "&amp;amp; stays text"},
      {std::string_view("\xE9\0'", 3), true, std::string("\xE9\0'", 3)},  // other bytes pass
  };
  for (const Case& c : cases) {
    // The prefix proves that the function appends and does not replace what the string held.
    std::string out = "kept:";
    AppendMarkupEscaped(out, c.text, c.quotes);
    EXPECT_EQ(out, "kept:" + c.want) << c.text;
  }
}

TEST(FileStream, ReadsSeeksAndReportsTheEnd) {
  TempDir dir;
  WriteFile(dir / "f", "0123456789");
  FileStream s(dir / "f", FileStream::Mode::OpenRead);
  EXPECT_EQ(s.Size(), 10);
  char buf[16] = {};
  EXPECT_EQ(s.ReadAt(8, buf, 4), 2u);
  EXPECT_EQ(std::string(buf, 2), "89");
  EXPECT_EQ(s.ReadAt(10, buf, 4), 0u);
  EXPECT_EQ(s.ReadAt(-3, buf, 4), 0u);
  s.Seek(10);  // the end itself is a valid position
  EXPECT_EQ(MessageOf<EReadError>([&] { s.ReadBuffer(buf, 1); }), "read beyond end of file");
  for (int64_t bad : {int64_t{11}, int64_t{-1}}) {
    EXPECT_EQ(MessageOf<EReadError>([&] { s.Seek(bad); }), "seek beyond end of file");
  }
}

TEST(FileStream, OpenAndCreateFailuresNameTheFile) {
  TempDir dir;
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  struct Case {
    std::string path;
    FileStream::Mode mode;
    std::string message;
  };
  const Case cases[] = {
      {dir / "missing", FileStream::Mode::OpenRead,
       "cannot open file \"" + (dir / "missing") + "\": No such file or directory"},
      {dir.path().string(), FileStream::Mode::OpenRead,
       "cannot open file \"" + dir.path().string() + "\": Is a directory"},
      // Reading one could wait for a writer, or never end.
      {dir / "fifo", FileStream::Mode::OpenRead, "cannot open file \"" + (dir / "fifo") + "\": not a regular file"},
      {"/dev/null", FileStream::Mode::OpenRead, "cannot open file \"/dev/null\": not a regular file"},
      {dir / "no/such", FileStream::Mode::Create,
       "cannot create file \"" + (dir / "no/such") + "\": No such file or directory"},
  };
  for (const Case& c : cases) {
    const auto open = [&] { FileStream s(c.path, c.mode); };
    EXPECT_EQ(c.mode == FileStream::Mode::OpenRead ? MessageOf<EFOpenError>(open) : MessageOf<EFCreateError>(open),
              c.message);
  }
}

// Streams made from a read stream share its open file, each at a place of
// its own, and read that file whatever its path names later.
TEST(FileStream, AnotherStreamReadsTheSameOpenFile) {
  TempDir dir;
  WriteFile(dir / "f", "0123456789");
  WriteFile(dir / "g", "abcdefghijklmnop");
  FileStream s(dir / "f", FileStream::Mode::OpenRead);
  std::filesystem::rename(dir / "g", dir / "f");
  const std::unique_ptr<FileStream> t = s.Another();
  EXPECT_EQ(t->Path(), dir / "f");
  EXPECT_EQ(t->Size(), 10);
  char a[4] = {}, b[4] = {};
  s.Seek(6);
  s.ReadBuffer(a, 4);
  t->ReadBuffer(b, 4);
  EXPECT_EQ(std::string(a, 4), "6789");
  EXPECT_EQ(std::string(b, 4), "0123");
  EXPECT_EQ(t->Read(b, 4), 4u);
  EXPECT_EQ(std::string(b, 4), "4567");
  EXPECT_EQ(FileStream(dir / "f", FileStream::Mode::OpenRead).Size(), 16);  // the path names the other
}

TEST(FileStream, CreateReplacesAndWrites) {
  TempDir dir;
  WriteFile(dir / "f", "old contents that are longer");
  {
    FileStream s(dir / "f", FileStream::Mode::Create);
    s.WriteBuffer("new", 3);
    EXPECT_EQ(s.Size(), 3);
    s.Close();
  }
  EXPECT_EQ(ReadFile(dir / "f"), "new");
}

TEST(FileStream, FailedWriteRaises) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  try {
    FileStream s("/dev/full", FileStream::Mode::Create);
    std::string block(200000, 'x');
    s.WriteBuffer(block.data(), block.size());
    s.Close();
    FAIL();
  } catch (const EWriteError& e) {
    EXPECT_EQ(e.Message(), "write error on \"/dev/full\": No space left on device");
    EXPECT_EQ(e.ErrorCode(), ENOSPC);
  }
}

// Pieces of a file written at their places by several threads at once
// (extraction writes an entry's pages as they are decoded) make the file a
// page-by-page write makes; a file written further than it should can be cut.
TEST(PositionedWrites, PiecesFromSeveralThreadsLandAtTheirPlaces) {
  TempDir dir;
  FileStream s(dir / "f", FileStream::Mode::Create);
  constexpr int kPieces = 64, kPiece = 1000;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&s, t] {
      for (int k = kPieces - 1 - t; k >= 0; k -= 4) {
        const std::string piece(kPiece, static_cast<char>('a' + k % 26));
        s.WriteAt(int64_t{k} * kPiece, piece.data(), piece.size());
      }
    });
  }
  for (std::thread& t : threads) t.join();
  s.Resize((kPieces - 1) * kPiece + 10);
  s.Close();
  std::string expected;
  for (int k = 0; k < kPieces; ++k) expected += std::string(kPiece, static_cast<char>('a' + k % 26));
  EXPECT_EQ(ReadFile(dir / "f"), expected.substr(0, (kPieces - 1) * kPiece + 10));

  if (!std::filesystem::exists("/dev/full")) return;
  FileStream full("/dev/full", FileStream::Mode::Create);
  EXPECT_EQ(MessageOf<EWriteError>([&] { full.WriteAt(0, "x", 1); }),
            "write error on \"/dev/full\": No space left on device");
}

// Context goes into fields; the message is put together from them, and
// what a caller deeper down said stays.
TEST(Exceptions, ContextKeepsTheTypeAndItsFields) {
  // The copy outlives the handlers, so its fields can be checked after the try block has ended.
  EReadError caught("");
  try {
    try {
      try {
        throw EReadError::ReadBeyondEnd();
      } catch (EQuarvelError& e) {
        // The context is changed through a reference and the same object thrown on with a bare
        // throw. Catching by value, or throwing e, would cut the EReadError down to its base type.
        e.SetContext({"", "", 2, "a\nb.html"});
        throw;
      }
    } catch (EQuarvelError& e) {
      // The outer call fills in what is still open, the action and the book. Entry 2 and its name
      // were set deeper down, so 7 and "not this one" are ignored.
      e.SetContext({"Cannot extract", "book.rb", 7, "not this one"});
      throw;
    }
  } catch (const EReadError& e) {
    caught = e;
  }
  // The line feed in the entry's name is escaped in the message, while the field checked below
  // keeps the raw name.
  EXPECT_EQ(caught.Message(), "Cannot extract entry 2 \"a\\x0Ab.html\" of \"book.rb\": read beyond end of file");
  EXPECT_EQ(caught.Detail(), "read beyond end of file");
  EXPECT_EQ(caught.Cause(), ErrorCause::BeyondEnd);
  EXPECT_EQ(caught.Context().entry, 2);
  EXPECT_EQ(caught.Context().entryName, "a\nb.html");
  EXPECT_EQ(caught.Context().book, "book.rb");
  EXPECT_EQ(caught.Context().doing, "Cannot extract");

  EInOutError io("cannot change directory to \"x\"", ENOENT);
  EXPECT_EQ(io.Message(), "cannot change directory to \"x\": No such file or directory (error 2)");
  EXPECT_EQ(io.Cause(), ErrorCause::SystemCall);
  // Entry 0 with an empty name adds no entry to the message, which then names the book alone.
  io.SetContext({"Cannot open", "b.rb", 0, ""});
  EXPECT_EQ(io.Message(),
            "Cannot open \"b.rb\": cannot change directory to \"x\": No such file or directory (error 2)");
  // An EReadError made from a text of its own has another cause than the one made by
  // ReadBeyondEnd() above, so callers can tell the two apart without comparing messages.
  EXPECT_EQ(EReadError("page data cut short").Cause(), ErrorCause::CutShort);
}

// Every error that carries the system's number can be caught as one type,
// and each keeps its own message.
TEST(Exceptions, SystemErrorsShareOneBase) {
  struct Case {
    std::function<void()> raise;
    int code;
    std::string message;
  };
  const Case cases[] = {
      {[] { throw EFOpenError("a", ENOENT); }, ENOENT, "cannot open file \"a\": No such file or directory"},
      {[] { throw EFCreateError("b", EACCES); }, EACCES, "cannot create file \"b\": Permission denied"},
      {[] { throw EWriteError("c", ENOSPC); }, ENOSPC, "write error on \"c\": No space left on device"},
      {[] { throw EInOutError("cannot list \"d\"", ENOTDIR); }, ENOTDIR,
       "cannot list \"d\": Not a directory (error 20)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      c.raise();
      // Without this a row that raises nothing would pass unnoticed.
      ADD_FAILURE() << "nothing raised";
    } catch (const ESystemError& e) {
      EXPECT_EQ(e.ErrorCode(), c.code);
      EXPECT_EQ(e.Message(), c.message);
    }
  }
}

// A task offered with TrySubmit is taken only by an idle worker: behind a
// busy one it is refused (and dropped with what it holds), never queued.
TEST(WorkerPool, TrySubmitOnlyWhereAWorkerIsIdle) {
  WorkerPool pool(1);
  std::promise<void> release;
  pool.Submit([done = release.get_future().share()] { done.wait(); });
  const auto held = std::make_shared<int>(0);
  EXPECT_FALSE(pool.TrySubmit([held] {}));
  EXPECT_EQ(held.use_count(), 1);
  EXPECT_LE(pool.Pending(), 1u);
  release.set_value();
  // The worker comes back to wait for work; until then it is not idle.
  std::promise<void> ran;
  while (!pool.TrySubmit([&ran] { ran.set_value(); })) std::this_thread::yield();
  ran.get_future().wait();
  EXPECT_EQ(pool.Pending(), 0u);

  WorkerPool none(0);
  EXPECT_FALSE(none.TrySubmit([] {}));
}

#ifdef __linux__
// Threads beyond the cores a process may run on (taskset, a container's
// share) only take turns: the pool counts those, not all the machine has.
TEST(WorkerPool, CoresAreThoseTheProcessMayRunOn) {
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  int first = 0;
  while (!CPU_ISSET(first, &allowed)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  const int cores = WorkerPool::Cores();
  ASSERT_EQ(sched_setaffinity(0, sizeof allowed, &allowed), 0);
  EXPECT_EQ(cores, 1);
  EXPECT_EQ(WorkerPool::Cores(), CPU_COUNT(&allowed));
}
#endif

// Under a limit on the address space, workers are started only while room
// for the work stays: each stack is reserved whole, and a pool of many
// would take the address space to its last page, the work then failing for
// want of memory.
TEST(WorkerPool, LeavesRoomForTheWorkUnderAnAddressSpaceLimit) {
#ifdef QUARVEL_SANITIZED
  GTEST_SKIP() << "sanitizers reserve more address space than any limit allows";
#else
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // In the child only: the limit is 64 MiB above what it has mapped.
    long pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
      std::fclose(statm);
    }
    if (pages <= 0) _exit(2);
    const rlim_t mapped = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
    const rlimit limit{mapped + (rlim_t{64} << 20), mapped + (rlim_t{64} << 20)};
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(2);
    int status = 0;
    {
      WorkerPool pool(64);
      if (pool.Threads() == 0 || pool.Threads() >= 8) status = 3;  // 64 MiB hold some stacks, never all
      const size_t work = size_t{12} << 20;
      void* room = mmap(nullptr, work, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
      if (room == MAP_FAILED)
        status = 1;
      else
        munmap(room, work);
    }
    _exit(status);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: no room for the work; 2: no limit set; 3: threads";
#endif
}

// Both slash and backslash separate components, on any platform. A component that is exactly ".."
// is refused wherever it stands, even in "a/../b", which would stay inside; "..x" and "..." are
// ordinary names. A "." may stand in the middle, but the last component must be a real name, so
// "a/" and "a/." fail, as does a leading separator.
TEST(PathSafety, ComparesWholeComponents) {
  struct Case {
    std::string name;
    bool safe;
  };
  const Case cases[] = {
      {"page.html", true}, {"img/pic.gif", true},  {"a/./b", true},       {"..x", true},   {"x..", true},
      {"a..b/c", true},    {"...", true},          {".hidden", true},     {"", false},     {".", false},
      {"..", false},       {"../x", false},        {"a/../b", false},     {"a/..", false}, {"..\\x", false},
      {"a\\..\\b", false}, {"/etc/passwd", false}, {"\\share\\x", false}, {"a/", false},   {"a/.", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsSafeRelativeName(c.name), c.safe) << c.name;

  // The separator is added only where the directory does not end in one already.
  EXPECT_EQ(JoinInside("out", "a.html"), std::string("out") + kPathSeparator + "a.html");
  EXPECT_EQ(JoinInside("out/", "a.html"), "out/a.html");
  // An empty directory is refused, since joining to it would give "/a.html" or a path relative to
  // wherever the program runs.
  EXPECT_THROW(JoinInside("", "a.html"), EUnsafePathError);
  EXPECT_THROW(JoinInside("out", "../a.html"), EUnsafePathError);
}

}  // namespace
}  // namespace quarvel
