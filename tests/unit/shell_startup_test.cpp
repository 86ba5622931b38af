/*
 * Runs the start-up probe as a child process with the display variables removed, and checks its
 * exit status and captured output. A context builder that fails or throws, and the real start-up
 * with no display, each end with status 101 and one fixed line on standard error. The `name` mode
 * prints the context thread's name on standard output. Each case gets its own temporary directory
 * for the two output files, and a 30-second wait bounds a child that hangs.
 */
#include "../fixtures/xvfb/shell_process.hpp"

#include <gtest/gtest.h>

namespace {

using namespace shell_test;

TEST(StartUp, AContextThatFailsToBuildEndsWith101AndTheFixedLine) {
    // Both modes must give the same line, so a builder that throws is reported exactly like one
    // that returns an error.
    for (const char* mode : {"fail", "throw"}) {
        TempDir dir;
        // No display: had start-up gone on to the shell, it would have failed with another text.
        Child probe({SHELL_STARTUP_PROBE, mode}, environment_with({{"DISPLAY", std::nullopt}}),
                    dir.path() / "out", dir.path() / "err");
        auto status = probe.wait_for(std::chrono::seconds(30));
        ASSERT_TRUE(status.has_value()) << mode;
        ASSERT_TRUE(WIFEXITED(*status)) << mode;
        EXPECT_EQ(WEXITSTATUS(*status), 101) << mode;
        EXPECT_EQ(read_text(dir.path() / "err"), "failed to create the generated application context\n")
            << mode;
        EXPECT_EQ(read_text(dir.path() / "out"), "") << mode;
    }
}

// The context thread has its name from its first instruction on, however soon its work is done.
TEST(StartUp, TheContextThreadBearsItsNameFromTheStart) {
    // Three runs, because in this mode the probe delays by 300 ms any naming done from another
    // thread, so a thread that is not named by itself would show another name.
    for (int run = 0; run < 3; ++run) {
        TempDir dir;
        Child probe({SHELL_STARTUP_PROBE, "name"}, environment_with({{"DISPLAY", std::nullopt}}),
                    dir.path() / "out", dir.path() / "err");
        auto status = probe.wait_for(std::chrono::seconds(30));
        ASSERT_TRUE(status.has_value());
        ASSERT_TRUE(WIFEXITED(*status));
        EXPECT_EQ(WEXITSTATUS(*status), 101);
        // The builder prints the first name it sees. "context-create" is 14 characters, within the
        // 15 that the probe's 16-byte buffer can hold.
        EXPECT_EQ(read_text(dir.path() / "out"), "context-create\n") << "run " << run;
    }
}

TEST(StartUp, AShellThatCannotRunEndsWith101AndItsError) {
    TempDir dir;
    // Both DISPLAY and WAYLAND_DISPLAY are removed, so the real shell cannot open any display, and
    // its error follows the fixed prefix on standard error.
    Child probe({SHELL_STARTUP_PROBE, "real"},
                environment_with({{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}}),
                dir.path() / "out", dir.path() / "err");
    auto status = probe.wait_for(std::chrono::seconds(30));
    ASSERT_TRUE(status.has_value());
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 101);
    EXPECT_EQ(read_text(dir.path() / "err"),
              "error while running the application: cannot open the display\n");
    EXPECT_EQ(read_text(dir.path() / "out"), "");
}

}  // namespace
