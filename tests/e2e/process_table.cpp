#include "process_table.hpp"

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

namespace corbelwick::test {
namespace {

struct ProcessEntry {
    std::string command_line;  // arguments joined by blanks
    std::string first_argument;
    char state = '?';
    pid_t group = -1;
};

// The whole file, or "" when it cannot be read (the process ended meanwhile).
std::string read_text(std::filesystem::path const& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::optional<ProcessEntry> read_entry(std::filesystem::path const& directory) {
    auto name = directory.filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    std::string stat = read_text(directory / "stat");
    // "pid (name) state ppid pgrp ...": the name may hold blanks and parentheses.
    auto close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(stat.substr(close + 1));
    ProcessEntry entry;
    pid_t parent = 0;
    if (!(rest >> entry.state >> parent >> entry.group)) return std::nullopt;
    std::string raw = read_text(directory / "cmdline");
    entry.first_argument = raw.substr(0, raw.find('\0'));
    for (auto& c : raw)
        if (c == '\0') c = ' ';
    entry.command_line = raw;
    return entry;
}

int count_living(std::function<bool(ProcessEntry const&)> const& wanted) {
    int count = 0;
    std::error_code ignored;
    for (auto const& directory : std::filesystem::directory_iterator("/proc", ignored)) {
        auto entry = read_entry(directory.path());  // a process may end while it is read
        if (entry && entry->state != 'Z' && entry->state != 'X' && wanted(*entry)) ++count;
    }
    return count;
}

// The kernel's flags of a task: the ninth field of its stat.
std::optional<unsigned long> task_flags(std::filesystem::path const& task) {
    std::string stat = read_text(task / "stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(stat.substr(close + 1));
    std::string skipped;
    for (int field = 3; field < 9; ++field)
        if (!(rest >> skipped)) return std::nullopt;
    unsigned long flags = 0;
    if (!(rest >> flags)) return std::nullopt;
    return flags;
}

}  // namespace

bool every_thread_ending(pid_t pid) {
    constexpr unsigned long kExiting = 0x4;  // PF_EXITING
    std::error_code ignored;
    auto tasks = std::filesystem::path("/proc") / std::to_string(pid) / "task";
    for (auto const& task : std::filesystem::directory_iterator(tasks, ignored)) {
        auto flags = task_flags(task.path());  // a task may end while it is read
        if (flags && (*flags & kExiting) == 0) return false;
    }
    return true;
}

std::optional<pid_t> command_group(std::string const& marker) {
    std::optional<pid_t> group;
    count_living([&](ProcessEntry const& entry) {
        if (entry.first_argument == "/bin/sh" && entry.command_line.find(marker) != std::string::npos)
            group = entry.group;
        return false;
    });
    return group;
}

int living_in_group(pid_t group) {
    return count_living([&](ProcessEntry const& entry) { return entry.group == group; });
}

int living_with(std::string const& marker) {
    return count_living(
        [&](ProcessEntry const& entry) { return entry.command_line.find(marker) != std::string::npos; });
}

}  // namespace corbelwick::test
