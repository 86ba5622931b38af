// Command calls as the page and vrk_invoke's input hand them over: hostile nesting, NUL bytes, wrong kinds.
#include <line.hpp>
#include <shell/bridge.hpp>

#include <gtest/gtest.h>
#include <temp_fixture/temp_dir.hpp>

#include <sys/wait.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using namespace std::string_literals;

std::string nested(size_t depth, std::string_view inner = "") {
    return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

std::string call_with_args(const std::string& args) {
    return R"({"cmd":"get_cookie","args":)" + args + "}";
}

TEST(BridgeCall, ReadsNameArgumentsAndOptions) {
    auto c = shell::read_bridge_call(R"({"cmd":"login","args":{"username":"a","password":"b"}})");
    ASSERT_TRUE(c.has_value()) << c.error();
    EXPECT_EQ(c->name, "login");
    EXPECT_EQ(c->args, nlohmann::json({{"username", "a"}, {"password", "b"}}));

    auto bare = shell::read_bridge_call(R"({"cmd":"get_cookie"})");
    ASSERT_TRUE(bare.has_value());
    EXPECT_EQ(bare->args, nlohmann::json::object());

    for (std::string options : {R"({"headers":{"a":"b"}})", "null", "{}"}) {
        auto o = shell::read_bridge_call(R"({"cmd":"x","args":{},"options":)" + options + "}");
        EXPECT_TRUE(o.has_value()) << options;
    }
}

TEST(BridgeCall, RefusesWhatIsNotOneShallowCall) {
    struct Case {
        const char* name;
        std::string text;
        std::string error;  // the start of the error after "invalid command call: "
    };
    const std::vector<Case> cases = {
        {"depth 129 in args", call_with_args(nested(128)), "recursion limit exceeded"},
        {"depth 1 000 000 in args", call_with_args(nested(1000000)), "recursion limit exceeded"},
        {"depth 800 000 of objects, within the size bound", call_with_args([] {
             std::string s;
             for (int i = 0; i < 800000; ++i)
                 s += R"({"a":)";
             return s;
         }()),
         "recursion limit exceeded"},
        {"NUL then garbage", R"({"cmd":"get_cookie","args":{}})"s + '\0' + R"({"cmd":"login"})",
         "parse error at byte 31: a NUL byte"},
        {"NUL at the end", R"({"cmd":"get_cookie"})"s + '\0', "parse error at byte 21: a NUL byte"},
        {"NUL inside the name", "{\"cmd\":\"get_cookie\0x\"}"s, "parse error at byte 19: a NUL byte"},
        {"trailing garbage", R"({"cmd":"get_cookie"} x)", "parse error at line 1, column 22"},
        {"not an object", R"(["get_cookie",{}])", "expected the JSON text of {cmd, args}"},
        {"name not a string", R"({"cmd":5,"args":{}})", "expected the JSON text of {cmd, args}"},
        {"no name", R"({"args":{}})", "expected the JSON text of {cmd, args}"},
        {"options not an object", R"({"cmd":"x","options":[1]})", "the call options must be an object"},
        {"empty", "", "parse error at line 1, column 1"},
        {"byte-order mark", "\xEF\xBB\xBF{\"cmd\":\"x\"}", "byte-order mark"},
        {"bad UTF-8", "{\"cmd\":\"\xC3\x28\"}", "parse error at line 1, column 10"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = shell::read_bridge_call(c.text);
        ASSERT_FALSE(r.has_value());
        EXPECT_TRUE(r.error().starts_with(std::string(shell::INVALID_CALL) + c.error)) << r.error();
    }
    // 128 levels (the message object and 127 in args) are still a call.
    auto deepest = shell::read_bridge_call(call_with_args(nested(127)));
    ASSERT_TRUE(deepest.has_value()) << deepest.error();
    EXPECT_EQ(deepest->args.dump().size(), 254u);
}

// A well-formed call of `size` bytes: echo with one text argument.
std::string call_of_size(size_t size) {
    const std::string head = R"({"cmd":"echo","args":{"s":")", tail = R"("}})";
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

// The bound holds for well-formed calls too, and is checked before anything is read.
TEST(BridgeCall, RefusesACallOverTheBound) {
    auto largest = shell::read_bridge_call(call_of_size(shell::MAX_CALL_BYTES));
    ASSERT_TRUE(largest.has_value()) << largest.error();
    EXPECT_EQ(largest->args["s"].get<std::string>().size(), shell::MAX_CALL_BYTES - 30);

    const std::string refused = std::string(shell::INVALID_CALL) + std::string(shell::CALL_TOO_LONG);
    for (const std::string& text : {call_of_size(shell::MAX_CALL_BYTES + 1), std::string(100 << 20, '[')}) {
        auto r = shell::read_bridge_call(text);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), refused);
    }
}

TEST(StrictJson, ANulByteIsTrailingGarbage) {
    auto r = base::json::parse_strict(R"({"msg":"ok"})"s + '\0' + "junk");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "parse error at byte 13: a NUL byte, which no JSON text holds");
}

