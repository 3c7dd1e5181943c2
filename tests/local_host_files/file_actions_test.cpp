// The file actions through the journal, as the remote host calls them: field checks and
// their order, result objects, folder reads of a grant, writes with backups.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <span>

#include "common/base64.hpp"
#include "common/json.hpp"
#include "common/uuid.hpp"
#include "local_host_files/host_fixture.hpp"

namespace corbelwick::local_host {
namespace {

using testing::HostFixture;
using testing::read_all;
using testing::text_of;

class FileActions : public HostFixture {
protected:
    void write(std::string_view relative, std::string_view bytes) {
        std::filesystem::create_directories((root_ / relative).parent_path());
        std::ofstream(root_ / relative, std::ios::binary) << bytes;
    }
};

struct ActionCase {
    std::string_view action;
    char const* payload;  // JSON; "workspaceId" of the bound workspace is added unless it says "NONE"
    std::string_view expected;  // canonical result or "CODE: message"; a trailing "*" matches a prefix
};

void check_cases(HostFixture& fixture, std::string const& workspace_id,
                 std::function<HostResult<Json>(std::string_view, Json)> const& call,
                 std::span<ActionCase const> cases) {
    (void)fixture;
    for (ActionCase const& c : cases) {
        SCOPED_TRACE(std::string(c.action) + " " + c.payload);
        Json payload = Json::parse(c.payload);
        if (payload.is_object() && !payload.contains("NONE")) payload["workspaceId"] = workspace_id;
        payload.erase("NONE");
        std::string const got = text_of(call(c.action, payload));
        if (!c.expected.empty() && c.expected.back() == '*')
            EXPECT_EQ(got.substr(0, c.expected.size() - 1), c.expected.substr(0, c.expected.size() - 1));
        else
            EXPECT_EQ(got, c.expected);
    }
}

TEST_F(FileActions, FieldChecksInOrder) {
    write("a.txt", "hello");
    write("dir/b.txt", "b");
    ActionCase const cases[] = {
        {"file.read", R"({"NONE":1,"path":"a.txt"})", "INVALID_CALL: Missing workspaceId"},
        {"file.read", R"({})", "INVALID_CALL: Missing path"},
        {"file.read", R"({"path":7})", "INVALID_CALL: Missing path"},
        {"file.binary.close", R"({"transferId":"x"})", "INVALID_CALL: Missing path"},
        {"file.unknown", R"({})", "INVALID_CALL: Missing path"},
        {"file.unknown", R"({"path":""})", "UNSUPPORTED_ACTION: The local action is not implemented"},
        {"FILE.READ", R"({"path":"a.txt"})", "UNSUPPORTED_ACTION: The local action is not implemented"},
        {"file.write", R"({"path":"n.txt"})", "INVALID_CALL: Missing content"},
        {"file.write", R"({"path":"n.txt","content":"aGk"})", "INVALID_CONTENT: *"},
        {"file.write", R"({"path":"n.txt","content":"aGk=\n"})", "INVALID_CONTENT: *"},
        {"file.write", R"({"path":"n.txt","content":"aGl="})", "INVALID_CONTENT: *"},
        {"file.write", R"({"path":"n.txt","content":"","expectedContent":"%%"})",
         "INVALID_CONTENT: Invalid expected file content"},
        {"file.replace", R"({"path":"a.txt","content":""})", "INVALID_CALL: Missing expected"},
        {"file.replace", R"({"path":"a.txt","content":"","expected":"a"})",
         "INVALID_CONTENT: Invalid expected file content"},
        {"file.replace", R"({"path":"a.txt","content":"%","expected":"a"})", "INVALID_CONTENT: *"},
        {"file.write", R"({"path":"a.txt","content":""})",
         "FILE_VERSION_CONFLICT: Read the current file before replacing it"},
        {"file.write", R"({"path":"a.txt","content":"","expectedContent":7})",
         "FILE_VERSION_CONFLICT: Read the current file before replacing it"},
        {"file.replace", R"({"path":"gone.txt","content":"","expected":""})",
         "FILE_VERSION_CONFLICT: The previously read file was removed"},
        {"file.write", R"({"path":"none/x.txt","content":""})",
         "LOCAL_IO_ERROR: No such file or directory (os error 2)"},
        {"file.binary.chunk", R"({"path":"a.txt","transferId":"t"})", "INVALID_RANGE: A valid offset is required"},
        {"file.binary.chunk", R"({"path":"a.txt","transferId":"t","offset":-1})",
         "INVALID_RANGE: A valid offset is required"},
        {"file.binary.chunk", R"({"path":"a.txt","transferId":"t","offset":0.0})",
         "INVALID_RANGE: A valid offset is required"},
        {"file.binary.chunk", R"({"path":"a.txt","transferId":"t","offset":"0"})",
         "INVALID_RANGE: A valid offset is required"},
        {"file.binary.chunk", R"({"path":"a.txt","offset":0})", "INVALID_CALL: Missing transferId"},
        {"file.binary.chunk", R"({"path":"a.txt","offset":0,"transferId":"t"})",
         "FILE_TRANSFER_EXPIRED: File transfer is unavailable"},
        {"file.binary.close", R"({"path":"a.txt"})", "INVALID_CALL: Missing transferId"},
        {"file.binary.close", R"({"path":"a.txt","transferId":"unknown"})", R"({"closed":true})"},
        {"file.read", R"({"path":"a.txt"})", R"({"content":"aGVsbG8="})"},
        {"file.read", R"({"path":"missing"})", "FILE_ACCESS_DENIED: No such file or directory (os error 2)"},
        {"file.read", R"({"path":"dir"})", "NOT_A_FILE: Only ordinary files can be read."},
        {"file.read", R"({"path":"../a.txt"})",
         "INVALID_PATH: Absolute paths and parent traversal are not allowed."},
        {"file.read", R"({"path":"a\u0000b"})", "INVALID_PATH: A relative file path is required."},
        {"file.list", R"({"path":"./a.txt"})", R"({"files":[{"is_dir":false,"path":"./a.txt","size":5}]})"},
        {"file.list", R"({"path":"dir","recursive":true})",
         R"({"files":[{"is_dir":false,"path":"dir/b.txt","size":1}]})"},
        {"file.list", R"({"path":"nowhere"})", "PATH_MISSING: Path does not exist"},
        {"file.list", R"({"path":"a.txt\u0000x"})", "PATH_MISSING: Path does not exist"},
        {"file.mkdir", R"({"path":"dir\u0000x"})", "INVALID_PATH: NUL bytes are not allowed."},
        {"file.mkdir", R"({"path":"x/y"})", R"({"created":true})"},
        {"file.mkdir", R"({"path":"x/y"})", R"({"created":true})"},
        {"file.mkdir", R"({"path":"a.txt"})", "NOT_A_DIRECTORY: Path is not a directory"},
        {"file.mkdir", R"({"path":"../out"})", "PATH_DENIED: Expected a workspace-relative path"},
        {"file.binary.begin", R"({"path":"dir"})", "NOT_A_FILE: Only ordinary files can be read."},
    };
    check_cases(*this, workspace_id_, [this](std::string_view a, Json p) { return call(a, std::move(p)); }, cases);
    EXPECT_TRUE(std::filesystem::is_directory(root_ / "x/y"));
    EXPECT_FALSE(std::filesystem::exists(root_ / "n.txt"));
    EXPECT_FALSE(std::filesystem::exists(root_.parent_path() / "out"));
}

TEST_F(FileActions, WrittenContentIsLimitedTo1MiB) {
    std::string const big_payload =
        R"({"path":"n.txt","content":")" + base64_encode(std::string(1'048'577, 'x')) + R"("})";
    std::string const max_payload =
        R"({"path":"max.bin","content":")" + base64_encode(std::string(1'048'576, 'y')) + R"("})";
    ActionCase const cases[] = {
        {"file.write", big_payload.c_str(), "FILE_TOO_LARGE: File exceeds 1 MiB"},
        {"file.write", max_payload.c_str(), R"({"backupId":null,"bytes":1048576})"},
    };
    check_cases(*this, workspace_id_, [this](std::string_view a, Json p) { return call(a, std::move(p)); }, cases);
    EXPECT_FALSE(std::filesystem::exists(root_ / "n.txt"));
    EXPECT_EQ(std::filesystem::file_size(root_ / "max.bin"), 1'048'576u);
}

TEST_F(FileActions, WorkspaceErrorsComeFirst) {
    ActionCase const cases[] = {
        {"file.read", R"({"NONE":1,"workspaceId":"00000000-0000-4000-8000-000000000000","path":"a"})",
         "WORKSPACE_NOT_FOUND: No workspace is authorized for this account."},
        {"file.write", R"({"NONE":1,"workspaceId":"00000000-0000-4000-8000-000000000000"})",
         "WORKSPACE_NOT_FOUND: No workspace is authorized for this account."},
    };
    check_cases(*this, workspace_id_, [this](std::string_view a, Json p) { return call(a, std::move(p)); }, cases);
}

TEST_F(FileActions, WriteThenReplaceKeepsABackup) {
    auto created = ws_call("file.write", {{"path", "doc.txt"}, {"content", base64_encode("first")}});
    ASSERT_EQ(text_of(created), R"({"backupId":null,"bytes":5})");
    EXPECT_EQ(read_all(root_ / "doc.txt"), "first");

    auto replaced = ws_call("file.replace",
                            {{"path", "doc.txt"}, {"content", base64_encode("second")}, {"expected", base64_encode("first")}});
    ASSERT_TRUE(replaced.has_value()) << replaced.error();
    std::string const id = (*replaced)["backupId"];
    EXPECT_TRUE(is_uuid(id));
    EXPECT_EQ((*replaced)["bytes"], 6);
    EXPECT_EQ(read_all(root_ / "doc.txt"), "second");

    auto backups = host_->root() / "local-host" / "backups";
    EXPECT_EQ(testing::mode_of(backups), 0700u);
    EXPECT_EQ(read_all(backups / id), "first");
    EXPECT_EQ(read_all(backups / (id + ".json")),
              R"({"owner":"user-1","path":"doc.txt","thread":"thread-1","workspaceId":")" + workspace_id_ + R"("})");

    // The same write with "expectedContent" works as well; a stale expectation does not.
    auto again = ws_call("file.write", {{"path", "doc.txt"},
                                        {"content", base64_encode("third")},
                                        {"expectedContent", base64_encode("first")}});
    EXPECT_EQ(text_of(again), "FILE_VERSION_CONFLICT: Read the current file before replacing it");
    EXPECT_EQ(read_all(root_ / "doc.txt"), "second");
}

TEST_F(FileActions, AReplayedWriteReturnsTheStoredResultWithoutWriting) {
    Json payload{{"workspaceId", workspace_id_}, {"path", "once.txt"}, {"content", base64_encode("1")}};
    EXPECT_EQ(text_of(call_as("w-1", "file.write", payload)), R"({"backupId":null,"bytes":1})");
    std::filesystem::remove(root_ / "once.txt");
    EXPECT_EQ(text_of(call_as("w-1", "file.write", payload)), R"({"backupId":null,"bytes":1})");
    EXPECT_FALSE(std::filesystem::exists(root_ / "once.txt"));
}

class FolderActions : public HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        tree_.write("picked/a.txt", "alpha");
        tree_.write("picked/sub/b.txt", "beta");
        tree_.write("picked/big.bin", std::string(1'048'577, 'z'));
        tree_.write("elsewhere/c.txt", "c");
        tree_.symlink((tree_ / "elsewhere").string(), "picked/link");
        std::filesystem::create_hard_link(tree_ / "picked/a.txt", tree_ / "a-hard.txt");
        auto grant = host_->grants().grant("user-1", tree_ / "picked");
        ASSERT_TRUE(grant.has_value()) << grant.error();
        grant_id_ = grant->id;
        grant_root_ = grant->path.string();
    }
    HostResult<Json> folder(std::string_view action, std::string path, std::string_view thread = "") {
        return call(action, {{"folderId", grant_id_}, {"path", std::move(path)}}, "user-1", thread);
    }
    std::string grant_id_;
    std::string grant_root_;
};

