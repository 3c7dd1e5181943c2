// "file.grep" through the journal, as the remote host calls it, over real files beneath
// a private workspace: field checks, the registration limit, the skip rules of a small
// fixture tree and the errors that end a search.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "local_host_files/host_fixture.hpp"

namespace corbelwick::local_host {
namespace {

using namespace std::string_literals;
using testing::HostFixture;
using testing::text_of;

class GrepAction : public HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        write("src/main.c", "int main(void) {\n    return helper(1);\n}\n");
        write("src/helper.c", "int helper(int x) {\r\n    return x + 1; /* helper */\r\n}\r\n");
        write("notes/caf\xC3\xA9.txt", "Caf\xC3\xA9 au lait\nCAF\xC3\x89 NOIR\n");
        write("bin/nul.dat", "helper\0binary"s);
        write("bin/latin1.txt", "helper caf\xE9\n");
        write("big/large.txt", "");
        ASSERT_EQ(::truncate((root_ / "big/large.txt").c_str(), 20'971'521), 0);
        write("big/limit.txt", "");
        ASSERT_EQ(::truncate((root_ / "big/limit.txt").c_str(), 20'971'520), 0);  // NUL bytes: skipped later
        write("linked/a.txt", "helper\n");
        std::filesystem::create_hard_link(root_ / "linked/a.txt", root_ / "linked/b.txt");
        std::filesystem::create_symlink("../src/main.c", root_ / "notes/link.c");
        std::filesystem::create_directory_symlink("../src", root_ / "notes/srclink");
    }

