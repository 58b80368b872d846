// SPDX-License-Identifier: MIT
#include "app/ExtractWindow.h"

#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <memory>

#include "app/Application.h"
#include "app/ExtractionRun.h"
#include "app/reading/ReadingWindow.h"
#include "base/Exceptions.h"
#include "base/Text.h"
#include "base/Utf8.h"
#include "book/Encoding.h"
#include "frontend/Config.h"
#include "readers/RbBook.h"
#include "readers/RbContainer.h"

namespace quarvel::app {

namespace {

// Font sizes in pixels, so that the fixed layout looks the same at any
// screen resolution.
constexpr int kFontPixels = 11;
constexpr int kSmallFontPixels = 9;

QString UiText(std::string_view bytes) {
  const std::string text = DisplayText(bytes);
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A field of a book on a label, read in the book's code page for its record
// (`decoder`, unset for Windows-1252 or UTF-8): no control characters (a
// title read with the carriage return of its line, say).
QString ShowField(std::string_view bytes, book::Decoder* decoder) {
  return QString::fromStdString(StripControls(decoder ? decoder->Decode(bytes) : std::string(bytes)));
}

// The decoder of the record of the book at `path`, as the reading window,
// the EPUB and quarvel-cli info read it; unset where the labels' own reading
// (UTF-8, else Windows-1252) is the same, or the book cannot be read.
std::unique_ptr<book::Decoder> RecordDecoder(const std::string& path) {
  try {
    const std::string name = readers::ReadRecordEncoding(readers::RbContainer(path)).encoding.name;
    if (name == book::kDefaultEncoding || name == "UTF-8") return nullptr;
    return std::make_unique<book::Decoder>(name);
  } catch (const EQuarvelError&) {
    return nullptr;
  }
}

// Changes one role in a copy of the widget's palette and leaves the other roles alone. TColor
// keeps red in the low byte, so clBlue, 0xFF0000, becomes QColor(0, 0, 255).
void SetColor(QWidget* w, QPalette::ColorRole role, TColor color) {
  QPalette p = w->palette();
  p.setColor(role, ToQColor(color));
  w->setPalette(p);
}

// A label keeps its top left corner and takes the size of its text.
void SetCaption(QLabel* label, const QString& text) {
  label->setText(text);
  label->adjustSize();
}

QLabel* MakeLabel(QWidget* parent, const QString& text, int left, int top, int width, int height) {
  auto* label = new QLabel(text, parent);
  // Book fields are shown as they are, never read as markup.
  label->setTextFormat(Qt::PlainText);
  label->setGeometry(left, top, width, height);
  return label;
}

}  // namespace

// The built-in English text is passed as the fallback, so a language file without these lines
// keeps it.
TReadTexts::TReadTexts(const TLanguageFile& file) {
  button = DisplayText(file.LineOr(langline::kReadButton, button));
  hint = DisplayText(file.LineOr(langline::kReadHint, hint));
}

QString ProductLine() {
  QString line = ApplicationTitle();
  const QString notice = QString::fromUtf8(config::kMakerNotice);
  if (!notice.isEmpty()) line += u' ' + notice;
  return line;
}

QString ApplicationTitle() {
  return QString::fromUtf8(config::kProductName) + u' ' + QString::fromUtf8(config::kVersion);
}

// Halves with ties going to the even neighbour, for negative values too: 5 gives 2 (from 2.5), 7
// gives 4 (from 3.5), -3 gives -2 (from -1.5). The negative branch is needed because C++ division
// rounds towards zero, while the tie rule below starts from the floor.
int HalfRoundedToEven(int value) {
  const int floorHalf = value >= 0 ? value / 2 : -((-value + 1) / 2);
  if (value % 2 == 0) return floorHalf;
  // value / 2 lies halfway between floorHalf and floorHalf + 1.
  return floorHalf % 2 == 0 ? floorHalf : floorHalf + 1;
}

QString JoinArguments(const QStringList& arguments) { return arguments.join(u' '); }

// Decides whether the joined arguments name a book. The length is counted in code points, so a
// character stored as a surrogate pair counts once. A text of at most kBatchMinimumLength
// characters counts only if something by that name is there; the symbolic link test adds links
// whose target is missing, for which exists() is false.
bool BatchPath(const QString& joined) {
  if (joined.toUcs4().size() > kBatchMinimumLength) return true;
  if (joined.isEmpty()) return false;
  const QFileInfo named(joined);
  return named.exists() || named.isSymLink();
}

std::string PathBytes(const QString& path) { return QFile::encodeName(path).toStdString(); }

// What the extraction run shows, on the window's controls.
class TForm1::RunView : public TRunView {
 public:
  // Keeps only a reference to the form. That matters because the form creates this object in its
  // initializer list, before the controls exist; the other methods may run only once the
  // constructor has made them.
  explicit RunView(TForm1& form) : f_(form) {}
  void SetRunEnabled(bool enabled) override { f_.Button1->setEnabled(enabled); }
  void SetEntryRange(int32_t maximum) override { f_.ProgressBar2->SetRange(0, maximum); }
  void SetEntryPosition(int32_t position) override { f_.ProgressBar2->SetPosition(position); }
  void ShowProgress(bool visible) override {
    f_.ProgressBar2->setVisible(visible);
    f_.ProgressBar1->setVisible(visible);
  }
  void ReplaceLog(const std::string& text) override { f_.RichEdit1->Replace(text); }
  void AppendLog(const std::string& text) override { f_.RichEdit1->Append(text); }

