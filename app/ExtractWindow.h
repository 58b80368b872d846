// SPDX-License-Identifier: MIT
#pragma once
// TForm1: the main window. It owns the reader rbfile1, the log, the
// file-selection controls, the two hyperlink labels, the timer and the drop
// target, and links them through its handlers. Every way of choosing a book
// ends in Edit1Change; Button1Click runs the extraction; Form1Open loads the
// language file and, when the command line names a book, runs the batch
// mode.
//
// Handlers called by Qt run inside Guarded (app/Application.h). Handlers
// called by other handlers let errors propagate, so that an error ends the
// whole chain the user or the batch mode started.

#include <QActionGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QTimer>
#include <QToolButton>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>

#include "app/ConvertRun.h"
#include "app/DropTarget.h"
#include "app/FileControls.h"
#include "app/LanguageFile.h"
#include "app/LogBox.h"
#include "app/RUrllabel.h"
#include "app/Widgets.h"
#include "html/Component.h"
#include "reader/rbfile.h"

namespace quarvel::app {

// The Read control's texts (UTF-8): language lines 41 and 42, or built-in
// English where the file has none.
struct TReadTexts {
  std::string button = "Read";
  std::string hint = "Read the book in a window";

  TReadTexts() = default;
  explicit TReadTexts(const TLanguageFile& file);
};

// The window's client area, fixed.
inline constexpr int kClientWidth = 592;
inline constexpr int kClientHeight = 423;
// A joined command line longer than this starts the batch mode, whether or
// not it names anything; a shorter one only when it does (BatchPath).
inline constexpr int kBatchMinimumLength = 4;
inline constexpr int kTimerInterval = 1000;

// "Quarvel V. 1.1.5" and the maker's notice.
QString ProductLine();
// The application title: "Quarvel V. 1.1.5".
QString ApplicationTitle();

// `value` / 2 rounded to the nearest integer, a half going to the even one.
int HalfRoundedToEven(int value);

// The arguments joined by single blanks.
QString JoinArguments(const QStringList& arguments);

// Whether the joined command line `joined` starts the batch mode: when it is
// longer than kBatchMinimumLength characters (a path that names nothing is
// then reported as missing), or, shorter, when it is not empty and names
// something in the file system, a dangling link included, looked up from the
// current directory ("b.rb"). Reads the file system, changes nothing.
bool BatchPath(const QString& joined);

// A path of the window's text as the file system's bytes, and back.
std::string PathBytes(const QString& path);

class TForm1 : public QWidget, public TComponent {
 public:
  // Creates the window from its design and runs FormCreate.
  explicit TForm1(QWidget* parent = nullptr);
  ~TForm1() override;

  // --- Settings, before Show -------------------------------------------------
  // The language file to read (default: beside the program, then the
  // installed data directory).
  void SetLanguageFilePath(const std::string& path) { languageFilePath_ = path; }
  const std::string& LanguageFilePath() const { return languageFilePath_; }
  // The program's arguments, without the program name (default: those the
  // application was started with).
  void SetCommandLine(const QStringList& arguments) { arguments_ = arguments; }
  const QStringList& CommandLine() const { return arguments_; }

  // Runs Form1Open (errors go to the error box), then centres the window on
  // the screen and shows it.
  void Show();

  // --- State ---------------------------------------------------------------------
  bool CloseOnTimer() const { return closeOnTimer_; }
  bool LanguageLoaded() const { return languageLoaded_; }
  const TUiTextTable& UiTexts() const { return uiTexts_; }
  // Whether Form1Open started the batch mode.
  bool BatchRequested() const { return batchRequested_; }

  // --- Handlers ----------------------------------------------------------------------
  void FormCreate(TObject* sender);
  void Form1Open(TObject* sender);
  void Edit1Change(TObject* sender);
  void FileListBox1Change(TObject* sender);
  void DirectoryListBox1Change(TObject* sender);
  void DriveComboBox1Change(TObject* sender);
  void DropFileTarget1Drop(TObject* sender, Qt::KeyboardModifiers shift, QPoint point, Qt::DropAction& effect);
  void Timer1Timer(TObject* sender);
  void Button1Click(TObject* sender);
  // Writes the chosen book as an EPUB beside it (the EPUB button).
  void Button2Click(TObject* sender);
  // Opens the chosen book in a reading window (the Read button).
  void Button3Click(TObject* sender);
  void rbfile1RBError(TObject* sender);
  void rbfile1Progress(TObject* sender);