    void write(std::string_view relative, std::string_view bytes) {
        std::filesystem::create_directories((root_ / relative).parent_path());
        std::ofstream(root_ / relative, std::ios::binary | std::ios::trunc)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    HostResult<Json> grep(Json payload) {
        if (!payload.contains("path")) payload["path"] = ".";
        return ws_call("file.grep", std::move(payload));
    }
};

TEST_F(GrepAction, SearchesAndSkipsTheFixtureTree) {
    auto result = grep({{"pattern", "helper"},
                        {"paths", {"src/main.c", "bin/nul.dat", "src/helper.c", "bin/latin1.txt", "big/large.txt",
                                   "big/limit.txt", "linked/a.txt", "notes/caf\xC3\xA9.txt"}}});
    EXPECT_EQ(text_of(result),
              R"({"matches":[{"line":2,"path":"src/main.c","text":"    return helper(1);"},)"
              R"({"line":1,"path":"src/helper.c","text":"int helper(int x) {"},)"
              R"({"line":2,"path":"src/helper.c","text":"    return x + 1; /* helper */"}],)"
              R"("skipped":["bin/nul.dat","bin/latin1.txt","big/large.txt","big/limit.txt","linked/a.txt"],)"
              R"("truncated":false,"visited":8})");
}

TEST_F(GrepAction, FlagsAreTrueOnlyAsJsonTrue) {
    Json paths = {"notes/caf\xC3\xA9.txt", "src/helper.c"};
    struct FlagCase {
        Json flags;
        std::size_t matches;
    } const cases[] = {
        {Json::object(), 1},
        {{{"ignoreCase", true}}, 2},
        {{{"ignoreCase", "true"}}, 1},
        {{{"ignoreCase", 1}}, 1},
        {{{"ignoreCase", true}, {"firstPerFile", true}}, 1},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.flags.dump());
        Json payload = c.flags;
        payload["pattern"] = "Caf\xC3\xA9";
        payload["paths"] = paths;
        auto result = grep(payload);
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_EQ((*result)["matches"].size(), c.matches);
    }
    auto literal = grep({{"pattern", "x + 1"}, {"paths", {"src/helper.c"}}, {"literal", true}});
    ASSERT_TRUE(literal.has_value());
    EXPECT_EQ((*literal)["matches"].size(), 1u);
    auto expression = grep({{"pattern", "x + 1"}, {"paths", {"src/helper.c"}}, {"literal", "yes"}});
    ASSERT_TRUE(expression.has_value());
    EXPECT_EQ((*expression)["matches"].size(), 0u);  // "x +" is one or more blanks after x
}

TEST_F(GrepAction, FieldChecksInTheirOrder) {
    struct FieldCase {
        char const* payload;
        char const* expected;
    } const cases[] = {
        {R"({"pattern":"x","paths":[]})", "INVALID_CALL: Missing path"},
        {R"({"path":".","paths":[]})", "INVALID_CALL: Missing pattern"},
        {R"({"path":".","pattern":1,"paths":[]})", "INVALID_CALL: Missing pattern"},
        {R"({"path":".","pattern":"x"})", "INVALID_PATHS: An explicit file list is required"},
        {R"({"path":".","pattern":"x","paths":"src/main.c"})", "INVALID_PATHS: An explicit file list is required"},
        {R"({"path":".","pattern":"x","paths":["src/main.c",1]})", "INVALID_PATHS: An explicit file list is required"},
        {R"({"path":".","pattern":"(","paths":["src/main.c"]})", "INVALID_PATTERN: missing ): ("},
        {R"({"path":".","pattern":"","paths":[]})", R"({"matches":[],"skipped":[],"truncated":false,"visited":0})"},
        {R"({"path":"ignored/anything","pattern":"x","paths":[]})",
         R"({"matches":[],"skipped":[],"truncated":false,"visited":0})"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.payload);
        EXPECT_EQ(text_of(ws_call("file.grep", Json::parse(c.payload))), c.expected);
    }
    EXPECT_EQ(text_of(call("file.grep", {{"path", "."}, {"pattern", "x"}, {"paths", Json::array()}})),
              "INVALID_CALL: Missing workspaceId");
}

TEST_F(GrepAction, PathsThatLeaveTheWorkspaceOrAreLinksEndTheSearch) {
    struct PathCase {
        char const* path;
        char const* code;
    } const cases[] = {
        {"missing.txt", "FILE_ACCESS_DENIED"},
        {"notes/link.c", "FILE_ACCESS_DENIED"},
        {"notes/srclink/main.c", "FILE_ACCESS_DENIED"},
        {"../outside.txt", "INVALID_PATH"},
        {"/etc/passwd", "INVALID_PATH"},
        {"./src/main.c", "INVALID_PATH"},
        {"src\\main.c", "INVALID_PATH"},
        {"", "INVALID_PATH"},
        {"src", "NOT_A_FILE"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.path);
        auto result = grep({{"pattern", "main"}, {"paths", {"src/main.c", c.path, "src/helper.c"}}});
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().code, c.code);
    }
}

TEST_F(GrepAction, EmptyPatternMatchesEveryLine) {
    auto result = grep({{"pattern", ""}, {"paths", {"src/main.c"}}});
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ((*result)["matches"].size(), 3u);
}

TEST_F(GrepAction, HugeSingleLine) {
    std::string line(5'000'000, 'a');
    line.replace(3'000'000, 6, "NEEDLE");
    write("huge.txt", line);
    auto result = grep({{"pattern", "NEEDLE"}, {"paths", {"huge.txt"}}});
    ASSERT_TRUE(result.has_value());
    ASSERT_EQ((*result)["matches"].size(), 1u);
    EXPECT_EQ((*result)["matches"][0]["text"], line.substr(3'000'000 - 160, 1000));
}

TEST_F(GrepAction, TextFileOfExactlyTheSizeLimitIsSearchedOneByteMoreIsSkipped) {
    // Text, not NUL bytes: the file at the limit must be searched, not skipped for
    // another reason. The match sits on the last line, at the file's last bytes.
    std::string text(20'971'520 - 7, 'a');
    for (std::size_t at = 99; at < text.size(); at += 100) text[at] = '\n';
    text.back() = '\n';
    text += "NEEDLE\n";
    ASSERT_EQ(text.size(), 20'971'520u);
    write("big/at_limit.txt", text);
    write("big/over_limit.txt", text + "x");
    auto result = grep({{"pattern", "NEEDLE"}, {"paths", {"big/at_limit.txt", "big/over_limit.txt"}}});
    ASSERT_TRUE(result.has_value()) << result.error();
    ASSERT_EQ((*result)["matches"].size(), 1u);
    EXPECT_EQ((*result)["matches"][0]["path"], "big/at_limit.txt");
    // Every line ends with a line feed, so the last line's number is their count.
    EXPECT_EQ((*result)["matches"][0]["line"], std::count(text.begin(), text.end(), '\n'));
    EXPECT_EQ((*result)["skipped"], Json::array({"big/over_limit.txt"}));
    EXPECT_EQ((*result)["visited"], 2);
}

TEST_F(GrepAction, BusyWithFourRegisteredOperations) {
    std::vector<ExecutionRegistration> running;
    running.reserve(4);
    for (int i = 0; i < 3; ++i) {
        auto command = host_->executions().register_command("command-" + std::to_string(i));
        ASSERT_TRUE(command.has_value());
        running.push_back(std::move(*command));
    }
    Json payload = {{"path", "."}, {"pattern", "main"}, {"paths", {"src/main.c"}}};
    EXPECT_TRUE(ws_call("file.grep", payload).has_value());  // three running: the search is the fourth
    EXPECT_EQ(host_->executions().active_count(), 3u);                // and its entry is gone again

    auto search = host_->executions().register_search("search-1");
    ASSERT_TRUE(search.has_value());
    running.push_back(std::move(*search));
    EXPECT_EQ(text_of(ws_call("file.grep", payload)), "HOST_BUSY: Too many active file operations");
    // Field errors come first.
    payload.erase("paths");
    EXPECT_EQ(text_of(ws_call("file.grep", payload)), "INVALID_PATHS: An explicit file list is required");

    running.pop_back();
    payload["paths"] = {"src/main.c"};
    EXPECT_TRUE(ws_call("file.grep", payload).has_value());
}

TEST_F(GrepAction, CancelledInvocationIsRefusedBeforeItRuns) {
    host_->executions().cancel("grep-1");
    Json payload = {{"workspaceId", workspace_id_}, {"path", "."}, {"pattern", "main"}, {"paths", {"src/main.c"}}};
    EXPECT_EQ(call_as("grep-1", "file.grep", payload).error().code, codes::CALL_CANCELLED);
}

TEST_F(GrepAction, RepeatedInvocationGetsTheStoredResult) {
    Json payload = {{"workspaceId", workspace_id_}, {"path", "."}, {"pattern", "main"}, {"paths", {"src/main.c"}}};
    auto first = call_as("grep-2", "file.grep", payload);
    ASSERT_TRUE(first.has_value());
    write("src/main.c", "changed\n");
    auto again = call_as("grep-2", "file.grep", payload);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *first);
}

}  // namespace
}  // namespace corbelwick::local_host
