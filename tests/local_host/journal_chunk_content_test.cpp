// The bytes of a chunked read's result are kept in the journal as a blob beside the rest
// of the result: a repeat still gets the identical result, before and after a restart or
// a crash, and the scrub takes the bytes out of the file and its log like any content.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>

#include "common/base64.hpp"
#include "common/json.hpp"
#include "journal_fixture.hpp"
#include "local_host/journal/stored_result.hpp"

namespace corbelwick::local_host {
namespace {

using namespace std::chrono_literals;
using testing::JournalFixture;
using testing::exit_status_of_crash;
using testing::exit_when_a_result_is_recorded;
using testing::outcome;
using testing::RawDatabase;

constexpr char kMarker[] = R"({"expired":true})";
constexpr char kUnknown[] = "OUTCOME_UNKNOWN: This call was already started. It will not be executed twice.";

std::string random_bytes(std::size_t size) {
    std::mt19937 random(7);
    std::string bytes(size, '\0');
    for (auto& byte : bytes) byte = static_cast<char>(random());
    return bytes;
}

class JournalChunkContent : public JournalFixture {
protected:
    // Begins a transfer of `path` and returns the payload of its first chunk.
    Json first_chunk_payload(std::string const& path) {
        auto begun = call("begin-" + path, "file.binary.begin", in_workspace({{"path", path}}), kNoDeadline);
        EXPECT_TRUE(begun.has_value()) << outcome(begun);
        return in_workspace({{"path", path}, {"transferId", (*begun)["transferId"]}, {"offset", 0}});
    }

