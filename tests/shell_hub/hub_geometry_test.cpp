#include "shell/windows/hub/hub_geometry.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

namespace corbelwick::hub_window {
namespace {

void write_text(std::filesystem::path const& file, std::string const& text) {
    std::ofstream(file, std::ios::binary) << text;
}

TEST(HubGeometry, WrittenCompactlyAndReadBack) {
    test_support::TempDir dir{"cw-hub-geometry"};
    auto file = dir.path() / "hub-window.json";
    ASSERT_TRUE(write_geometry(file, {10.5, -20, 400, 500}));
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, R"({"x":10.5,"y":-20.0,"width":400.0,"height":500.0})");
    EXPECT_EQ(read_geometry(file), (Geometry{10.5, -20, 400, 500}));
    // The directory is not created.
    EXPECT_FALSE(write_geometry(dir.path() / "missing" / "hub-window.json", {}));
}

TEST(HubGeometry, ReadTable) {
    struct Case {
        char const* name;
        std::string text;
        std::optional<Geometry> geometry;
    } const cases[] = {
        {"object", R"({"x":1,"y":2,"width":3,"height":4})", Geometry{1, 2, 3, 4}},
        {"object with other keys and white space", " {\"height\":4,\"w\":0,\"width\":3,\"y\":2,\"x\":1}\n",
         Geometry{1, 2, 3, 4}},
        {"array of four numbers", "[1, 2.5, 3, 4] ", Geometry{1, 2.5, 3, 4}},
        {"array of three", "[1,2,3]", std::nullopt},
        {"array of five", "[1,2,3,4,5]", std::nullopt},
        {"a key missing", R"({"x":1,"y":2,"width":3})", std::nullopt},
        {"a key twice", R"({"x":1,"x":1,"y":2,"width":3,"height":4})", std::nullopt},
        {"a string", R"({"x":"1","y":2,"width":3,"height":4})", std::nullopt},
        {"null", R"({"x":null,"y":2,"width":3,"height":4})", std::nullopt},
        {"text after the value", R"({"x":1,"y":2,"width":3,"height":4}x)", std::nullopt},
        {"malformed", "{", std::nullopt},
        {"empty", "", std::nullopt},
        {"huge", "[1,2,3,4]" + std::string(70 * 1024, ' '), std::nullopt},
    };
    test_support::TempDir dir{"cw-hub-geometry"};
    auto file = dir.path() / "hub-window.json";
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        write_text(file, c.text);
        EXPECT_EQ(read_geometry(file), c.geometry);
    }
}

TEST(HubGeometry, MissingOrNotARegularFileGivesNone) {
    test_support::TempDir dir{"cw-hub-geometry"};
    EXPECT_FALSE(read_geometry(dir.path() / "absent.json"));
    std::filesystem::create_directory(dir.path() / "a-directory");
    EXPECT_FALSE(read_geometry(dir.path() / "a-directory"));
    auto fifo = dir.path() / "a-fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(read_geometry(fifo));  // would hang if it were read
}

}  // namespace
}  // namespace corbelwick::hub_window
