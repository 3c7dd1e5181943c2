// Chunked binary reads through the journal: sizes at the chunk boundaries, offsets,
// snapshots of a file that changes between chunks, scope checks, session limits and
// expiry on an injected clock.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "common/base64.hpp"
#include "common/clock.hpp"
#include "local_host_files/host_fixture.hpp"

namespace corbelwick::local_host {
namespace {

using testing::HostFixture;
using testing::text_of;

constexpr std::uint64_t kChunk = 524'288;

class BinaryReadActions : public HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        host_->binary_reads().set_clock(clock_);
    }
    void write(std::string_view relative, std::string_view bytes) {
        std::ofstream(root_ / relative, std::ios::binary | std::ios::trunc) << bytes;
    }
    HostResult<Json> begin(std::string_view path, std::string_view owner = "user-1",
                           std::string_view thread = "thread-1", std::string const& workspace = "") {
        return call("file.binary.begin", {{"workspaceId", workspace.empty() ? workspace_id_ : workspace}, {"path", path}},
                    owner, thread);
    }
    HostResult<Json> chunk(std::string const& transfer, std::uint64_t offset, std::string_view path) {
        return ws_call("file.binary.chunk", {{"path", path}, {"transferId", transfer}, {"offset", offset}});
    }
    HostResult<Json> close(std::string const& transfer, std::string_view path = "ignored") {
        return ws_call("file.binary.close", {{"path", path}, {"transferId", transfer}});
    }
    // Begins a transfer of `path` and returns its ID.
    std::string transfer_of(std::string_view path) {
        auto started = begin(path);
        EXPECT_TRUE(started.has_value()) << started.error();
        return started ? (*started)["transferId"].get<std::string>() : std::string();
    }

    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
};

