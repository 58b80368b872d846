// SPDX-License-Identifier: MIT
#pragma once
// Work over a whole book (its contents, its identifier, its check, a search)
// on a thread of its own below the window's, so that the window answers
// while it runs. Cancelling never waits for the work: it stops where it next
// looks, and nothing it sends afterwards arrives. A thread still finishing
// is waited for only when the next one starts after it has ended, or when
// this object goes.

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

class QObject;

namespace quarvel::app {

class BackgroundWork {
 public:
  // Runs `f` on the context's thread, unless the work has been cancelled by
  // then.
  using Post = std::function<void(std::function<void()> f)>;
  using Work = std::function<void(const std::atomic<bool>& cancelled, const Post& post)>;

  // What the work posts runs on `context`'s thread; `context` outlives this
  // object, which waits for its threads when it goes.
  explicit BackgroundWork(QObject* context);
  ~BackgroundWork();
  BackgroundWork(const BackgroundWork&) = delete;
  BackgroundWork& operator=(const BackgroundWork&) = delete;

  // Cancels the work running and starts `work` on a new thread, at a lower
  // priority than the window's. `work` must catch what it raises.
  void Start(Work work);
  // Cancels the work running; returns at once.
  void Cancel();
  // True from Start until the work returns or is cancelled.
  bool Running() const;
  // Cancels the work and waits for every thread of it to end.
  void Stop();

 private:
  struct Run {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> cancelled;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void Reap();

  QObject* context_;
  std::vector<Run> runs_;  // the last one is the current work
};

}  // namespace quarvel::app
