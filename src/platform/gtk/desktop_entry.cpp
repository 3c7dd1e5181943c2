#include "platform/gtk/desktop_entry.hpp"

#include "common/durable_file.hpp"
#include "platform/directories/app_directories.hpp"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace corbelwick::platform::gtk {

namespace {

std::optional<std::string> read_file(std::filesystem::path const& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Leaves a file that already holds `bytes` alone (no rewrite, no change of inode).
Result<void> write_when_changed(std::filesystem::path const& path, std::string_view bytes) {
    if (read_file(path) == bytes) return {};
    TRY(create_directories(path.parent_path(), 0755));
    ReplaceOptions options;
    options.mode = 0644;
    return replace_file_atomically(path, bytes, options);
}

}  // namespace

Result<std::string> desktop_exec_argument(std::string_view argument) {
    std::string out = "\"";
    for (char c : argument) {
        if (c == '\n' || c == '\r' || c == '\0') return Error("a desktop file cannot hold this path");
        // Inside quotes these four are escaped with a backslash; the file's string rule
        // then doubles every backslash once more. "%" starts a field code unless doubled.
        if (c == '"' || c == '`' || c == '$') out += "\\\\";
        if (c == '\\') {
            out += "\\\\\\\\";
            continue;
        }
        if (c == '%') {
            out += "%%";
            continue;
        }
        out += c;
    }
    out += '"';
    return out;
}

Result<std::string> desktop_entry_text(DesktopEntrySpec const& spec) {
    auto exec = TRY(desktop_exec_argument(spec.executable));
    std::string text;
    text += "[Desktop Entry]\n";
    text += "Type=Application\n";
    text += "Name=" + spec.name + "\n";
    text += "Exec=" + exec + " %u\n";
    text += "Terminal=false\n";
    if (spec.launcher) {
        // A string value: only the backslash needs escaping (line breaks were refused above).
        std::string try_exec;
        for (char c : spec.executable) try_exec += c == '\\' ? std::string("\\\\") : std::string(1, c);
        text += "TryExec=" + try_exec + "\n";
        text += "Icon=" + spec.identifier + "\n";
        text += "Categories=Network;\n";
        text += "StartupWMClass=" + spec.identifier + "\n";
    } else {
        // The entry exists to receive links; the program's own launcher is the package's.
        text += "NoDisplay=true\n";
    }
    text += "MimeType=x-scheme-handler/" + spec.scheme + ";\n";
    return text;
}

Result<ProgramPath> program_path(Environment const& environment) {
    if (auto image = environment("APPIMAGE"); image && !image->empty() && image->front() == '/') {
        struct stat status {};
        if (::stat(image->c_str(), &status) == 0 && S_ISREG(status.st_mode)) return ProgramPath{*image, true};
    }
    std::error_code error;
    auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return Error(error.message());
    return ProgramPath{self.string(), false};
}

Result<std::filesystem::path> register_scheme_handler(DesktopEntrySpec const& spec, Environment const& environment) {
    auto text = TRY(desktop_entry_text(spec));
    auto file_name = spec.identifier + ".desktop";
    auto path = TRY(app_data_dir(environment, "applications")) / file_name;
    TRY(write_when_changed(path, text));

    // Looked up by its id only after it is written: GIO indexes the application folders
    // on first use and would not see a file that appeared after that until later.
    GDesktopAppInfo* info = g_desktop_app_info_new(file_name.c_str());
    if (!info) return Error("the desktop entry " + path.string() + " is not found by the desktop");
    auto type = "x-scheme-handler/" + spec.scheme;
    GAppInfo* current = g_app_info_get_default_for_type(type.c_str(), FALSE);
    bool ours = current && g_app_info_get_id(current) && file_name == g_app_info_get_id(current);
    if (current) g_object_unref(current);
    if (ours) {
        g_object_unref(info);
        return path;
    }
    GError* error = nullptr;
    bool set = g_app_info_set_as_default_for_type(G_APP_INFO(info), type.c_str(), &error);
    g_object_unref(info);
    if (!set) {
        std::string message = error ? error->message : "cannot make the program the default handler";
        g_clear_error(&error);
        return Error(message);
    }
    return path;
}

Result<int> install_icons(std::filesystem::path const& bundled_hicolor, std::string_view bundled_name,
                          std::string_view identifier, Environment const& environment) {
    auto theme = TRY(app_data_dir(environment, "icons/hicolor"));
    int installed = 0;
    std::error_code error;
    for (auto const& size : std::filesystem::directory_iterator(bundled_hicolor, error)) {
        auto source = size.path() / "apps" / (std::string(bundled_name) + ".png");
        auto bytes = read_file(source);
        if (!bytes) continue;
        TRY(write_when_changed(theme / size.path().filename() / "apps" / (std::string(identifier) + ".png"), *bytes));
        ++installed;
    }
    if (error) return Error(bundled_hicolor.string() + ": " + error.message());
    return installed;
}

}  // namespace corbelwick::platform::gtk
