#include "shell/core/arguments.hpp"

#include "common/json.hpp"
#include "updater/policy/channel.hpp"

#include <array>
#include <cassert>

namespace corbelwick::shell {

namespace {

constexpr std::array<std::string_view, 6> kPreviewKeys = {"id", "accountId", "name",
                                                         "description", "mimeType", "base64"};

std::string describe(nlohmann::json const& value) {
    switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case nlohmann::json::value_t::string: return "string " + write_json_string(value.get<std::string>());
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_integer: return "integer `" + write_compact_json(value) + "`";
    case nlohmann::json::value_t::number_float: return "floating point `" + write_compact_json(value) + "`";
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    default: return "value";
    }
}

Error type_mismatch(nlohmann::json const& value, std::string_view expected) {
    return Error("invalid type: " + describe(value) + ", expected " + std::string(expected));
}

Error unknown_variant(nlohmann::json const& value, std::string_view a, std::string_view b) {
    if (!value.is_string()) return type_mismatch(value, "a string");
    return Error("unknown variant `" + value.get<std::string>() + "`, expected `" + std::string(a) + "` or `" +
                 std::string(b) + "`");
}

// Why a channel was refused, in the words of the other arguments' errors.
Error channel_refusal(nlohmann::json const& value) {
    if (value.is_object() && value.size() == 1 && value.begin().value().is_null())
        return unknown_variant(value.begin().key(), "stable", "preview");
    if (value.is_object())
        return type_mismatch(value, "`stable` or `preview`, or a map of one of them to null");
    return unknown_variant(value, "stable", "preview");
}

Result<SetAutostartInput> read_autostart_input(nlohmann::json const& value) {
    constexpr std::string_view kWhat = "struct SetAutostartInput";
    nlohmann::json const* enabled = nullptr;
    if (value.is_object()) {
        auto it = value.find("enabled");
        if (it == value.end()) return Error("missing field `enabled` of " + std::string(kWhat));
        enabled = &*it;
    } else if (value.is_array()) {
        if (value.size() != 1)
            return Error("invalid length " + std::to_string(value.size()) + ", expected " + std::string(kWhat) +
                         " with 1 element");
        enabled = &value[0];
    } else {
        return type_mismatch(value, kWhat);
    }
    if (!enabled->is_boolean()) return type_mismatch(*enabled, "a boolean in " + std::string(kWhat));
    return SetAutostartInput{enabled->get<bool>()};
}

Result<nlohmann::ordered_json> read_preview_file(nlohmann::json const& value) {
    constexpr std::string_view kWhat = "struct PreviewFile";
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    if (value.is_object()) {
        for (auto key : kPreviewKeys) {
            auto it = value.find(std::string(key));
            if (it == value.end()) return Error("missing field `" + std::string(key) + "` of " + std::string(kWhat));
            if (!it->is_string()) return type_mismatch(*it, "a string for `" + std::string(key) + "`");
            out[std::string(key)] = it->get<std::string>();
        }
        return out;
    }
    if (value.is_array()) {
        if (value.size() != kPreviewKeys.size())
            return Error("invalid length " + std::to_string(value.size()) + ", expected " + std::string(kWhat) +
                         " with 6 elements");
        for (std::size_t i = 0; i < kPreviewKeys.size(); ++i) {
            if (!value[i].is_string()) return type_mismatch(value[i], "a string");
            out[std::string(kPreviewKeys[i])] = value[i].get<std::string>();
        }
        return out;
    }
    return type_mismatch(value, kWhat);
}

Result<window_chrome::TitlebarAction> read_titlebar_action(nlohmann::json const& value) {
    auto action = value.is_string() ? window_chrome::parse_titlebar_action(value.get<std::string>()) : std::nullopt;
    if (!action) return unknown_variant(value, window_chrome::kDragAction, window_chrome::kToggleMaximizeAction);
    return *action;
}

// The updater's own reading: the name, or the one-member object form.
Result<updater::policy::Channel> read_channel(nlohmann::json const& value) {
    auto channel = updater::policy::channel_from_json(value);
    if (!channel) return channel_refusal(value);
    return *channel;
}

// Reads one present argument into `out`, or says why it cannot.
Result<void> read_value(ArgSpec const& arg, nlohmann::json const& value, Arguments& out) {
    auto key = std::string(arg.key);
    switch (arg.type) {
    case ArgType::text:
        if (!value.is_string()) return type_mismatch(value, "a string");
        out.set_text(key, value.get<std::string>());
        return {};
    case ArgType::optional_text:
        if (value.is_null()) {
            out.set_text(key, std::optional<std::string>());
        } else if (value.is_string()) {
            out.set_text(key, value.get<std::string>());
        } else {
            return type_mismatch(value, "a string or null");
        }
        return {};
    case ArgType::boolean:
        if (!value.is_boolean()) return type_mismatch(value, "a boolean");
        out.set_boolean(key, value.get<bool>());
        return {};
    case ArgType::any_value:
        out.set_json(key, nlohmann::ordered_json(value));
        return {};
    case ArgType::channel:
        out.set_text(key, std::string(updater::policy::channel_name(TRY(read_channel(value)))));
        return {};
    case ArgType::titlebar_action:
        out.set_titlebar_action(key, TRY(read_titlebar_action(value)));
        return {};
    case ArgType::set_autostart_input:
        out.set_json(key, to_json(TRY(read_autostart_input(value))));
        return {};
    case ArgType::preview_file:
        out.set_json(key, TRY(read_preview_file(value)));
        return {};
    }
    return {};
}

// Reads the declared argument `arg` of the call's arguments into `out`, or says why not.
Result<void> read_member(ArgSpec const& arg, nlohmann::json const& arguments, bool raw_body, Arguments& out) {
    if (raw_body) return Error("the call carries a raw body instead of JSON arguments");
    auto key = std::string(arg.key);
    if (!arguments.is_object() || !arguments.contains(key)) {
        if (arg.type != ArgType::optional_text) return Error("missing required key " + key);
        out.set_text(key, std::optional<std::string>());
        return {};
    }
    return read_value(arg, arguments[key], out);
}

}  // namespace

