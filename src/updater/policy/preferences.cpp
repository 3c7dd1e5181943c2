#include "updater/policy/preferences.hpp"

#include "common/durable_file.hpp"
#include "common/json.hpp"
#include "common/unique_fd.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <limits>

namespace corbelwick::updater::preferences {

namespace {

constexpr std::string_view kWriteFailed = "UPDATE_PREFERENCES_WRITE_FAILED";
constexpr std::string_view kReadFailed = "UPDATE_PREFERENCES_READ_FAILED";
constexpr std::string_view kInvalid = "UPDATE_PREFERENCES_INVALID";
constexpr std::string_view kSchemaUnsupported = "UPDATE_PREFERENCES_SCHEMA_UNSUPPORTED";
constexpr std::string_view kNotApplied = "UPDATE_NOT_APPLIED";

// Member order of the record, which is also the order of the array form.
constexpr std::array<std::string_view, 7> kMembers = {
    "schemaVersion", "channel", "autoCheck", "autoDownload", "snoozedCandidate", "snoozedUntil", "expectedVersion"};

bool is_optional_member(std::string_view name) { return name == "snoozedCandidate" || name == "expectedVersion"; }

Error invalid_type(std::string_view member, std::string_view expected) {
    return Error("invalid type for `" + std::string(member) + "`, expected " + std::string(expected));
}

// Applies one member's value to the record, checking its type.
Result<void> read_member(Preferences& prefs, std::string_view name, nlohmann::json const& value) {
    if (name == "schemaVersion") {
        auto n = json_to_u64(value);
        if (!n || *n > std::numeric_limits<std::uint32_t>::max()) return invalid_type(name, "u32");
        prefs.schema_version = static_cast<std::uint32_t>(*n);
    } else if (name == "channel") {
        auto channel = policy::channel_from_json(value);
        if (!channel) return Error("`channel`: " + channel.error().message);
        prefs.channel = *channel;
    } else if (name == "autoCheck" || name == "autoDownload") {
        if (!value.is_boolean()) return invalid_type(name, "a boolean");
        (name == "autoCheck" ? prefs.auto_check : prefs.auto_download) = value.get<bool>();
    } else if (name == "snoozedUntil") {
        auto n = json_to_u64(value);
        if (!n) return invalid_type(name, "u64");
        prefs.snoozed_until = *n;
    } else {  // the two optional texts
        std::optional<std::string> text;
        if (value.is_string()) text = value.get<std::string>();
        else if (!value.is_null()) return invalid_type(name, "a string or null");
        (name == "snoozedCandidate" ? prefs.snoozed_candidate : prefs.expected_version) = std::move(text);
    }
    return {};
}

Result<Preferences> read_object(nlohmann::ordered_json const& object) {
    Preferences prefs;
    std::array<bool, kMembers.size()> seen{};
    for (auto const& [key, value] : object.items()) {
        std::size_t index = 0;
        while (index < kMembers.size() && kMembers[index] != key) ++index;
        if (index == kMembers.size()) return Error("unknown field `" + key + "`");
        seen[index] = true;
        TRY(read_member(prefs, kMembers[index], nlohmann::json(value)));
    }
    for (std::size_t i = 0; i < kMembers.size(); ++i)
        if (!seen[i] && !is_optional_member(kMembers[i]))
            return Error("missing field `" + std::string(kMembers[i]) + "`");
    return prefs;
}

Result<Preferences> read_array(nlohmann::ordered_json const& array) {
    if (array.size() != kMembers.size())
        return Error("invalid length " + std::to_string(array.size()) + ", expected 7 elements");
    Preferences prefs;
    for (std::size_t i = 0; i < kMembers.size(); ++i)
        TRY(read_member(prefs, kMembers[i], nlohmann::json(array[i])));
    return prefs;
}

// The whole file, or the read error (ENOENT kept in os_code); EFBIG beyond the size cap.
Result<std::string> read_file(std::filesystem::path const& path) {
    // Non-blocking: a FIFO in the file's place must not hang the start-up (it reads as
    // empty, so it is refused as invalid and left alone).
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return Error::from_os(errno);
    std::string bytes;
    char buffer[16384];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error::from_os(errno);
        }
        if (n == 0) break;
        if (bytes.size() + static_cast<std::size_t>(n) > kMaxFileBytes) return Error::from_os(EFBIG);
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
}

// True when the install that recorded `expected` took effect in the running version.
bool install_took_effect(std::string const& expected, Version const& running) {
    if (expected == running.to_string()) return true;
    auto version = parse_version(expected);
    return version && !(running < *version);
}

}  // namespace

Preferences Preferences::defaults(Version const& running) {
    Preferences prefs;
    prefs.channel = running.is_prerelease() ? policy::Channel::preview : policy::Channel::stable;
    return prefs;
}

nlohmann::ordered_json Preferences::to_json() const {
    auto optional_text = [](std::optional<std::string> const& text) {
        return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
    };
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["schemaVersion"] = schema_version;
    out["channel"] = std::string(policy::channel_name(channel));
    out["autoCheck"] = auto_check;
    out["autoDownload"] = auto_download;
    out["snoozedCandidate"] = optional_text(snoozed_candidate);
    out["snoozedUntil"] = snoozed_until;
    out["expectedVersion"] = optional_text(expected_version);
    return out;
}

std::string Preferences::pretty() const { return write_pretty_json(to_json()); }
std::string Preferences::compact() const { return write_compact_json(to_json()); }

Result<void> Preferences::save(std::filesystem::path const& path) const {
    auto fail = [](std::string_view detail) { return Error::coded(kWriteFailed, detail); };
    std::filesystem::path parent = path.parent_path();
    if (parent.empty()) return fail("Missing preferences directory");
    if (auto made = create_directories(parent, 0777); !made) return fail(made.error().message);
    ReplaceOptions options;
    options.mode = 0600;
    options.temp_name = temp_name_random_alnum(".tmp", 6);
    if (auto written = replace_file_atomically(path, pretty(), options); !written)
        return fail(written.error().message);
    return {};
}

Result<Preferences> parse_preferences(std::string_view bytes) {
    auto document = TRY(parse_strict_json_ordered(bytes));
    if (document.is_object()) return read_object(document);
    if (document.is_array()) return read_array(document);
    return Error("expected an object or an array");
}

LoadOutcome load_preferences(std::filesystem::path const& path, Version const& running) {
    auto bytes = read_file(path);
    if (!bytes) {
        if (!bytes.error().is_os_error(ENOENT))
            return {std::nullopt, Error::coded(kReadFailed, bytes.error().message)};
        Preferences prefs = Preferences::defaults(running);
        if (auto saved = prefs.save(path); !saved) return {std::nullopt, saved.error()};
        return {prefs, std::nullopt};
    }
    auto parsed = parse_preferences(*bytes);
    if (!parsed) return {std::nullopt, Error::coded(kInvalid, parsed.error().message)};
    Preferences prefs = std::move(parsed).value();
    if (prefs.schema_version != 1) return {std::nullopt, Error::coded(kSchemaUnsupported)};

    if (!prefs.expected_version) return {prefs, std::nullopt};
    if (!install_took_effect(*prefs.expected_version, running))
        return {prefs, Error::coded(kNotApplied, "expected " + *prefs.expected_version)};
    prefs.expected_version.reset();
    if (auto saved = prefs.save(path); !saved) return {prefs, saved.error()};
    return {prefs, std::nullopt};
}

}  // namespace corbelwick::updater::preferences
