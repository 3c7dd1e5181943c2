#include "shell/windows/hub/preview_file.hpp"

#include <gtest/gtest.h>

namespace corbelwick::preview_window {
namespace {

PreviewFile valid_file() { return {"f1", "acct", "reports/q1.pdf", "", "application/pdf", "aGk="}; }

std::string outcome(PreviewFile const& file) {
    auto checked = validate(file);
    return checked ? "ok" : checked.error().message;
}

TEST(PreviewFile, LimitsTable) {
    struct Case {
        char const* name;
        void (*change)(PreviewFile&);
        char const* result;
    } const cases[] = {
        {"valid", [](PreviewFile&) {}, "ok"},
        {"id of 128 bytes", [](PreviewFile& f) { f.id.assign(128, 'i'); }, "ok"},
        {"id of 129 bytes", [](PreviewFile& f) { f.id.assign(129, 'i'); }, "PREVIEW_INVALID_FILE"},
        {"empty id", [](PreviewFile& f) { f.id.clear(); }, "PREVIEW_INVALID_FILE"},
        {"account of 256 bytes", [](PreviewFile& f) { f.account_id.assign(256, 'a'); }, "ok"},
        {"account of 257 bytes", [](PreviewFile& f) { f.account_id.assign(257, 'a'); }, "PREVIEW_INVALID_FILE"},
        {"empty account", [](PreviewFile& f) { f.account_id.clear(); }, "PREVIEW_INVALID_FILE"},
        {"name of 4096 bytes", [](PreviewFile& f) { f.name.assign(4096, 'n'); }, "ok"},
        {"name of 4097 bytes", [](PreviewFile& f) { f.name.assign(4097, 'n'); }, "PREVIEW_INVALID_FILE"},
        {"empty name", [](PreviewFile& f) { f.name.clear(); }, "PREVIEW_INVALID_FILE"},
        {"name with a line break", [](PreviewFile& f) { f.name = "a\nb.txt"; }, "PREVIEW_INVALID_FILE"},
        {"name with DEL", [](PreviewFile& f) { f.name = "a\x7f.txt"; }, "PREVIEW_INVALID_FILE"},
        {"name with dot segments", [](PreviewFile& f) { f.name = "../../etc/passwd"; }, "ok"},
        {"description of 8192 bytes", [](PreviewFile& f) { f.description.assign(8192, 'd'); }, "ok"},
        {"description of 8193 bytes", [](PreviewFile& f) { f.description.assign(8193, 'd'); }, "PREVIEW_INVALID_FILE"},
        {"media type of 256 bytes", [](PreviewFile& f) { f.mime_type.assign(256, 'm'); }, "ok"},
        {"media type of 257 bytes", [](PreviewFile& f) { f.mime_type.assign(257, 'm'); }, "PREVIEW_INVALID_FILE"},
        {"empty description, media type and content",
         [](PreviewFile& f) { f.description.clear(), f.mime_type.clear(), f.base64.clear(); }, "ok"},
        // A length fault is reported before a content fault.
        {"long id and bad content", [](PreviewFile& f) { f.id.assign(129, 'i'), f.base64 = "!"; }, "PREVIEW_INVALID_FILE"},
        {"canonical three bytes", [](PreviewFile& f) { f.base64 = "YWJj"; }, "ok"},
        {"no padding", [](PreviewFile& f) { f.base64 = "aGk"; }, "PREVIEW_INVALID_DATA"},
        {"space inside", [](PreviewFile& f) { f.base64 = "aG k="; }, "PREVIEW_INVALID_DATA"},
        {"line break inside", [](PreviewFile& f) { f.base64 = "YW\nJj"; }, "PREVIEW_INVALID_DATA"},
        {"URL-safe symbol", [](PreviewFile& f) { f.base64 = "-_-_"; }, "PREVIEW_INVALID_DATA"},
        {"length not a multiple of 4", [](PreviewFile& f) { f.base64 = "YWJjZ"; }, "PREVIEW_INVALID_DATA"},
        {"non-zero unused bits", [](PreviewFile& f) { f.base64 = "aGl="; }, "PREVIEW_INVALID_DATA"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto file = valid_file();
        c.change(file);
        EXPECT_EQ(outcome(file), c.result);
    }
}

TEST(PreviewFile, ContentSizeLimits) {
    auto file = valid_file();
    // 11,184,811 groups of four symbols decode to 33,554,433 bytes: one byte too many.
    file.base64.assign(kMaxBase64Length, 'A');
    EXPECT_EQ(outcome(file), "PREVIEW_FILE_TOO_LARGE");
    // Exactly 32 MiB: the last group carries two bytes.
    file.base64.replace(file.base64.size() - 1, 1, "=");
    EXPECT_EQ(outcome(file), "ok");
    // One symbol more is refused by its length, before any decoding.
    file.base64.assign(kMaxBase64Length + 1, 'A');
    EXPECT_EQ(outcome(file), "PREVIEW_INVALID_FILE");
}

TEST(PreviewFile, WindowTitleTable) {
    struct Case {
        char const* name;
        char const* title;
    } const cases[] = {
        {"reports/2024/q1.pdf", "q1.pdf \u00B7 CorbelWick"},
        {"C:\\tmp\\a.txt", "a.txt \u00B7 CorbelWick"},
        {"plain.txt", "plain.txt \u00B7 CorbelWick"},
        {"folder/", " \u00B7 CorbelWick"},
        {"a\\b/c", "c \u00B7 CorbelWick"},
        {"../../etc/passwd", "passwd \u00B7 CorbelWick"},
    };
    for (auto const& c : cases) EXPECT_EQ(window_title(c.name), c.title) << c.name;
}

TEST(PreviewFile, WrittenInFieldOrder) {
    EXPECT_EQ(to_json(valid_file()).dump(),
              R"({"id":"f1","accountId":"acct","name":"reports/q1.pdf","description":"","mimeType":"application/pdf","base64":"aGk="})");
    EXPECT_EQ(preview_file_from_json(to_json(valid_file())), valid_file());
}

}  // namespace
}  // namespace corbelwick::preview_window