TEST_F(BinaryReadActions, ChunksAtTheBoundaries) {
    std::string const exact(kChunk, 'e');
    std::string one_more(kChunk + 1, 'm');
    one_more.back() = 'Z';
    write("empty", "");
    write("exact", exact);
    write("one-more", one_more);

    auto started = begin("empty");
    ASSERT_TRUE(started.has_value()) << started.error();
    std::string const empty_id = (*started)["transferId"];
    EXPECT_EQ(text_of(started), R"({"chunkBytes":524288,"sizeBytes":0,"transferId":")" + empty_id + R"("})");
    EXPECT_EQ(text_of(chunk(empty_id, 0, "empty")),
              R"({"content":"","done":true,"offset":0,"transferId":")" + empty_id + R"("})");

    std::string const exact_id = transfer_of("exact");
    auto first = chunk(exact_id, 0, "exact");
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ((*first)["content"], base64_encode(exact));
    EXPECT_EQ((*first)["done"], true);
    EXPECT_EQ(text_of(chunk(exact_id, kChunk, "exact")),
              R"({"content":"","done":true,"offset":524288,"transferId":")" + exact_id + R"("})");
    EXPECT_EQ(text_of(close(empty_id)), R"({"closed":true})");
    EXPECT_EQ(text_of(close(exact_id)), R"({"closed":true})");

    std::string const id = transfer_of("one-more");
    auto head = chunk(id, 0, "one-more");
    ASSERT_TRUE(head.has_value());
    EXPECT_EQ((*head)["done"], false);
    EXPECT_EQ(std::string((*head)["content"]).size(), 699'052u);
    EXPECT_EQ(text_of(chunk(id, kChunk, "one-more")),
              R"({"content":"Wg==","done":true,"offset":524288,"transferId":")" + id + R"("})");
    // Chunks may be read again and in any order while the session lives.
    EXPECT_EQ(text_of(chunk(id, 0, "one-more")), text_of(head));
    for (std::uint64_t bad : {std::uint64_t{1}, kChunk - 1, 2 * kChunk, kChunk + 1, ~std::uint64_t{0}})
        EXPECT_EQ(text_of(chunk(id, bad, "one-more")), "INVALID_RANGE: Invalid file chunk offset") << bad;
}

TEST_F(BinaryReadActions, AFileThatChangesBetweenChunksIsReadFromItsSnapshot) {
    std::string original(2 * kChunk + 100, 'a');
    for (std::size_t i = 0; i < original.size(); ++i) original[i] = static_cast<char>('a' + i % 26);
    write("data.bin", original);
    std::string const id = transfer_of("data.bin");

    std::string assembled;
    for (std::uint64_t offset = 0;; offset += kChunk) {
        // The file is rewritten (and truncated) between every two chunks.
        write("data.bin", "changed " + std::to_string(offset));
        auto piece = chunk(id, offset, "data.bin");
        ASSERT_TRUE(piece.has_value()) << piece.error();
        assembled += base64_decode(std::string((*piece)["content"])).value();
        if ((*piece)["done"] == true) break;
    }
    EXPECT_EQ(assembled, original);
}

TEST_F(BinaryReadActions, BeginRefusesWhatItMayNotRead) {
    write("linked", "l");
    std::filesystem::create_hard_link(root_ / "linked", root_ / "linked-2");
    EXPECT_EQ(text_of(begin("linked")), "HARDLINK_NOT_ALLOWED: Hard-linked files require an explicit import.");
    EXPECT_EQ(text_of(begin("missing")), "FILE_ACCESS_DENIED: No such file or directory (os error 2)");
    EXPECT_EQ(host_->binary_reads().session_count(), 0u);
}

TEST_F(BinaryReadActions, BeginReadsUpTo20MiB) {
    write("huge", std::string(20'971'521, 'h'));
    write("limit", std::string(20'971'520, 'l'));
    EXPECT_EQ(text_of(begin("huge")), "FILE_TOO_LARGE: File exceeds the read limit of 20971520 bytes.");
    auto limit = begin("limit");
    ASSERT_TRUE(limit.has_value()) << limit.error();
    EXPECT_EQ((*limit)["sizeBytes"], 20'971'520);
    // Failed begins open no session.
    EXPECT_EQ(host_->binary_reads().session_count(), 1u);
}

TEST_F(BinaryReadActions, SessionsAnswerOnlyTheirScope) {
    write("a.bin", "aaaa");
    write("b.bin", "bbbb");
    std::string const id = transfer_of("a.bin");
    std::string const other_ws = ensure("user-1", "thread-2");
    EXPECT_EQ(text_of(chunk(id, 0, "b.bin")), "FILE_ACCESS_DENIED: File transfer scope mismatch");
    EXPECT_EQ(text_of(chunk(id, 0, "./a.bin")), "FILE_ACCESS_DENIED: File transfer scope mismatch");
    EXPECT_EQ(text_of(call("file.binary.chunk",
                           {{"workspaceId", other_ws}, {"path", "a.bin"}, {"transferId", id}, {"offset", 0}}, "user-1",
                           "thread-2")),
              "FILE_ACCESS_DENIED: File transfer scope mismatch");
    EXPECT_EQ(text_of(call("file.binary.close", {{"workspaceId", other_ws}, {"path", "a.bin"}, {"transferId", id}},
                           "user-1", "thread-2")),
              "FILE_ACCESS_DENIED: File transfer scope mismatch");
    // Another account cannot even reach this workspace.
    EXPECT_EQ(text_of(call("file.binary.chunk",
                           {{"workspaceId", workspace_id_}, {"path", "a.bin"}, {"transferId", id}, {"offset", 0}},
                           "user-2", "thread-1")),
              "WORKSPACE_NOT_FOUND: No workspace is authorized for this account.");
    EXPECT_TRUE(chunk(id, 0, "a.bin").has_value());
    // A close compares owner, thread and workspace, not the path.
    EXPECT_EQ(text_of(close(id, "b.bin")), R"({"closed":true})");
    EXPECT_EQ(text_of(chunk(id, 0, "a.bin")), "FILE_TRANSFER_EXPIRED: File transfer is unavailable");
}

TEST_F(BinaryReadActions, SessionLimitsAndExpiry) {
    write("f", "x");
    std::string const t2 = ensure("user-1", "thread-2");
    std::string const u2 = ensure("user-2", "thread-1");
    std::string const u3 = ensure("user-3", "thread-1");
    std::string const u4 = ensure("user-4", "thread-1");
    for (auto const& [owner, ws] : {std::pair{"user-2", u2}, std::pair{"user-3", u3}, std::pair{"user-4", u4}})
        std::ofstream(host_->root() / "task-workspaces" / ws / "files" / "f") << "y";
    std::ofstream(host_->root() / "task-workspaces" / t2 / "files" / "f") << "z";

    std::string const first = transfer_of("f");
    ASSERT_TRUE(begin("f", "user-1", "thread-2", t2).has_value());
    // Two per account, whatever the conversation.
    EXPECT_EQ(text_of(begin("f")), "FILE_TRANSFER_BUSY: Too many active file transfers");
    clock_->advance(std::chrono::seconds(30));
    ASSERT_TRUE(begin("f", "user-2", "thread-1", u2).has_value());
    ASSERT_TRUE(begin("f", "user-3", "thread-1", u3).has_value());
    // Four in all.
    EXPECT_EQ(text_of(begin("f", "user-4", "thread-1", u4)), "FILE_TRANSFER_BUSY: Too many active file transfers");

    // 59.999 s: still alive. 60 s: expired for chunks, but kept until the next begin.
    clock_->advance(std::chrono::milliseconds(29'999));
    EXPECT_TRUE(chunk(first, 0, "f").has_value());
    clock_->advance(std::chrono::milliseconds(1));
    EXPECT_EQ(text_of(chunk(first, 0, "f")), "FILE_TRANSFER_EXPIRED: File transfer expired");
    EXPECT_EQ(host_->binary_reads().session_count(), 4u);
    // The next begin drops both of user-1's expired sessions and succeeds.
    EXPECT_TRUE(begin("f", "user-4", "thread-1", u4).has_value());
    EXPECT_EQ(host_->binary_reads().session_count(), 3u);
    EXPECT_EQ(text_of(chunk(first, 0, "f")), "FILE_TRANSFER_EXPIRED: File transfer is unavailable");
    EXPECT_TRUE(begin("f").has_value());
}

// Transfers of several accounts at once, beside other workspace calls: begins hold the
// transfer mutex while their workspace lookup takes the database mutex, chunks take them
// one after the other; nothing may deadlock, and each account stays within its limit.
TEST_F(BinaryReadActions, ConcurrentTransfersOfSeveralAccounts) {
    constexpr int kAccounts = 4;
    std::vector<std::string> workspaces;
    for (int i = 0; i < kAccounts; ++i) {
        std::string const owner = "owner-" + std::to_string(i);
        workspaces.push_back(ensure(owner, "thread"));
        std::ofstream(host_->root() / "task-workspaces" / workspaces.back() / "files" / "f.bin")
            << std::string(100, static_cast<char>('a' + i));
    }
    std::atomic<int> failures{0};
    std::atomic<int> next_id{0};
    auto dispatch = [&](std::string const& owner, std::string_view action, Json payload) {
        auto lease = host_->admission().enter();
        return testing::answer_value(host_->dispatch({"c-" + std::to_string(++next_id), owner, "thread", std::string(action),
                                             std::move(payload), kNoDeadline}));
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < kAccounts; ++i) {
        threads.emplace_back([&, i] {
            std::string const owner = "owner-" + std::to_string(i);
            Json const where{{"workspaceId", workspaces[i]}, {"path", "f.bin"}};
            for (int round = 0; round < 3; ++round) {
                Json begin_payload = where;
                auto begun = dispatch(owner, "file.binary.begin", begin_payload);
                if (!begun) {
                    ++failures;
                    continue;
                }
                std::string const id = (*begun)["transferId"];
                Json chunk_payload = where;
                chunk_payload["transferId"] = id;
                chunk_payload["offset"] = 0;
                auto piece = dispatch(owner, "file.binary.chunk", chunk_payload);
                if (!piece || base64_decode(std::string((*piece)["content"]))->front() != 'a' + i) ++failures;
                Json list_payload = where;
                list_payload["path"] = ".";
                if (!dispatch(owner, "file.list", list_payload)) ++failures;
                Json close_payload = where;
                close_payload["transferId"] = id;
                if (!dispatch(owner, "file.binary.close", close_payload)) ++failures;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(host_->binary_reads().session_count(), 0u);
}

// A session's 60 s count from the moment its snapshot is taken: a slow read does not
// shorten the life of the session it opens.
TEST(BinaryReads, ASessionLivesSixtySecondsFromTheEndOfItsRead) {
    auto clock = std::make_shared<ManualClock>();
    BinaryReads reads(clock);
    BinaryReadScope const scope{"user-1", "thread-1", "ws", "f"};
    auto begun = reads.begin(scope, [&]() -> HostResult<std::string> {
        clock->advance(std::chrono::seconds(10));
        return std::string("bytes");
    });
    ASSERT_TRUE(begun.has_value()) << begun.error();
    std::string const id = (*begun)["transferId"];
    clock->advance(std::chrono::seconds(59));
    EXPECT_TRUE(reads.chunk(scope, id, 0).has_value());
    clock->advance(std::chrono::seconds(1));
    EXPECT_EQ(text_of(reads.chunk(scope, id, 0)), "FILE_TRANSFER_EXPIRED: File transfer expired");
}

TEST_F(BinaryReadActions, AnExpiredSessionIsStillClosed) {
    write("f", "x");
    std::string const id = transfer_of("f");
    clock_->advance(std::chrono::seconds(60));
    EXPECT_EQ(text_of(chunk(id, 0, "f")), "FILE_TRANSFER_EXPIRED: File transfer expired");
    EXPECT_EQ(text_of(close(id)), R"({"closed":true})");
    EXPECT_EQ(host_->binary_reads().session_count(), 0u);
}

}  // namespace
}  // namespace corbelwick::local_host