  // The file's name without its directory, as a file manager shows it; the
  // path unchanged when it names nothing that exists.
  QString GetLongFileName(const QString& path) const;

  // The batch mode for the book path `path` (called by Form1Open). A
  // relative path is taken from the current directory.
  void RunBatch(const QString& path);

  // The code page the EPUB button reads the book's text in: a name of
  // book::EncodingChoices, "" (the default) for each page's own. SetX checks
  // the menu's entry for `encoding` (by any of its names); one it does not
  // offer, a name the converter knows, is added to it.
  std::string EpubEncoding() const;
  void SetEpubEncoding(const std::string& encoding);

  // The --convert mode: chooses the book at `path` as ChooseBook does, writes
  // its EPUB as the EPUB button does (the log shows the line) and sets
  // CloseOnTimer. Raises what ChooseBook and the conversion raise, and
  // CloseOnTimer then stays false, as after a batch run that failed.
  void RunConvert(const QString& path);

  // Chooses the book at `path` as dropping that one file does, without
  // extracting it: Edit1 takes the path (the reader probes the book and the
  // labels show it), and the file controls move to its directory with the
  // file selected. A relative path is taken from the current directory.
  // Raises what the file controls raise for a path that does not exist.
  void ChooseBook(const QString& path);

  // --- Controls --------------------------------------------------------------------------
  // Named by kind and number, as the window's language file, its layout and
  // its handlers (Button1Click, Edit1Change, ...) name them; what each one is:
  TGroupBox* GroupBox2;                  // "File Info": the book's information lines
  QLabel* Label3;                        // the book's title
  QLabel* Label4;                        // its author
  QLabel* Label5;                        // its publisher
  QLabel* Label6;                        // its genre
  QLabel* Label7;                        // the program that produced it
  TLogBox* RichEdit1;                    // the log
  QLabel* Label2;                        // translator credit, plain
  TRUrllabel* RUrllabel2;                // translator credit as a link
  TRUrllabel* RUrllabel1;                // the site link under the log
  TGroupBox* GroupBox1;                  // parameters: path field and entry progress
  QLabel* Label1;                        // caption above the path field
  TProgressBar* ProgressBar2;            // entries done in a run
  TEdit* Edit1;                          // the book's path
  QCheckBox* CheckBox2;                  // list only
  QCheckBox* CheckBox1;                  // skip index files (.hidx, .hdr)
  QPushButton* Button1;                  // extract
  QToolButton* Button2;                  // EPUB, right of Button1; its arrow opens the encoding menu
  QPushButton* Button3;                  // Read, left of Button1
  TProgressBar* ProgressBar1;            // the reader's progress events
  TDriveComboBox* DriveComboBox1;        // file selection: root
  TDirectoryListBox* DirectoryListBox1;  // file selection: directory
  TFileListBox* FileListBox1;            // file selection: books in it

  Trbfile rbfile1;                   // the reader the window probes and extracts with
  QTimer* Timer1;                    // closes the window after a batch run
  TDropFileTarget* DropFileTarget1;  // takes books dropped on the window

 private:
  class RunView;

  // Reads the language file and sets the window's texts and links. False
  // when it cannot be opened (the log then says so).
  bool LoadLanguage();
  void SetSiteLink(const std::string& text);
  // Centres the site link across the window's outer width.
  void CentreSiteLink();
  void SetTranslator(const std::string& name, const std::string& address);
  void ShowBookInfo();

  std::string languageFilePath_;
  QStringList arguments_;
  TUiTextTable uiTexts_;
  TConvertTexts convertTexts_;
  QActionGroup* epubEncodings_;  // the EPUB button's menu
  TReadTexts readTexts_;
  bool languageLoaded_ = false;
  bool closeOnTimer_ = false;
  bool batchRequested_ = false;
  std::unique_ptr<RunView> runView_;
};

}  // namespace quarvel::app