    std::string column(std::string_view id, std::string const& expression) {
        RawDatabase db(testing::database_file(host->root()));
        return db.scalar("SELECT " + expression + " FROM local_invocations WHERE id='" + std::string(id) + "'");
    }
};

TEST_F(JournalChunkContent, ARepeatGetsTheIdenticalResultFromTheKeptBytes) {
    // Every padding of the last base64 quartet, and bytes of every value.
    for (std::size_t size : {0, 1, 2, 3, 100'000}) {
        SCOPED_TRACE(size);
        auto const path = "f" + std::to_string(size) + ".bin";
        auto const bytes = random_bytes(size);
        write_file(path, bytes);
        auto const payload = first_chunk_payload(path);
        auto const id = "chunk-" + path;
        auto first = call(id, "file.binary.chunk", payload, kNoDeadline);
        ASSERT_TRUE(first.has_value()) << outcome(first);
        ASSERT_EQ(base64_decode((*first)["content"].get<std::string>()).value(), bytes);

        // Stored apart: the text without the bytes, the bytes as they are.
        auto stored = *first;
        stored["content"] = "";
        EXPECT_EQ(column(id, "result"), write_canonical_json(stored));
        EXPECT_EQ(column(id, "typeof(result_content)"), "blob");
        EXPECT_EQ(column(id, "length(result_content)"), std::to_string(size));

        // Neither the file nor the transfer is read again.
        write_file(path, "changed");
        ASSERT_TRUE(call("close-" + path, "file.binary.close", payload, kNoDeadline));
        auto repeat = call(id, "file.binary.chunk", payload, kNoDeadline);
        ASSERT_TRUE(repeat.has_value()) << outcome(repeat);
        EXPECT_EQ(write_canonical_json(*repeat), write_canonical_json(*first));

        reopen();
        auto after_restart = call(id, "file.binary.chunk", payload, kNoDeadline);
        ASSERT_TRUE(after_restart.has_value()) << outcome(after_restart);
        EXPECT_EQ(write_canonical_json(*after_restart), write_canonical_json(*first));
    }
}

TEST_F(JournalChunkContent, TheScrubTakesTheBytesOutOfTheFileAndItsLog) {
    std::string secret;
    for (int i = 0; secret.size() < 300'000; ++i) secret += "SECRET-" + std::to_string(i * 7919) + ";";
    write_file("secret.bin", secret);
    auto const payload = first_chunk_payload("secret.bin");
    auto const deadline = deadline_in(30s);
    ASSERT_TRUE(call("c", "file.binary.chunk", payload, deadline));
    ASSERT_NE(database_bytes().find("SECRET-"), std::string::npos) << "the bytes are on disk before";

    clock->advance(30s + kScrubMargin + 1ms);
    auto report = host->journal().scrub_expired();
    ASSERT_TRUE(report.has_value()) << outcome(report);
    EXPECT_EQ(report->scrubbed_rows, 1);
    EXPECT_GT(report->freed_pages, 0);
    EXPECT_EQ(row("c"), std::string("done|") + kMarker + "|0");
    EXPECT_EQ(column("c", "typeof(result_content)"), "null");
    EXPECT_EQ(database_bytes().find("SECRET-"), std::string::npos);

    auto repeat = call("c", "file.binary.chunk", payload, deadline);
    ASSERT_TRUE(repeat.has_value()) << outcome(repeat);
    EXPECT_EQ(write_canonical_json(*repeat), kMarker);
}

// A forked child begins a transfer and reads a chunk, and dies at a chosen point; the
// reopened host answers the repeat from what the child recorded.
TEST_F(JournalChunkContent, AfterAProcessCrashTheRepeatAnswersAsBefore) {
    for (bool dies_before_result : {false, true}) {
        SCOPED_TRACE(dies_before_result ? "interrupted" : "finished");
        auto const id = std::string("crash-") + (dies_before_result ? "interrupted" : "finished");
        auto const bytes = random_bytes(70'000);
        write_file("a.bin", bytes);
        Json payload = in_workspace({{"path", "a.bin"}, {"offset", 0}});
        host.reset();
        auto work = [&](LocalHost& child_host) {
            auto begun =
                child_host.dispatch({id + "-begin", "user-1", "thread-1", "file.binary.begin", payload, kNoDeadline});
            if (!begun) return 4;
            // The transfer ID is random: the parent finds it in the begin's stored result.
            payload["transferId"] = begun->value["transferId"];
            if (dies_before_result) exit_when_a_result_is_recorded(child_host);
            auto answer = child_host.dispatch({id, "user-1", "thread-1", "file.binary.chunk", payload, kNoDeadline});
            return !dies_before_result && answer ? 0 : 3;
        };
        ASSERT_EQ(exit_status_of_crash({.data_dir = temp.path() / "data"}, work), 0);

        reopen();
        write_file("a.bin", "changed since");
        auto begun = call(id + "-begin", "file.binary.begin", payload, kNoDeadline);
        ASSERT_TRUE(begun.has_value()) << outcome(begun);
        payload["transferId"] = (*begun)["transferId"];
        auto repeat = call(id, "file.binary.chunk", payload, kNoDeadline);
        if (dies_before_result) {
            EXPECT_EQ(outcome(repeat), kUnknown);
            continue;
        }
        ASSERT_TRUE(repeat.has_value()) << outcome(repeat);
        EXPECT_EQ(base64_decode((*repeat)["content"].get<std::string>()).value(), bytes);
        EXPECT_EQ((*repeat)["transferId"], payload["transferId"]);
        EXPECT_EQ((*repeat)["done"], true);
    }
}

TEST_F(JournalChunkContent, KeptBytesBesideAResultThatIsNotAnObjectAreAnInvalidJournal) {
    auto const payload = in_workspace({{"path", "a.bin"}, {"offset", 0}, {"transferId", "t"}});
    ASSERT_TRUE(host->with_database([&](sqlite::Database& db) {
        return db.execute("INSERT INTO local_invocations(id,payload,state,result,result_content) "
                          "VALUES('bad',?1,'done','[1]',X'00')",
                          {invocation_fingerprint("user-1", "thread-1", "file.binary.chunk", payload).value()});
    }));
    EXPECT_EQ(outcome(call("bad", "file.binary.chunk", payload, kNoDeadline)),
              "INVALID_JOURNAL: Stored content belongs to a result that is not an object");
}

TEST(StoredResult, KeepsTheBytesApartOnlyWhenTheyComeBackIdentical) {
    struct Case {
        char const* name;
        Json result;
        ContentForm form;
        bool apart;
    };
    Case const cases[] = {
        {"chunk", {{"content", "AAEC/w=="}, {"done", false}, {"offset", 0}, {"transferId", "t"}}, ContentForm::bytes_apart, true},
        {"empty chunk", {{"content", ""}, {"done", true}}, ContentForm::bytes_apart, true},
        {"other form", {{"content", "AAEC/w=="}}, ContentForm::in_json, false},
        {"not canonical base64", {{"content", "AAEC/x=="}}, ContentForm::bytes_apart, false},
        {"not base64", {{"content", "hello world"}}, ContentForm::bytes_apart, false},
        {"content not a text", {{"content", 5}}, ContentForm::bytes_apart, false},
        {"no content", {{"closed", true}}, ContentForm::bytes_apart, false},
        {"not an object", Json::array({"AAEC"}), ContentForm::bytes_apart, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const text = write_canonical_json(c.result);
        auto const apart = content_apart(c.result, c.form);
        EXPECT_EQ(apart.has_value(), c.apart);
        auto back = apart ? read_stored_result(apart->json, apart->bytes) : read_stored_result(text, std::nullopt);
        ASSERT_TRUE(back.has_value()) << outcome(back);
        EXPECT_EQ(write_canonical_json(back->value), text);
        // The text a repeat sends is the one the first run sent.
        EXPECT_EQ(back->json, text);
    }
}

}  // namespace
}  // namespace corbelwick::local_host
