#pragma once
// A StatusNotifier watcher on the session bus whose host state the test sets by hand,
// with the host signals, and whose IsStatusNotifierHostRegistered answers the test may
// hold back (a loaded watcher, or one that never answers).
//
// It is served on the calling thread's main context, on a connection of its own: the
// test runs it by iterating that context, as it runs the tray it checks. Only one
// watcher holds the name on a bus; tests using it take the bus's watcher lock.

#include <gio/gio.h>

#include <vector>

namespace corbelwick::platform::gtk::test {

class ScriptedWatcher {
public:
    enum class Answers { at_once, held };

    ScriptedWatcher(Answers answers, bool host_registered);
    ~ScriptedWatcher();
    ScriptedWatcher(ScriptedWatcher const&) = delete;
    ScriptedWatcher& operator=(ScriptedWatcher const&) = delete;

    // Whether it holds the watcher's name, once it does (false after the wait).
    bool serving();
    // A host registers: the property turns true, with StatusNotifierHostRegistered.
    void register_host();
    // A host leaves, with StatusNotifierHostUnregistered; the property stays true only
    // when another host remains.
    void unregister_host(bool another_remains);
    // The property reads received so far from this process's session connection (the
    // tray's): programs elsewhere on the bus read it too.
    int reads() const { return reads_; }

private:
    static void on_method_call(GDBusConnection*, gchar const* sender, gchar const*, gchar const* interface,
                               gchar const* method, GVariant*, GDBusMethodInvocation* invocation, gpointer data);
    static void on_name_acquired(GDBusConnection*, gchar const*, gpointer data);

    Answers const answers_;
    bool host_registered_;
    GDBusConnection* connection_ = nullptr;
    GDBusNodeInfo* node_ = nullptr;
    guint registration_ = 0;
    guint owner_ = 0;
    GDBusConnection* reader_ = nullptr;  // this process's session connection
    bool serving_ = false;
    int reads_ = 0;
    std::vector<GDBusMethodInvocation*> held_;
};

// Runs whatever is due on the calling thread's main context.
void run_pending();

}  // namespace corbelwick::platform::gtk::test
