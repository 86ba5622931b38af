#include "app/session.hpp"

#include <utility>

namespace app {

SessionSlot* new_empty_session_slot() {
    return new SessionSlot{};
}

// Function-local statics: created exactly once, by whichever thread asks first; the others wait for it.
// They live as long as the process and are never destroyed, so a late task cannot meet a dead slot.
SessionSlot& session_cookie_slot() {
    static SessionSlot* const SESSION_COOKIE = new_empty_session_slot();
    return *SESSION_COOKIE;
}

SessionSlot& session_user_slot() {
    static SessionSlot* const SESSION_USER = new_empty_session_slot();
    return *SESSION_USER;
}

std::optional<std::string> copy(SessionSlot& slot) {
    std::lock_guard guard(slot.lock);
    return slot.value;
}

void replace(SessionSlot& slot, std::string text) {
    std::optional<std::string> old;
    {
        std::lock_guard guard(slot.lock);
        old = std::exchange(slot.value, std::move(text));
    }
    // the old text is freed outside the lock
}

}  // namespace app
