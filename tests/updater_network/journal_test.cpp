#include "updater/network/journal.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

namespace corbelwick::updater::network {
namespace {

using test_support::read_all;
using TestDir = test_support::TempDir;
using test_support::write_all;

struct JournalFixture : ::testing::Test {
    TestDir dir;
    ManualClock clock{from_unix_seconds(1700000000)};
    std::vector<std::string> stderr_lines;
    Journal journal{dir / "updater.log", clock, [this](std::string_view line) { stderr_lines.emplace_back(line); }};

    std::filesystem::path log() const { return dir / "updater.log"; }
    std::filesystem::path rotated() const { return dir / "updater.log.1"; }
};

mode_t mode_of(std::filesystem::path const& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 0777;
}

TEST_F(JournalFixture, WritesSortedCompactLinesWithTheTime) {
    journal.write({{"zeta", 1}, {"alpha", "a"}, {"time", 5}});
    journal.write(status_line({std::nullopt, "0.3.0-rc.8", std::nullopt, "idle", std::nullopt}));
    EXPECT_EQ(read_all(log()),
              "{\"alpha\":\"a\",\"time\":1700000000,\"zeta\":1}\n"
              "{\"channel\":null,\"currentVersion\":\"0.3.0-rc.8\",\"errorCode\":null,\"event\":\"desktop_update\","
              "\"status\":\"idle\",\"targetVersion\":null,\"time\":1700000000}\n");
    EXPECT_EQ(mode_of(log()), 0600u);
    EXPECT_TRUE(stderr_lines.empty());
}

TEST_F(JournalFixture, RotatesAtTheLimit) {
    write_all(log(), std::string(kJournalRotateBytes - 1, 'x'));
    journal.write({{"n", 1}});
    EXPECT_FALSE(std::filesystem::exists(rotated()));
    auto grown = std::filesystem::file_size(log());
    EXPECT_GE(grown, kJournalRotateBytes);

    write_all(rotated(), "older");
    ::chmod(log().c_str(), 0644);
    journal.write({{"n", 2}});
    EXPECT_EQ(std::filesystem::file_size(rotated()), grown);
    EXPECT_EQ(mode_of(rotated()), 0600u);
    EXPECT_EQ(read_all(log()), "{\"n\":2,\"time\":1700000000}\n");
}

TEST_F(JournalFixture, SetsMode0600OnAnExistingJournal) {
    write_all(log(), "");
    ::chmod(log().c_str(), 0644);
    journal.write({{"n", 1}});
    EXPECT_EQ(mode_of(log()), 0600u);
}

TEST_F(JournalFixture, ALineAfterATornLastLineStartsALineOfItsOwn) {
    struct Case {
        char const* existing;
        char const* expected;
    };
    Case const cases[] = {
        {"", "{\"n\":1,\"time\":1700000000}\n"},
        {"{\"n\":0}\n", "{\"n\":0}\n{\"n\":1,\"time\":1700000000}\n"},
        {"{\"n\":0,\"ti", "{\"n\":0,\"ti\n{\"n\":1,\"time\":1700000000}\n"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.existing);
        write_all(log(), c.existing);
        journal.write({{"n", 1}});
        EXPECT_EQ(read_all(log()), c.expected);
    }
    EXPECT_TRUE(stderr_lines.empty());
}

TEST_F(JournalFixture, RefusesLinksAndDirectoriesWithOneStderrLine) {
    struct Case {
        char const* name;
        std::function<void(JournalFixture&)> arrange;
    };
    Case const cases[] = {
        {"journal is a link",
         [](JournalFixture& f) {
             write_all(f.dir / "target", "keep");
             std::filesystem::create_symlink(f.dir / "target", f.log());
         }},
        {"dangling link", [](JournalFixture& f) { std::filesystem::create_symlink(f.dir / "nowhere", f.log()); }},
        {"journal is a directory", [](JournalFixture& f) { std::filesystem::create_directory(f.log()); }},
        {"predecessor is a directory", [](JournalFixture& f) { std::filesystem::create_directory(f.rotated()); }},
        {"journal is a FIFO", [](JournalFixture& f) { ASSERT_EQ(::mkfifo(f.log().c_str(), 0600), 0); }},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        for (auto const& entry : std::filesystem::directory_iterator(dir.path())) std::filesystem::remove_all(entry);
        stderr_lines.clear();
        c.arrange(*this);
        journal.write({{"n", 1}});
        journal.write({{"n", 2}});
        EXPECT_EQ(stderr_lines,
                  std::vector<std::string>(2, "desktop_update: local diagnostic log unavailable\n"));
        EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
    }
}

TEST_F(JournalFixture, AValueThatIsNotAnObjectCostsOneStderrLine) {
    journal.write(nlohmann::json::array({1, 2}));
    journal.write("text");
    EXPECT_EQ(stderr_lines, std::vector<std::string>(2, "desktop_update: local diagnostic log unavailable\n"));
    EXPECT_FALSE(std::filesystem::exists(log()));
}

TEST_F(JournalFixture, LinkTargetIsNeverTouched) {
    write_all(dir / "target", "keep");
    std::filesystem::create_symlink(dir / "target", log());
    journal.write({{"n", 1}});
    EXPECT_EQ(read_all(dir / "target"), "keep");
    EXPECT_EQ(stderr_lines.size(), 1u);
}

TEST_F(JournalFixture, ConcurrentWritersNeverInterleave) {
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) journal.write({{"writer", t}, {"pad", std::string(500, 'p')}});
        });
    for (auto& w : writers) w.join();
    std::string all = read_all(rotated()) + read_all(log());
    std::size_t lines = 0;
    for (std::size_t pos = 0; (pos = all.find('\n', pos)) != std::string::npos; ++pos) ++lines;
    EXPECT_EQ(lines, 800u);
}