std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
           "`: " + std::string(reason);
}

std::string const& Arguments::text(std::string_view key) const {
    auto it = values_.find(key);
    assert(it != values_.end());
    auto const& value = std::get<std::optional<std::string>>(it->second);
    assert(value.has_value());
    return *value;
}

std::optional<std::string> const& Arguments::optional_text(std::string_view key) const {
    auto it = values_.find(key);
    assert(it != values_.end());
    return std::get<std::optional<std::string>>(it->second);
}

bool Arguments::boolean(std::string_view key) const {
    auto it = values_.find(key);
    assert(it != values_.end());
    return std::get<bool>(it->second);
}

window_chrome::TitlebarAction Arguments::titlebar_action(std::string_view key) const {
    auto it = values_.find(key);
    assert(it != values_.end());
    return std::get<window_chrome::TitlebarAction>(it->second);
}

nlohmann::ordered_json const& Arguments::value(std::string_view key) const {
    auto it = json_values_.find(key);
    assert(it != json_values_.end());
    return it->second;
}

void Arguments::set_text(std::string key, std::optional<std::string> value) {
    values_.insert_or_assign(std::move(key), Value(std::move(value)));
}

void Arguments::set_boolean(std::string key, bool value) {
    values_.insert_or_assign(std::move(key), Value(value));
}

void Arguments::set_titlebar_action(std::string key, window_chrome::TitlebarAction value) {
    values_.insert_or_assign(std::move(key), Value(value));
}

void Arguments::set_json(std::string key, nlohmann::ordered_json value) {
    json_values_.insert_or_assign(std::move(key), std::move(value));
}

Result<Arguments> extract_arguments(CommandSpec const& spec, nlohmann::json const& arguments,
                                    bool raw_body) {
    Arguments out;
    for (auto const& arg : spec.args) {
        TRY(read_member(arg, arguments, raw_body, out).map_error([&](Error reason) {
            return Error(invalid_args_text(spec.name, arg.key, reason.message));
        }));
    }
    return out;
}

}  // namespace corbelwick::shell
