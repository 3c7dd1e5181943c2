#pragma once
// A Secret Service that belongs to one test process, so a test can lock its keyring,
// dismiss its prompts or take it away without disturbing tests that run beside it.
//
// - PrivateSessionBus: a dbus-daemon of its own that starts nothing on demand (so "no
//   Secret Service" really is none), made this process's session bus. Register
//   `private_session_bus_environment()` once per test program, before any test touches
//   the session bus: GLib keeps the first session bus a process connects to.
// - KeyringDaemon: a gnome-keyring-daemon on that bus with its own home and data
//   directories, whose login keyring has a known password, and whose prompts go to
//   the mock prompter.
// - Prompter: gcr's mock prompter on that bus; each prompt takes the next queued answer.

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace corbelwick::test_support {

// A global test environment that starts the private bus before the first test and
// stops it after the last one.
::testing::Environment* private_session_bus_environment();

class Prompter {
public:
    // Starts the mock prompter on the session bus; its bus name is what gnome-keyring is
    // told to prompt with.
    Prompter();
    ~Prompter();
    Prompter(Prompter const&) = delete;
    Prompter& operator=(Prompter const&) = delete;

    std::string const& bus_name() const { return bus_name_; }
    // The next password prompt is answered with this password.
    void answer_with(std::string const& password);
    // The next password prompt is dismissed.
    void dismiss();
    // Whether answers are still queued (a prompt that was expected never came).
    bool expecting() const;
    // Whether a prompt is being shown now.
    bool prompting() const;

private:
    std::string bus_name_;
};

class KeyringDaemon {
public:
    static constexpr char const* kPassword = "test-keyring-password";

    // Prompts go to `prompter_name`.
    explicit KeyringDaemon(std::string prompter_name);
    ~KeyringDaemon();
    KeyringDaemon(KeyringDaemon const&) = delete;
    KeyringDaemon& operator=(KeyringDaemon const&) = delete;

    enum class Login { keyring, none };
    // Starts the daemon and waits until it serves the bus. Whether it does. With a login
    // keyring: unlocked with kPassword (created the first time); without: the daemon has
    // no default collection, as on a desktop that never made one.
    bool start(Login login = Login::keyring);
    // Ends the daemon and waits until its bus name is gone.
    void stop();
    // Locks the default collection (gnome-keyring locks without a prompt). Whether it did.
    bool lock_default_collection();
    // The collection's "Locked" property as the service reports it now.
    bool default_collection_locked();
    // What the daemon has written to its standard error since it was first started:
    // its warnings, such as why it dismissed a prompt the prompter answered.
    std::string log() const;

private:
    std::filesystem::path log_path() const { return home_ / "daemon.log"; }

    std::string prompter_name_;
    TempDir home_{"cw-keyring"};
    pid_t pid_ = -1;
};

// Whether a name has an owner on the session bus.
bool bus_name_has_owner(char const* name);

}  // namespace corbelwick::test_support
