#pragma once
// Reading a command's JSON arguments by key and type. The first argument that is missing
// or of the wrong type ends the call with the invalid-arguments text, which names the
// command, the key and the reason; later arguments are not read. Members with other
// keys are ignored.

#include "common/result.hpp"
#include "shell/core/command_table.hpp"
#include "shell/core/argument_values.hpp"

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace corbelwick::shell {

// "invalid args `autoCheck` for command `set_update_preferences`: invalid type: string
// \"true\", expected a boolean"
std::string invalid_args_text(std::string_view command, std::string_view key,
                              std::string_view reason);

// The values read for one call. Accessors assert that the key was declared with the
// matching type (a programming error otherwise).
class Arguments {
public:
    using Value = std::variant<std::optional<std::string>, bool, window_chrome::TitlebarAction>;

    // Text of a `text` or `channel` argument.
    std::string const& text(std::string_view key) const;
    std::optional<std::string> const& optional_text(std::string_view key) const;
    bool boolean(std::string_view key) const;
    window_chrome::TitlebarAction titlebar_action(std::string_view key) const;
    // The value of an `any_value` argument, or the normalised object of a
    // `set_autostart_input` ({"enabled": bool}) or `preview_file` argument (the six keys
    // "id", "accountId", "name", "description", "mimeType", "base64" in that order).
    nlohmann::ordered_json const& value(std::string_view key) const;

    bool contains(std::string_view key) const {
        return values_.count(key) != 0 || json_values_.count(key) != 0;
    }
    void set_text(std::string key, std::optional<std::string> value);
    void set_boolean(std::string key, bool value);
    void set_titlebar_action(std::string key, window_chrome::TitlebarAction value);
    void set_json(std::string key, nlohmann::ordered_json value);

private:
    std::map<std::string, Value, std::less<>> values_;
    std::map<std::string, nlohmann::ordered_json, std::less<>> json_values_;
};

// Reads the declared arguments of `spec` from `arguments` (a JSON object). A raw body
// (`raw_body` true) fails at the first declared argument.
Result<Arguments> extract_arguments(CommandSpec const& spec, nlohmann::json const& arguments,
                                    bool raw_body = false);

}  // namespace corbelwick::shell