 private:
  TForm1& f_;
};

TForm1::TForm1(QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      runView_(std::make_unique<RunView>(*this)) {
  QFont font = QApplication::font();
  font.setPixelSize(kFontPixels);
  setFont(font);
  setFixedSize(kClientWidth, kClientHeight);
  setWindowTitle(QStringLiteral("Quarvel : Invalid State Please check the Log Box"));

  GroupBox2 = new TGroupBox(QStringLiteral("File Info"), this);
  GroupBox2->setGeometry(8, 0, 305, 105);
  GroupBox2->setAutoFillBackground(true);
  SetColor(GroupBox2, QPalette::Window, FromQColor(palette().color(QPalette::Midlight)));
  SetColor(GroupBox2, QPalette::WindowText, clBlue);
  Label3 = MakeLabel(GroupBox2, QStringLiteral("Label3"), 11, 16, 32, 13);
  Label4 = MakeLabel(GroupBox2, QStringLiteral("Label4"), 11, 32, 32, 13);
  Label5 = MakeLabel(GroupBox2, QStringLiteral("Label5"), 11, 48, 32, 13);
  Label6 = MakeLabel(GroupBox2, QStringLiteral("Label6"), 11, 64, 32, 13);
  Label7 = MakeLabel(GroupBox2, QStringLiteral("Label7"), 11, 80, 32, 13);

  RichEdit1 = new TLogBox(this);
  RichEdit1->setGeometry(8, 112, 305, 281);
  // The log's rules of up to 39 equals signs fit its width in the system's
  // fixed-width font; in a proportional one they would wrap.
  QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  fixed.setPixelSize(kFontPixels);
  RichEdit1->setFont(fixed);
  SetColor(RichEdit1, QPalette::Base, clBlack);
  SetColor(RichEdit1, QPalette::Text, clLime);
  RichEdit1->setTabChangesFocus(true);

  Label2 = MakeLabel(this, QStringLiteral("yyyyyyyyy"), 8, 392, 45, 13);
  QFont small = font;
  small.setPixelSize(kSmallFontPixels);
  Label2->setFont(small);
  SetColor(Label2, QPalette::WindowText, clGreen);
  Label2->hide();

  RUrllabel2 = new TRUrllabel(this);
  RUrllabel2->setText(QStringLiteral("RUrllabel2"));
  RUrllabel2->setGeometry(8, 392, 49, 13);
  RUrllabel2->hide();

  RUrllabel1 = new TRUrllabel(this);
  RUrllabel1->setText(QString::fromUtf8(config::kSiteHost));
  RUrllabel1->SetURL(config::kSiteHost);
  RUrllabel1->setGeometry(256, 408, 115, 13);

  GroupBox1 = new TGroupBox(QStringLiteral("Paramètres"), this);
  GroupBox1->setGeometry(320, 0, 265, 145);
  SetColor(GroupBox1, QPalette::WindowText, clBlue);
  Label1 = MakeLabel(GroupBox1, QStringLiteral("Nom du fichier à décoder"), 24, 16, 119, 13);
  SetColor(Label1, QPalette::WindowText, clNavy);
  Label1->adjustSize();
  ProgressBar2 = new TProgressBar(GroupBox1);
  ProgressBar2->setGeometry(56, 128, 153, 9);
  ProgressBar2->SetRange(0, 100);
  ProgressBar2->SetPosition(50);
  ProgressBar2->hide();

  Edit1 = new TEdit(this);
  Edit1->setGeometry(328, 32, 249, 21);

  CheckBox2 = new QCheckBox(QStringLiteral("Seulement lister les fichiers"), this);
  CheckBox2->setGeometry(352, 56, 225, 17);
  CheckBox1 = new QCheckBox(QStringLiteral("Sauter les .hidx et les .hdr"), this);
  CheckBox1->setGeometry(352, 72, 225, 17);
  CheckBox1->setChecked(true);

  Button1 = new QPushButton(QStringLiteral("Décompresse"), this);
  Button1->setGeometry(376, 96, 153, 25);
  Button1->setAutoDefault(false);
  // In the free stretch of the settings box right of Button1. A click
  // writes the EPUB; its arrow offers the code pages the book may be read
  // in, as the reading window's menu does.
  Button2 = new QToolButton(this);
  Button2->setText(QString::fromStdString(convertTexts_.button));
  Button2->setGeometry(535, 96, 44, 25);
  Button2->setToolTip(QString::fromStdString(convertTexts_.hint));
  Button2->setPopupMode(QToolButton::MenuButtonPopup);
  auto* encodingMenu = new QMenu(Button2);
  encodingMenu->setObjectName(QStringLiteral("encodingMenu"));
  epubEncodings_ = new QActionGroup(this);
  epubEncodings_->setExclusive(true);
  for (const book::EncodingChoice& choice : book::EncodingChoices()) {
    auto* action = new QAction(QString::fromUtf8(choice.label), epubEncodings_);
    action->setCheckable(true);
    action->setChecked(!*choice.name);
    action->setData(QString::fromLatin1(choice.name));
    action->setObjectName(QStringLiteral("encoding:") + QString::fromLatin1(choice.name));
    encodingMenu->addAction(action);
    if (!*choice.name) encodingMenu->addSeparator();
  }
  Button2->setMenu(encodingMenu);

  // In the free stretch left of Button1, as the EPUB button is right of it.
  Button3 = new QPushButton(QString::fromStdString(readTexts_.button), this);
  Button3->setGeometry(326, 96, 44, 25);
  Button3->setAutoDefault(false);
  Button3->setToolTip(QString::fromStdString(readTexts_.hint));

  ProgressBar1 = new TProgressBar(this);
  ProgressBar1->setGeometry(376, 120, 153, 9);
  ProgressBar1->SetRange(0, 100);
  ProgressBar1->SetPosition(75);
  ProgressBar1->hide();

  DriveComboBox1 = new TDriveComboBox(this);
  DriveComboBox1->setGeometry(320, 152, 265, 19);
  DirectoryListBox1 = new TDirectoryListBox(this);
  DirectoryListBox1->setGeometry(320, 176, 265, 97);
  FileListBox1 = new TFileListBox(this);
  FileListBox1->setGeometry(320, 280, 265, 113);

  const std::pair<QObject*, const char*> names[] = {
      {GroupBox2, "GroupBox2"},
      {Label3, "Label3"},
      {Label4, "Label4"},
      {Label5, "Label5"},
      {Label6, "Label6"},
      {Label7, "Label7"},
      {RichEdit1, "RichEdit1"},
      {Label2, "Label2"},
      {RUrllabel2, "RUrllabel2"},
      {RUrllabel1, "RUrllabel1"},
      {GroupBox1, "GroupBox1"},
      {Label1, "Label1"},
      {ProgressBar2, "ProgressBar2"},
      {Edit1, "Edit1"},
      {CheckBox2, "CheckBox2"},
      {CheckBox1, "CheckBox1"},
      {Button1, "Button1"},
      {ProgressBar1, "ProgressBar1"},
      {DriveComboBox1, "DriveComboBox1"},
      {DirectoryListBox1, "DirectoryListBox1"},
      {FileListBox1, "FileListBox1"},
      {Button2, "Button2"},
      {Button3, "Button3"},
  };
  for (const auto& [object, name] : names) object->setObjectName(QString::fromLatin1(name));
  setObjectName(QStringLiteral("Form1"));

  // The labels at the bottom lie over the log's last pixel row.
  Label2->raise();
  RUrllabel2->raise();

  setTabOrder(Edit1, Button1);
  setTabOrder(Button1, CheckBox1);
  setTabOrder(CheckBox1, CheckBox2);
  setTabOrder(CheckBox2, RichEdit1);
  setTabOrder(RichEdit1, DirectoryListBox1);
  setTabOrder(DirectoryListBox1, FileListBox1);
  setTabOrder(FileListBox1, DriveComboBox1);

  rbfile1.SetMaintainConsistancy(true);
  rbfile1.OnProgress = [this](TObject* sender) { rbfile1Progress(sender); };
  rbfile1.OnRBError = [this](TObject* sender) { rbfile1RBError(sender); };

  Edit1->OnChange = [this](TObject* sender) { Edit1Change(sender); };
  FileListBox1->OnChange = [this](TObject* sender) { FileListBox1Change(sender); };
  DirectoryListBox1->OnChange = [this](TObject* sender) { DirectoryListBox1Change(sender); };
  DriveComboBox1->OnChange = [this](TObject* sender) { DriveComboBox1Change(sender); };
  connect(Button1, &QPushButton::clicked, this, [this] { Guarded([this] { Button1Click(this); }); });
  connect(Button2, &QToolButton::clicked, this, [this] { Guarded([this] { Button2Click(this); }); });
  connect(Button3, &QPushButton::clicked, this, [this] { Guarded([this] { Button3Click(this); }); });

  DropFileTarget1 = new TDropFileTarget(this);
  DropFileTarget1->OnDrop = [this](TObject* sender, Qt::KeyboardModifiers shift, QPoint point, Qt::DropAction& effect) {
    DropFileTarget1Drop(sender, shift, point, effect);
  };

  Timer1 = new QTimer(this);
  Timer1->setInterval(kTimerInterval);
  connect(Timer1, &QTimer::timeout, this, [this] { Guarded([this] { Timer1Timer(this); }); });
  Timer1->start();

  const QString programDir = QCoreApplication::applicationDirPath();
  languageFilePath_ = FindLanguageFile(PathBytes(programDir),
                                       {PathBytes(programDir + u'/' + QString::fromUtf8(config::kDataDirFromProgram))});
  arguments_ = QCoreApplication::arguments().mid(1);

  FormCreate(this);
}

TForm1::~TForm1() {
  // The controls are destroyed after this body has run; none of their
  // notifications may reach the half-destroyed window.
  rbfile1.OnProgress = nullptr;
  rbfile1.OnRBError = nullptr;
  Edit1->OnChange = nullptr;
  FileListBox1->OnChange = nullptr;
  DirectoryListBox1->OnChange = nullptr;
  DriveComboBox1->OnChange = nullptr;
  DropFileTarget1->OnDrop = nullptr;
  Timer1->stop();
  disconnect(Button1, nullptr, this, nullptr);
  disconnect(Button2, nullptr, this, nullptr);
  disconnect(Button3, nullptr, this, nullptr);
}

// Runs last in the constructor, since it needs the drop target and the labels. It empties the book
// labels, which until then hold placeholders such as "Label3".
void TForm1::FormCreate(TObject*) {
  DropFileTarget1->Register(this);
  for (QLabel* label : {Label3, Label4, Label5, Label6, Label7}) SetCaption(label, QString());
}

// Opens the form before the window becomes visible, so the captions are already translated when it
// appears, and a batch run starts while it is still hidden. An error in that step is displayed and
// the window is shown all the same.
void TForm1::Show() {
  Guarded([this] { Form1Open(this); });
  const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
  if (screen) {
    const QRect area = screen->availableGeometry();
    move(area.center() - QPoint(width() / 2, height() / 2));
  }
  show();
  // The frame is known once the window is shown; the link is centred on the
  // outer width again.
  if (languageLoaded_) CentreSiteLink();
}

// Without a language file the arguments are not looked at, so no batch run starts.
void TForm1::Form1Open(TObject*) {
  if (!LoadLanguage()) return;
  const QString joined = JoinArguments(arguments_);
  if (BatchPath(joined)) {
    // Set before the run, so the request stays recorded even if RunBatch throws.
    batchRequested_ = true;
    RunBatch(joined);
  }
}

// Replaces the placeholder texts with those of the language file. If the file cannot be loaded, a
// notice in French and English goes to the log, extraction is disabled and the result is false.
bool TForm1::LoadLanguage() {
  const std::optional<TLanguageFile> file = LoadLanguageFile(languageFilePath_);
  if (!file) {
    RichEdit1->Append(
        "Fonctionnement Impossible !\n"
        "Le fichier language.txt n'a pas été trouvé !\n"
        "Impossible to run Program !\n"
        "The file language.txt was not found !\n");
    Button1->setEnabled(false);
    return false;
  }
  // Instance() is null when the running application object is not a TApplication, and the title is
  // then skipped.
  if (TApplication* app = TApplication::Instance()) app->SetTitle(ApplicationTitle());
  setWindowTitle(ProductLine());
  GroupBox1->setTitle(UiText(file->Line(langline::kSettingsBox)));
  SetCaption(Label1, UiText(file->Line(langline::kPathLabel)));
  CheckBox1->setText(UiText(file->Line(langline::kSkipOption)));
  CheckBox2->setText(UiText(file->Line(langline::kListOnlyOption)));
  Button1->setText(UiText(file->Line(langline::kExtractButton)));
  SetSiteLink(file->Line(langline::kSiteLink));
  uiTexts_ = TUiTextTable(*file);
  convertTexts_ = TConvertTexts(*file);
  Button2->setText(QString::fromStdString(convertTexts_.button));
  Button2->setToolTip(QString::fromStdString(convertTexts_.hint));
  readTexts_ = TReadTexts(*file);
  Button3->setText(QString::fromStdString(readTexts_.button));
  Button3->setToolTip(QString::fromStdString(readTexts_.hint));
  SetTranslator(file->Line(langline::kTranslatorName), file->Line(langline::kTranslatorAddress));
  // Set last, once the link has its caption, because Show centres the link again only when this is
  // true.
  languageLoaded_ = true;
  return true;
}

// The link's address never changes; its caption names it after the
// language file's text, and the link is centred across the window.
void TForm1::SetSiteLink(const std::string& text) {
  SetCaption(RUrllabel1, UiText(text) + QStringLiteral(" : http://") + QString::fromUtf8(config::kSiteHost));
  CentreSiteLink();
}

void TForm1::CentreSiteLink() {
  // Uses the outer width, which includes the frame. With a frame of 600 and a link of 115 the rest
  // is 485, and half of it, 242.5, becomes 242. The row is left as it was.
  RUrllabel1->move(HalfRoundedToEven(frameGeometry().width() - RUrllabel1->width()), RUrllabel1->y());
}

// Exactly one of the credit and the link is shown: the link when there is an
// address to open.
void TForm1::SetTranslator(const std::string& name, const std::string& address) {
  // A name of fewer than two characters counts as none and gives an empty caption. The address is
  // held to the same limit below.
  SetCaption(Label2, CharCount(name) < 2 ? QString() : QStringLiteral("Translation by ") + UiText(name));
  RUrllabel2->SetURL(DisplayText(address));
  SetCaption(RUrllabel2, Label2->text());
  RUrllabel2->hide();
  Label2->hide();
  if (CharCount(RUrllabel2->URL()) < 2)
    Label2->show();
  else
    RUrllabel2->show();
}

void TForm1::RunBatch(const QString& given) {
  // Made absolute first: step one enters the book's directory, and a
  // relative path read again after that would point below it.
  const QString path = FromCurrentDirectory(given);
  FileListBox1->ApplyFilePath(path);
  // The second call passes the directory alone, with its final slash kept: for "/books/a.rb" the
  // last slash is at index 6, and left(7) gives "/books/".
  FileListBox1->ApplyFilePath(path.left(path.lastIndexOf(u'/') + 1));
  DirectoryListBox1->SetDirectory(FileListBox1->Directory());
  DirectoryListBox1->SetDrive(FileListBox1->Drive());
  // The drive box follows too, as after a drop, so that all three agree.
  DriveComboBox1->SetDrive(FileListBox1->Drive());
  rbfile1.SetFilename(PathBytes(path));
  // Written after the lists have moved, because FileListBox1Change puts the list's own file name
  // into Edit1 and would otherwise replace the path.
  Edit1->SetText(path);
  // Rebuilds the path from the list's directory and the bare file name: with the list in "/books",
  // the name "a.rb" is joined to it again.
  Edit1->SetText(JoinPath(FileListBox1->Directory(), GetLongFileName(Edit1->text())));
  Button1Click(this);
  // Reached only when the extraction returns. An exception leaving Button1Click skips it, and the
  // window stays open.
  closeOnTimer_ = true;
}

// Returns the last component of an existing path. A missing file, or a path ending in a slash,
// whose file name is empty, comes back unchanged.
QString TForm1::GetLongFileName(const QString& path) const {
  const QFileInfo info(path);
  if (!info.exists() || info.fileName().isEmpty()) return path;
  return info.fileName();
}

void TForm1::ShowBookInfo() {
  const bool fields =
      !(rbfile1.Title() + rbfile1.Author() + rbfile1.Editor() + rbfile1.Genre() + rbfile1.Generator()).empty();
  const std::unique_ptr<book::Decoder> decoder = fields ? RecordDecoder(rbfile1.Filename()) : nullptr;
  SetCaption(Label3, ShowField(rbfile1.Title(), decoder.get()));
  SetCaption(Label4, ShowField(rbfile1.Author(), decoder.get()));
  SetCaption(Label5, ShowField(rbfile1.Editor(), decoder.get()));
  SetCaption(Label6, ShowField(rbfile1.Genre(), decoder.get()));
  SetCaption(Label7, ShowField(rbfile1.Generator(), decoder.get()));
}

// Points rbfile1 at the typed path, then clears the log and fills the labels from rbfile1, so the
// name has to be set first. An empty box leaves rbfile1 with the name it had.
void TForm1::Edit1Change(TObject*) {
  if (!Edit1->text().isEmpty()) rbfile1.SetFilename(PathBytes(Edit1->text()));
  RichEdit1->Clear();
  ShowBookInfo();
}

// The last link of the browsing chain: the drive box moves the directory list, that moves the file
// list, and the file list's name lands in Edit1, whose handler passes it to rbfile1.
void TForm1::FileListBox1Change(TObject*) { Edit1->SetText(FileListBox1->FileName()); }

void TForm1::DirectoryListBox1Change(TObject*) {
  FileListBox1->ApplyFilePath(DirectoryListBox1->Directory());
  FileListBox1->SetDrive(DirectoryListBox1->Drive());
}

void TForm1::DriveComboBox1Change(TObject*) { DirectoryListBox1->SetDrive(DriveComboBox1->Drive()); }

// Takes the first file of a drop and ignores the rest. The effect is left untouched, so the copy
// preset by the drop target is reported.
void TForm1::DropFileTarget1Drop(TObject*, Qt::KeyboardModifiers, QPoint, Qt::DropAction&) {
  const QStringList& files = DropFileTarget1->Files();
  if (files.isEmpty()) return;
  ChooseBook(files.front());
}

void TForm1::ChooseBook(const QString& given) {
  // Made absolute first: the file list enters the book's directory, and a
  // relative path in Edit1 would then point below it.
  const QString path = FromCurrentDirectory(given);
  Edit1->SetText(path);
  FileListBox1->ApplyFilePath(path);
  DirectoryListBox1->SetDirectory(FileListBox1->Directory());
  DriveComboBox1->SetDrive(FileListBox1->Drive());
}

// Calls the handler directly, without Guarded, so a failed conversion reaches the caller and
// closeOnTimer_ is not set.
void TForm1::RunConvert(const QString& path) {
  ChooseBook(path);
  Button2Click(this);
  closeOnTimer_ = true;
}

// The timer ticks once: it closes the window after a batch run, or it just
// switches itself off.
void TForm1::Timer1Timer(TObject*) {
  Timer1->stop();
  if (closeOnTimer_) close();
}

void TForm1::Button1Click(TObject*) {
  // The values are positional: the skip option first, then list only. They must follow the field
  // order of TRunOptions, since two swapped bools would still compile.
  const TRunOptions options{CheckBox1->isChecked(), CheckBox2->isChecked()};
  RunExtraction(rbfile1, uiTexts_, options, PathBytes(Edit1->text()), *runView_);
}

void TForm1::Button2Click(TObject*) {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  struct RestoreCursor {
    ~RestoreCursor() { QApplication::restoreOverrideCursor(); }
  } restore;
  RunConversion(
      PathBytes(Edit1->text()), convertTexts_, [this](const std::string& line) { RichEdit1->Append(line); },
      EpubEncoding());
}

std::string TForm1::EpubEncoding() const {
  const QAction* checked = epubEncodings_->checkedAction();
  return checked ? checked->data().toString().toStdString() : std::string();
}

void TForm1::SetEpubEncoding(const std::string& encoding) {
  const std::string wanted = book::CanonicalEncoding(encoding);
  for (QAction* action : epubEncodings_->actions())
    if (book::CanonicalEncoding(action->data().toString().toStdString()) == wanted) return action->setChecked(true);
  // One the menu does not offer (--encoding ibm866) joins it.
  auto* action = new QAction(QString::fromStdString(encoding), epubEncodings_);
  action->setCheckable(true);
  action->setData(QString::fromStdString(encoding));
  action->setObjectName(QStringLiteral("encoding:") + QString::fromStdString(encoding));
  Button2->menu()->addAction(action);
  action->setChecked(true);
}

void TForm1::Button3Click(TObject*) {
  if (Edit1->text().isEmpty()) return;
  OpenReadingWindow(Edit1->text());
}

void TForm1::rbfile1RBError(TObject*) {
  // With error number 5 the line begins "RBF-5 : ", followed by the error text.
  RichEdit1->Append("RBF-" + std::to_string(rbfile1.ErrorNo()) + " : " + rbfile1.ErrorStr() + "\n");
}

// Fired once per byte of a stored entry: every call is cheap unless the bar
// has to be shown again or drawn differently.
void TForm1::rbfile1Progress(TObject*) {
  // A batch run takes place before the window is shown, when isVisible() would be false for the
  // bar however often it was shown. isHidden() tells only whether the bar itself is hidden, so
  // show() is not repeated for each byte.
  if (ProgressBar1->isHidden()) ProgressBar1->show();
  ProgressBar1->SetRange(0, rbfile1.ProgressMax());
  ProgressBar1->StepBy(1);
}

}  // namespace quarvel::app
