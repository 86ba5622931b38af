// The two session slots: the only state that outlives a command. Each is a mutex guarding an optional text,
// created on first use, never cleared. The lock is held only while a value is copied or replaced.
#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace app {

struct SessionSlot {
    std::mutex lock;
    std::optional<std::string> value;
};

SessionSlot* new_empty_session_slot();

// SESSION_COOKIE: the whole first Set-Cookie value of the last usable login answer.
SessionSlot& session_cookie_slot();
// SESSION_USER: the user name of the last login the platform accepted; also the table's name.
SessionSlot& session_user_slot();

std::optional<std::string> copy(SessionSlot& slot);
void replace(SessionSlot& slot, std::string text);

}  // namespace app
