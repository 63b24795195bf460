#pragma once

#include <functional>
#include <memory>

// A panel's life as seen by work that finishes later (menu actions run after
// the menu closes, dialogs answer after a wait): each panel owns a token and
// hands out weak references to it.
namespace prellix::panel_lifetime {

inline bool alive(const std::weak_ptr<bool>& token) {
  auto still = token.lock();
  return still && *still;
}

// The action, run only while the panel that owns `token` still exists.
inline std::function<void()> whileAlive(const std::shared_ptr<bool>& token, std::function<void()> action) {
  return [token = std::weak_ptr<bool>(token), action = std::move(action)] {
    if (alive(token)) action();
  };
}

}  // namespace prellix::panel_lifetime