TEST_F(FolderActions, ListAndReadAGrant) {
    std::string const sub = grant_root_ + "/sub";
    std::string const listing =
        R"({"files":[{"is_dir":false,"path":")" + sub + R"(/b.txt","size":4}],"path":")" + sub + R"(","root":")" +
        grant_root_ + R"("})";
    // A relative path and the same path written absolute under the root list the same.
    EXPECT_EQ(text_of(folder("folder.list", "sub")), listing);
    EXPECT_EQ(text_of(folder("folder.list", sub)), listing);
    EXPECT_EQ(text_of(folder("folder.list", grant_root_ + "//sub/")), listing);

    auto whole = folder("folder.list", "");
    ASSERT_TRUE(whole.has_value()) << whole.error();
    EXPECT_EQ((*whole)["path"], grant_root_);
    // big.bin and sub; the hard-linked a.txt and the link are not listed.
    EXPECT_EQ((*whole)["files"].size(), 2u);

    EXPECT_EQ(text_of(folder("folder.read", "sub/b.txt")), R"({"content":"YmV0YQ=="})");
    EXPECT_EQ(text_of(folder("folder.read", sub + "/b.txt")), R"({"content":"YmV0YQ=="})");

    struct Refusal {
        std::string_view action;
        std::string path;
        std::string_view expected;
    };
    Refusal const refusals[] = {
        {"folder.read", "", "INVALID_PATH: A file path is required."},
        {"folder.list", (tree_ / "elsewhere").string(), "PATH_DENIED: Outside the selected folder"},
        {"folder.list", grant_root_ + "-other", "PATH_DENIED: Outside the selected folder"},
        {"folder.list", "/", "PATH_DENIED: Outside the selected folder"},
        {"folder.list", "..", "PATH_DENIED: Expected a workspace-relative path"},
        {"folder.list", grant_root_ + "/../elsewhere", "PATH_DENIED: Expected a workspace-relative path"},
        {"folder.list", "link", "PATH_DENIED: Symbolic links are not allowed"},
        {"folder.read", "link/c.txt", "PATH_DENIED: Symbolic links are not allowed"},
        {"folder.read", "missing", "PATH_MISSING: Path does not exist"},
        {"folder.read", "a.txt", "FILE_ACCESS_DENIED: Only regular, non-hardlinked files can be previewed."},
        {"folder.read", "sub", "FILE_ACCESS_DENIED: Only regular, non-hardlinked files can be previewed."},
        {"folder.read", "big.bin", "FILE_TOO_LARGE: Draft previews are limited to 1 MiB."},
    };
    for (Refusal const& r : refusals) {
        SCOPED_TRACE(r.path);
        EXPECT_EQ(text_of(folder(r.action, r.path)), r.expected);
    }
}

TEST_F(FolderActions, FieldChecks) {
    EXPECT_EQ(text_of(folder("folder.list", "", "thread-1")),
              "INVALID_CALL: Draft folder reads cannot use a conversation.");
    EXPECT_EQ(text_of(call("folder.list", {{"path", ""}}, "user-1", "")), "INVALID_CALL: Missing folderId");
    EXPECT_EQ(text_of(call("folder.read", {{"folderId", grant_id_}}, "user-1", "")), "INVALID_CALL: Missing path");
    EXPECT_EQ(text_of(call("folder.list", {{"folderId", grant_id_}, {"path", ""}}, "user-2", "")),
              "DIRECTORY_GRANT_DENIED: The directory grant is unavailable.");
}

TEST_F(FolderActions, AReplayedFolderReadGetsTheMarker) {
    Json payload{{"folderId", grant_id_}, {"path", "sub/b.txt"}};
    EXPECT_EQ(text_of(call_as("r-1", "folder.read", payload, "user-1", "")), R"({"content":"YmV0YQ=="})");
    EXPECT_EQ(text_of(call_as("r-1", "folder.read", payload, "user-1", "")), R"({"expired":true})");
}

}  // namespace
}  // namespace corbelwick::local_host
