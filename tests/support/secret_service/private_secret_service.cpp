#include "support/secret_service/private_secret_service.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#define GCR_API_SUBJECT_TO_CHANGE 1  // the mock prompter is a test helper of gcr 3
#include <gcr/gcr-base.h>
#include <gio/gio.h>

#include "support/read_file.hpp"
#include "support/wait.hpp"

extern char** environ;

// libsecret leaks 8 bytes of each prompt it shows (in GLib's set-up of the prompt's proxy,
// under _secret_prompt_instance), which is not ours to free. GLib has no frame pointers,
// so the sanitizer's stack of that allocation ends in g_malloc0 and cannot name the
// caller: GLib's zeroed allocations are left out of the leak report in the programs that
// use this helper (the key store's own tests without prompts keep the full report).
extern "C" char const* __lsan_default_suppressions() { return "leak:g_malloc0\n"; }

namespace corbelwick::test_support {
namespace {

constexpr char const* kSecretsName = "org.freedesktop.secrets";

// Starts a program with these variables changed, its standard streams on the given
// descriptors (-1: /dev/null; the daemons' warnings about limits they may not raise would
// only clutter the test output). It dies with the test (PR_SET_PDEATHSIG), so a test
// that crashes leaves no daemon behind.
pid_t spawn(std::vector<std::string> const& argv, std::map<std::string, std::string> const& changes, int in, int out,
            int err = -1) {
    std::vector<std::string> variables;
    for (char** entry = environ; *entry; ++entry) {
        std::string variable(*entry);
        if (!changes.contains(variable.substr(0, variable.find('=')))) variables.push_back(variable);
    }
    for (auto const& [name, value] : changes) variables.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    std::vector<char*> args;
    for (auto const& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    int const null = ::open("/dev/null", O_RDWR | O_CLOEXEC);

    pid_t const pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::dup2(in >= 0 ? in : null, STDIN_FILENO);
        ::dup2(out >= 0 ? out : null, STDOUT_FILENO);
        ::dup2(err >= 0 ? err : null, STDERR_FILENO);
        ::close_range(3, ~0U, 0);  // none of the test's sockets in a daemon
        ::execve(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    ::close(null);
    return pid;
}

void end(pid_t& pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
}

struct Unref {
    void operator()(gpointer object) const { g_object_unref(object); }
    void operator()(GVariant* value) const { g_variant_unref(value); }
};

std::unique_ptr<GDBusConnection, Unref> session_bus() {
    return std::unique_ptr<GDBusConnection, Unref>(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
}

std::unique_ptr<GVariant, Unref> call(char const* destination, char const* path, char const* interface,
                                      char const* method, GVariant* parameters) {
    auto bus = session_bus();
    if (!bus) return nullptr;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus.get(), destination, path, interface, method, parameters, nullptr,
                                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, 10000, nullptr, &error);
    if (error) {
        ADD_FAILURE() << method << ": " << error->message;
        g_error_free(error);
    }
    return std::unique_ptr<GVariant, Unref>(reply);
}

std::string default_collection() {
    auto reply = call(kSecretsName, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "ReadAlias",
                      g_variant_new("(s)", "default"));
    if (!reply) return {};
    char const* path = nullptr;
    g_variant_get(reply.get(), "(&o)", &path);
    return path && std::strcmp(path, "/") != 0 ? path : "";
}

class PrivateSessionBus final : public ::testing::Environment {
public:
    void SetUp() override {
        dir_ = std::make_unique<TempDir>("cw-bus");
        // No <servicedir>: nothing is started on demand, the Secret Service included.
        dir_->write("bus.conf", R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=)" + dir_->path().string() + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)");
        int fds[2];
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        pid_ = spawn({"/usr/bin/dbus-daemon", "--config-file=" + (dir_->path() / "bus.conf").string(), "--nofork",
                      "--print-address=1"},
                     {}, -1, fds[1]);
        ::close(fds[1]);
        std::string address;
        char c = 0;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') address += c;
        ::close(fds[0]);
        ASSERT_FALSE(address.empty()) << "the private dbus-daemon did not start";
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    }
    void TearDown() override {
        // GLib ends a process whose session bus goes away; this one goes on a little.
        if (auto bus = session_bus()) g_dbus_connection_set_exit_on_close(bus.get(), FALSE);
        end(pid_);
        dir_.reset();
    }

private:
    std::unique_ptr<TempDir> dir_;
    pid_t pid_ = -1;
};

}  // namespace

::testing::Environment* private_session_bus_environment() { return new PrivateSessionBus; }

bool bus_name_has_owner(char const* name) {
    auto bus = session_bus();
    if (!bus) return false;
    GVariant* reply = g_dbus_connection_call_sync(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
    if (!reply) return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
}

Prompter::Prompter() {
    char const* name = gcr_mock_prompter_start();
    if (name) bus_name_ = name;
}

Prompter::~Prompter() { gcr_mock_prompter_stop(); }

void Prompter::answer_with(std::string const& password) {
    gcr_mock_prompter_expect_password_ok(password.c_str(), nullptr);
}

void Prompter::dismiss() { gcr_mock_prompter_expect_password_cancel(); }

bool Prompter::expecting() const { return gcr_mock_prompter_is_expecting(); }

bool Prompter::prompting() const { return gcr_mock_prompter_is_prompting(); }

KeyringDaemon::KeyringDaemon(std::string prompter_name) : prompter_name_(std::move(prompter_name)) {}

KeyringDaemon::~KeyringDaemon() { stop(); }

bool KeyringDaemon::start(Login login) {
    if (pid_ > 0) return true;
    home_.mkdir("home");
    home_.mkdir("data");
    home_.mkdir("config");
    home_.mkdir("runtime");
    ::chmod((home_ / "runtime").c_str(), 0700);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    int const log = ::open(log_path().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    std::vector<std::string> argv = {"/usr/bin/gnome-keyring-daemon", "--foreground", "--components=secrets"};
    if (login == Login::keyring) argv.push_back("--unlock");
    pid_ = spawn(argv,
                 {{"HOME", (home_ / "home").string()},
                  {"XDG_DATA_HOME", (home_ / "data").string()},
                  {"XDG_CONFIG_HOME", (home_ / "config").string()},
                  {"XDG_RUNTIME_DIR", (home_ / "runtime").string()},
                  {"GNOME_KEYRING_TEST_PROMPTER", prompter_name_}},
                 fds[0], -1, log);
    ::close(fds[0]);
    if (log >= 0) ::close(log);
    // The login keyring's password on standard input: created with it the first time,
    // unlocked with it afterwards.
    std::string password = std::string(kPassword);
    bool const written = ::write(fds[1], password.data(), password.size()) == static_cast<ssize_t>(password.size());
    ::close(fds[1]);
    return written && wait_until([] { return bus_name_has_owner(kSecretsName); });
}

std::string KeyringDaemon::log() const { return read_file(log_path()); }

void KeyringDaemon::stop() {
    if (pid_ <= 0) return;
    end(pid_);
    wait_until([] { return !bus_name_has_owner(kSecretsName); });
}

bool KeyringDaemon::lock_default_collection() {
    // The login keyring appears as the default collection once the daemon has read it.
    std::string path;
    if (!wait_until([&] { return !(path = default_collection()).empty(); })) return false;
    GVariantBuilder paths;
    g_variant_builder_init(&paths, G_VARIANT_TYPE("ao"));
    g_variant_builder_add(&paths, "o", path.c_str());
    auto reply = call(kSecretsName, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Lock",
                      g_variant_new("(ao)", &paths));
    return reply && default_collection_locked();
}

bool KeyringDaemon::default_collection_locked() {
    std::string path = default_collection();
    if (path.empty()) return false;
    auto reply = call(kSecretsName, path.c_str(), "org.freedesktop.DBus.Properties", "Get",
                      g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"));
    if (!reply) return false;
    GVariant* value = nullptr;
    g_variant_get(reply.get(), "(v)", &value);
    bool const locked = g_variant_get_boolean(value);
    g_variant_unref(value);
    return locked;
}

}  // namespace corbelwick::test_support
