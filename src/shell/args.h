#pragma once
// The argument reader: takes one named argument of an invocation, or answers the
// refusal text "invalid args `key` for command `name`: reason".

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "shell/invocation.h"

namespace shell {

lk::Result<std::string> read_string(const Invocation& inv, std::string_view key);
lk::Result<std::vector<std::string>> read_string_list(const Invocation& inv, std::string_view key);
lk::Result<Json> read_object(const Invocation& inv, std::string_view key);
lk::Result<bool> read_bool(const Invocation& inv, std::string_view key);
// A value of any JSON type (null included) that must be present.
lk::Result<Json> read_value(const Invocation& inv, std::string_view key);
lk::Result<std::shared_ptr<Channel>> read_channel(const Invocation& inv, std::string_view key);

// The reader's description of a JSON value of the wrong kind, e.g.
// "invalid type: integer `5`, expected a string".
std::string type_mismatch(const Json& found, std::string_view expected);

}  // namespace shell