TEST(InvokeLine, ReadsAndRefusesLines) {
    auto ok = invoke::read_line(R"({"id":[1,"a"],"cmd":"login","args":{"username":"u"},"async":true})");
    ASSERT_TRUE(ok.has_value()) << ok.error().text;
    EXPECT_EQ(base::json::dump(ok->id), R"([1,"a"])");
    EXPECT_EQ(ok->cmd, "login");
    EXPECT_TRUE(ok->async);
    EXPECT_EQ(ok->args, nlohmann::json({{"username", "u"}}));

    struct Case {
        const char* name;
        std::string line;
        std::string id;  // the answer's id, as JSON
        std::string error;
    };
    const std::vector<Case> cases = {
        {"depth 1 000 000 in args", R"({"id":1,"cmd":"get_cookie","args":)" + nested(1000000) + "}", "null",
         "unreadable line: recursion limit exceeded"},
        {"depth 100 000 in id", R"({"id":)" + nested(100000) + R"(,"cmd":"get_cookie"})", "null",
         "unreadable line: recursion limit exceeded"},
        {"async a text", R"({"id":2,"cmd":"get_cookie","async":"yes"})", "2",
         "unreadable line: \"async\" must be true or false"},
        {"async null", R"({"id":3,"cmd":"get_cookie","async":null})", "3",
         "unreadable line: \"async\" must be true or false"},
        {"no cmd", R"({"id":"x"})", "\"x\"", "unreadable line: expected {\"cmd\": NAME, ...}"},
        {"not an object", "[1]", "null", "unreadable line: expected {\"cmd\": NAME, ...}"},
        {"NUL", R"({"id":5,"cmd":"get_cookie"})"s + '\0' + "x", "null",
         "unreadable line: parse error at byte 28: a NUL byte"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = invoke::read_line(c.line);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(base::json::dump(r.error().id), c.id);
        EXPECT_TRUE(r.error().text.starts_with(c.error)) << r.error().text;
    }
}

// Lines are read in pieces; one over the bound is dropped to its line end, whatever the pieces' edges.
TEST(InvokeLine, LinesAreReadInBoundedPieces) {
    const size_t max = invoke::MAX_LINE_BYTES;
    struct Case {
        const char* name;
        std::string input;
        std::vector<std::pair<invoke::Read, size_t>> reads;  // what each read gives, and the line's size
    };
    using enum invoke::Read;
    const std::vector<Case> cases = {
        {"nothing", "", {{end, 0}}},
        {"one line end", "\n", {{line, 0}, {end, 0}}},
        {"no line end at the end", "abc", {{line, 3}, {end, 0}}},
        {"one piece less one", std::string(65535, 'a') + "\nb\n", {{line, 65535}, {line, 1}, {end, 0}}},
        {"one piece", std::string(65536, 'a') + "\nb", {{line, 65536}, {line, 1}, {end, 0}}},
        {"the bound",
         std::string(max, 'a') + "\n" + std::string(max, 'b'),
         {{line, max}, {line, max}, {end, 0}}},
        {"over the bound", std::string(max + 1, 'a') + "\nb\n", {{too_long, 0}, {line, 1}, {end, 0}}},
        {"over the bound at the end",
         "b\n" + std::string(3 * max, 'a'),
         {{line, 1}, {too_long, 0}, {end, 0}}},
        {"NUL bytes kept", "a\0b\n"s, {{line, 3}, {end, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::istringstream in(c.input);
        std::string line = "stale";
        for (const auto& [read, size] : c.reads) {
            EXPECT_EQ(invoke::next_line(in, line), read);
            EXPECT_EQ(line.size(), size);
        }
    }
}

// The program itself: every hostile line gets its error answer and the next line is still served.
TEST(InvokeLine, TheDriverAnswersHostileLinesAndServesTheNext) {
    namespace fs = std::filesystem;
    const temp_fixture::TempDir tmp("vrk-invoke-lines-");
    const fs::path& dir = tmp.path();
    {
        std::ofstream in(dir / "in", std::ios::binary);
        in << R"({"id":1,"cmd":"get_cookie","args":)" << nested(1000000) << "}\n";
        in << R"({"id":)" << nested(100000) << R"(,"cmd":"get_cookie"})"
           << "\n";
        in << R"({"id":3,"cmd":"get_cookie","async":"yes"})"
           << "\n";
        in << R"({"id":4,"cmd":"get_cookie","args":{}})" << '\0' << "junk\n";
        in << R"({"id":5,"cmd":"get_cookie"})"
           << "\n";
        // well-formed, and one byte over the bound
        std::string call = R"({"id":6,"cmd":"get_cookie","args":{"s":")";
        call += std::string(invoke::MAX_LINE_BYTES + 1 - call.size() - 3, 'x') + R"("}})";
        in << call << "\n";
        in << R"({"id":7,"cmd":"get_cookie"})"
           << "\n";
        // unterminated, far over the bound
        in << R"({"id":8,"cmd":"get_cookie","args":)" << std::string(64 << 20, '[');
    }
    std::string cmd = std::string(VRK_INVOKE_PATH) + " < " + (dir / "in").string() + " > " +
                      (dir / "out").string() + " 2> " + (dir / "err").string();
    int status = std::system(cmd.c_str());
    std::ifstream out(dir / "out");
    std::vector<nlohmann::json> lines;
    for (std::string l; std::getline(out, l);)
        lines.push_back(nlohmann::json::parse(l));

    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ASSERT_EQ(lines.size(), 8u);
    const std::vector<std::string> ids = {"null", "null", "3", "null"};
    for (size_t i = 0; i < ids.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(lines[i]["id"].dump(), ids[i]);
        EXPECT_TRUE(lines[i]["err"].get<std::string>().starts_with("unreadable line: ")) << lines[i];
    }
    EXPECT_EQ(lines[4], nlohmann::json::parse(R"({"id":5,"ok":null})"));
    const nlohmann::json too_long = {{"id", nullptr}, {"err", std::string(invoke::TOO_LONG)}};
    EXPECT_EQ(lines[5], too_long);
    EXPECT_EQ(lines[6], nlohmann::json::parse(R"({"id":7,"ok":null})"));
    EXPECT_EQ(lines[7], too_long);
}

}  // namespace
