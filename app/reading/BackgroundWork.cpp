// SPDX-License-Identifier: MIT
#include "app/reading/BackgroundWork.h"

#include <sys/resource.h>
#include <unistd.h>
#include <QMetaObject>
#include <QObject>

namespace quarvel::app {

namespace {

// Below the window's own thread: a page turn never waits behind the work.
constexpr int kBackgroundNice = 10;

}  // namespace

BackgroundWork::BackgroundWork(QObject* context) : context_(context) {}

BackgroundWork::~BackgroundWork() { Stop(); }

void BackgroundWork::Start(Work work) {
  // Cancelling first marks the old run, but Reap joins only runs whose done flag is set, so a run
  // still winding down stays in runs_ and Start does not block on it.
  Cancel();
  Reap();
  Run run;
  run.cancelled = std::make_shared<std::atomic<bool>>(false);
  run.done = std::make_shared<std::atomic<bool>>(false);
  QObject* context = context_;
  const std::shared_ptr<std::atomic<bool>> cancelled = run.cancelled;
  Post post = [context, cancelled](std::function<void()> f) {
    // Looked at here to save queueing, and again on the context's thread, because a cancel can
    // come while the call waits in the event queue.
    if (cancelled->load()) return;
    QMetaObject::invokeMethod(
        context,
        [cancelled, f = std::move(f)] {
          if (!cancelled->load()) f();
        },
        Qt::QueuedConnection);
  };
  run.thread = std::thread([work = std::move(work), cancelled, done = run.done, post = std::move(post)] {
    // On Linux a thread id given here changes that thread alone, so the window's thread keeps its
    // priority.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kBackgroundNice);
    work(*cancelled, post);
    done->store(true);
  });
  runs_.push_back(std::move(run));
}

void BackgroundWork::Cancel() {
  if (!runs_.empty()) runs_.back().cancelled->store(true);
}

bool BackgroundWork::Running() const {
  return !runs_.empty() && !runs_.back().cancelled->load() && !runs_.back().done->load();
}

void BackgroundWork::Reap() {
  for (auto it = runs_.begin(); it != runs_.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = runs_.erase(it);
    } else {
      ++it;
    }
  }
}

void BackgroundWork::Stop() {
  // Every flag is set before the first join, so the runs wind down side by side rather than in
  // turn.
  for (Run& run : runs_) run.cancelled->store(true);
  for (Run& run : runs_) run.thread.join();
  runs_.clear();
}

}  // namespace quarvel::app
