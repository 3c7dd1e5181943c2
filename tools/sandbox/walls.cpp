#include "walls.hpp"

namespace corbelwick::sandbox {
namespace {

// The rules as data: the first wall, the Landlock ABI from which Landlock holds the rule
// too (0: never), and the last resort where the system offers neither.
struct RuleWalls {
    Rule rule;
    Wall first;
    int landlock_from;
    Wall last_resort;
};

constexpr RuleWalls kWalls[] = {
    {Rule::files, Wall::filesystem_view, 1, Wall::refused},
    {Rule::network, Wall::network_namespace, 4, Wall::no_network},
    // Landlock keeps a confined process from tracing (and reading the /proc entries of)
    // anything outside its domain from the first ABI on.
    {Rule::other_processes, Wall::process_namespace, 1, Wall::nothing},
    {Rule::signals, Wall::process_namespace, 6, Wall::nothing},
    // seccomp refuses every Unix socket, which holds the rule on every system.
    {Rule::abstract_sockets, Wall::seccomp, 6, Wall::seccomp},
};

RuleWalls const& walls_of(Rule rule) {
    for (auto const& walls : kWalls)
        if (walls.rule == rule) return walls;
    return kWalls[0];  // not reached: every rule has its row
}

bool offers(System const& system, Wall wall) {
    switch (wall) {
        case Wall::filesystem_view:
            return system.filesystem_view;
        case Wall::network_namespace:
            return system.network_namespace;
        case Wall::process_namespace:
            return system.process_namespace;
        case Wall::seccomp:
            return true;
        default:
            return false;
    }
}

}  // namespace

bool landlock_holds(Rule rule, int landlock_abi) {
    int from = walls_of(rule).landlock_from;
    return from > 0 && landlock_abi >= from;
}

Wall first_wall(Rule rule, System const& system) {
    auto const& walls = walls_of(rule);
    if (offers(system, walls.first)) return walls.first;
    if (landlock_holds(rule, system.landlock_abi)) return Wall::landlock;
    return walls.last_resort;
}

std::string rule_name(Rule rule) {
    switch (rule) {
        case Rule::files:
            return "files";
        case Rule::network:
            return "network";
        case Rule::other_processes:
            return "other processes";
        case Rule::signals:
            return "signals";
        case Rule::abstract_sockets:
            return "abstract sockets";
    }
    return "?";
}

std::string wall_name(Wall wall) {
    switch (wall) {
        case Wall::filesystem_view:
            return "view";
        case Wall::network_namespace:
            return "net ns";
        case Wall::process_namespace:
            return "PID ns";
        case Wall::seccomp:
            return "seccomp";
        case Wall::landlock:
            return "Landlock";
        case Wall::no_network:
            return "no network";
        case Wall::nothing:
            return "nothing";
        case Wall::refused:
            return "refused";
    }
    return "?";
}

}  // namespace corbelwick::sandbox