TEST(JournalLines, TheStatusLineRecordsTheCodeOfTheError) {
    struct Case {
        char const* name;
        std::optional<Error> error;
        nlohmann::json code;
    };
    Case const cases[] = {
        {"no error", std::nullopt, nullptr},
        {"a bare code", Error::coded("UPDATE_NOT_READY"), "UPDATE_NOT_READY"},
        {"a code and a detail", Error::coded("UPDATE_NETWORK", "transport (connection refused)"), "UPDATE_NETWORK"},
        {"a code and an empty detail", Error::coded("UPDATE_SAVE_FAILED", ""), "UPDATE_SAVE_FAILED"},
        {"a plain sentence", Error("A plain sentence"), nullptr},
        {"a text that only looks coded", Error("UPDATE_NETWORK: typed by someone"), nullptr},
        {"an empty text", Error(""), nullptr},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        StatusLine line;
        line.status = "failed";
        line.error = c.error;
        EXPECT_EQ(status_line(line)["errorCode"], c.code);
    }
}

TEST(JournalLines, RequestLinesCarryTheKeysOfTheirOutcome) {
    auto keys = [](nlohmann::json const& line) {
        std::vector<std::string> out;
        for (auto const& [key, value] : line.items()) out.push_back(key);
        out.push_back("time");
        std::sort(out.begin(), out.end());
        return out;
    };
    RequestLine line;
    line.attempt = 2;
    line.operation_id = "op";
    line.outcome = "started";
    line.phase = "metadata";
    using V = std::vector<std::string>;
    EXPECT_EQ(keys(request_line(line)), (V{"attempt", "event", "operationId", "outcome", "phase", "time"}));
    line.outcome = "cancelled";
    EXPECT_EQ(keys(request_line(line)), (V{"attempt", "event", "operationId", "outcome", "phase", "time"}));
    line.outcome = "succeeded";
    auto succeeded = request_line(line);
    EXPECT_EQ(keys(succeeded),
              (V{"attempt", "elapsedMs", "event", "operationId", "outcome", "phase", "recovered", "time"}));
    EXPECT_EQ(succeeded["recovered"], true);
    line.outcome = "failed";
    line.retry = false;
    line.delay_ms = 500;
    auto failed = request_line(line);
    EXPECT_EQ(keys(failed), (V{"attempt", "causes", "delayMs", "elapsedMs", "errorCode", "event", "httpStatus", "kind",
                               "operationId", "outcome", "phase", "retry", "time"}));
    EXPECT_TRUE(failed["delayMs"].is_null());
    EXPECT_TRUE(failed["httpStatus"].is_null());
}

}  // namespace
}  // namespace corbelwick::updater::network
