// SPDX-License-Identifier: MIT
#pragma once
// The little of a component framework that our components need: a common
// base to pass as an event's sender, an owner link, and notification events.

#include <functional>

namespace quarvel {

class TObject {
 public:
  virtual ~TObject() = default;
};

// A notification event: called with the object that fires it, and only when
// a handler has been assigned.
using TNotifyEvent = std::function<void(TObject* sender)>;

inline void Notify(const TNotifyEvent& event, TObject* sender) {
  if (event) event(sender);
}

// A component may have an owner (the window it sits on). Lifetime is plain
// C++ ownership; the owner link is informational.
class TComponent : public TObject {
 public:
  explicit TComponent(TComponent* owner = nullptr) : owner_(owner) {}
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;
  TComponent* Owner() const { return owner_; }

 private:
  TComponent* owner_;
};

}  // namespace quarvel
