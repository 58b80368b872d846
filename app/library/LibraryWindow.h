// SPDX-License-Identifier: MIT
#pragma once
// The library window: the books of a folder and its subfolders as a grid of
// covers or a sortable list, a search field that filters by title and
// author as it is typed and searches the books' text through the index on
// Enter, and what can be done with the books selected. It opens at once and
// fills in while a thread of its own finds the books and reads into the
// index those it does not hold yet; closing it stops that thread.
//
// Handlers Qt calls run inside Guarded (app/Application.h).

#include <QMainWindow>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "library/SearchIndex.h"

class QAction;
class QLabel;
class QLineEdit;
class QListView;
class QProgressBar;
class QStackedWidget;
class QTableView;
class QTreeWidget;
class QTreeWidgetItem;

namespace quarvel::app {

class CoverLoader;
class LibraryFilter;
class LibraryModel;

// One chapter the text search found.
struct LibraryHit {
  QString path;
  QString book;     // the book's title
  QString chapter;  // the chapter's
  int32_t entry = 0;
  QString text;   // the words around the match
  QString match;  // the first word or phrase that matched
};

class LibraryWindow : public QMainWindow {
 public:
  LibraryWindow();
  ~LibraryWindow() override;

  // Shows the books of `folder` and the folders beneath it, and remembers
  // it as the one to open next time.
  void OpenFolder(const QString& folder);
  const QString& Folder() const { return folder_; }
  // The folder remembered, or empty.
  static QString RememberedFolder();

  // --- What the window shows ----------------------------------------------------
  LibraryModel* Model() const { return model_; }
  LibraryFilter* Filter() const { return filter_; }
  QListView* Grid() const { return grid_; }
  QTableView* List() const { return list_; }
  QLineEdit* SearchField() const { return search_; }
  QTreeWidget* HitList() const { return hits_; }
  QProgressBar* Progress() const { return progress_; }
  QLabel* Status() const { return status_; }
  bool GridShown() const;
  // True once every book found has been read (or the reading was stopped).
  bool Loaded() const { return loaded_; }
  // True while a text search runs.
  bool Searching() const { return searching_; }
  QAction* ActionNamed(const QString& objectName) const;

  // --- What a person does ---------------------------------------------------------
  void ShowGrid();
  void ShowList();
  // The paths of the books selected in the view shown, in its order.
  QStringList SelectedPaths() const;
  // Searches the text of the books read so far for `query` and lists the
  // chapters that match.
  void SearchText(const QString& query);
  // Opens a reading window at the hit's chapter, its match found.
  void OpenHit(int row);
  const std::vector<LibraryHit>& Hits() const { return hitRows_; }

  // Where "Send to Device" hands the books: the device dialog
  // (app/device/SendDialog), or for tests what they give (empty: the dialog
  // again). Returns the previous one.
  using DeviceSender = std::function<void(QWidget* parent, const QStringList& paths)>;
  static DeviceSender SetDeviceSender(DeviceSender sender);

  // Books the window works on side by side: the processor cores but one,
  // which the window keeps.
  static int ReadingThreads();

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildActions();
  void BuildViews();
  void ChooseFolder();
  void StartLoading();
  void StopWork();
  void LoadFinished(std::shared_ptr<library::SearchIndex> memoryIndex);
  void ShowHits(std::vector<library::Hit> hits, const QString& match);
  void UpdateActions();
  void ReadSelected();
  void ConvertSelected();
  void CheckSelected();
  void ExtractSelected();
  void SendSelected();
  void EditSelected();
  // Runs `work` on each path in turn on the job thread; shows the lines it
  // gives in one box under `title` when all are done.
  void RunJob(const QString& title, const QStringList& paths, std::function<QString(const QString& path)> work);

  QString folder_;
  LibraryModel* model_ = nullptr;
  LibraryFilter* filter_ = nullptr;
  std::unique_ptr<CoverLoader> covers_;
  QLineEdit* search_ = nullptr;
  QStackedWidget* views_ = nullptr;
  QListView* grid_ = nullptr;
  QTableView* list_ = nullptr;
  QTreeWidget* hits_ = nullptr;
  QLabel* status_ = nullptr;
  QProgressBar* progress_ = nullptr;
  std::vector<LibraryHit> hitRows_;

  bool loaded_ = false;
  bool searching_ = false;
  bool jobRunning_ = false;
  // Counts the loads; what an earlier one posts late is dropped.
  uint64_t generation_ = 0;
  uint64_t searchGeneration_ = 0;
  std::shared_ptr<std::atomic<bool>> cancel_, jobCancel_;
  // The index when no file could be kept, handed over once the load is
  // done; searches then run here.
  std::shared_ptr<library::SearchIndex> memoryIndex_;
  bool indexInMemory_ = false;
  std::thread loader_, searcher_, job_;
};

// Opens a library window on `folder`, else on the folder remembered, else
// on the one a person chooses (none: returns null).
LibraryWindow* OpenLibraryWindow(const QString& folder = {});

}  // namespace quarvel::app
