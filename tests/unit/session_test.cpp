#include <app/session.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace {

TEST(SessionSlot, StartsEmptyAndKeepsTheLastText) {
    std::unique_ptr<app::SessionSlot> slot(app::new_empty_session_slot());
    EXPECT_EQ(app::copy(*slot), std::nullopt);
    app::replace(*slot, "sid=abc; path=/; HttpOnly");
    EXPECT_EQ(app::copy(*slot), "sid=abc; path=/; HttpOnly");
    app::replace(*slot, "");
    EXPECT_EQ(app::copy(*slot), "");  // an empty text is a value, not nothing
}

TEST(SessionSlot, TheTwoSlotsAreOnePerProcessAndDistinct) {
    std::vector<std::thread> threads;
    std::vector<app::SessionSlot*> cookies(16), users(16);
    for (int i = 0; i < 16; ++i) {
        threads.emplace_back([&, i] {
            cookies[i] = &app::session_cookie_slot();
            users[i] = &app::session_user_slot();
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(std::set(cookies.begin(), cookies.end()).size(), 1u);
    EXPECT_EQ(std::set(users.begin(), users.end()).size(), 1u);
    EXPECT_NE(cookies[0], users[0]);
}

// Writers put texts made of one repeated letter; a reader that ever sees a mixed or short text has seen
// a partial value. Readers go on until every writer is done, so on a busy machine, where the readers may
// get their turns before any writer, they still read values.
TEST(SessionSlot, ConcurrentCopyAndReplaceSeeOnlyWholeTexts) {
    std::unique_ptr<app::SessionSlot> slot(app::new_empty_session_slot());
    constexpr size_t LEN = 4096;
    std::atomic<bool> bad{false};
    std::atomic<int> seen{0};
    std::atomic<int> writers_left{4};
    std::vector<std::thread> threads;
    for (int w = 0; w < 4; ++w) {
        threads.emplace_back([&, w] {
            for (int i = 0; i < 2000; ++i) {
                app::replace(*slot, std::string(LEN, static_cast<char>('a' + (w * 7 + i) % 26)));
            }
            --writers_left;
        });
    }
    for (int r = 0; r < 8; ++r) {
        threads.emplace_back([&] {
            // The read after the writers are seen done finds their last value.
            for (int i = 0;; ++i) {
                const bool writers_done = writers_left.load() == 0;
                if (auto v = app::copy(*slot)) {
                    ++seen;
                    if (v->size() != LEN || v->find_first_not_of((*v)[0]) != std::string::npos) {
                        bad = true;
                    }
                }
                if (writers_done && i >= 2000) {
                    break;
                }
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_FALSE(bad);
    EXPECT_GT(seen.load(), 0);
}

}  // namespace
