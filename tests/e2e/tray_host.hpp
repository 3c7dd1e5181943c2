#pragma once
// The desktop panel's part of the tray, played on the session bus: the StatusNotifier
// watcher (with a host registered) that indicators register their items with, and the
// panel's use of an item's menu (com.canonical.dbusmenu): read its layout, click an entry.
//
// Only one process on a bus can be the watcher; a second TrayHost waits in the bus's
// queue for the name until the first one ends. Items of every program on the bus
// register here, so a test picks its program's item by process id.
//
// Every method may be called from the test thread; the bus is served on a thread of the
// host's own.

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corbelwick::test {

struct TrayItem {
    std::string bus_name;     // the registering connection's unique name
    std::string object_path;  // the StatusNotifierItem object
};

struct TrayMenuEntry {
    int id = 0;
    std::string label;
};

class TrayHost {
public:
    TrayHost();
    ~TrayHost();
    TrayHost(TrayHost const&) = delete;
    TrayHost& operator=(TrayHost const&) = delete;

    // Whether this host holds the watcher's name, once it does (false after the wait).
    bool serving();
    // The item that process `pid` registered, once it did (nullopt after the wait).
    std::optional<TrayItem> item_of(pid_t pid);
    // The items registered so far with the process each belongs to, and whether the
    // host still holds the watcher's name: what a test prints when an item is missing.
    std::string registrations();
    // The top-level entries of the item's menu as a panel shows them; nullopt when the
    // item or its menu cannot be read.
    std::optional<std::vector<TrayMenuEntry>> menu(TrayItem const& item);
    // Sends the "clicked" event for entry `id`, as a panel does when the user chooses it.
    bool click(TrayItem const& item, int id);
    // Whether process `pid` asked whether a host is registered (and was answered), once
    // it did (false after the wait).
    bool answered_hosts_question_of(pid_t pid);
    // From now on the watcher answers nothing (as a hung panel): calls reach it and wait.
    // It keeps the name until it ends.
    void stall();

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace corbelwick::test
