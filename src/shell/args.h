#pragma once
// The argument reader: takes one named argument of an invocation, or answers the
// refusal text "invalid args `key` for command `name`: reason".

#include <cstdint>
#include <memory>
#include <optional>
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
// A whole number from 0; the refusal names the kind u32, as the page's side knows it.
lk::Result<std::uint64_t> read_unsigned(const Invocation& inv, std::string_view key);
lk::Result<std::shared_ptr<Channel>> read_channel(const Invocation& inv, std::string_view key);

// An argument that may be left out: none when the key is missing or null; a
// value of another kind is refused like a required one.
lk::Result<std::optional<std::string>> read_optional_string(const Invocation& inv, std::string_view key);
lk::Result<Json> read_optional_object(const Invocation& inv, std::string_view key);  // {} when left out
lk::Result<Json> read_optional_value(const Invocation& inv, std::string_view key);   // null when left out

// The members of an object that argument `key` holds (for options objects): a
// member left out or null is none; one of the wrong kind is refused with the
// argument's text, naming `key`.
lk::Result<std::optional<bool>> read_member_bool(const Invocation& inv, std::string_view key, const Json& object,
                                                 std::string_view member);
lk::Result<std::optional<std::string>> read_member_string(const Invocation& inv, std::string_view key,
                                                          const Json& object, std::string_view member);
lk::Result<std::optional<std::vector<std::string>>> read_member_string_list(const Invocation& inv,
                                                                            std::string_view key,
                                                                            const Json& object,
                                                                            std::string_view member);
// A list of objects.
lk::Result<std::optional<std::vector<Json>>> read_member_object_list(const Invocation& inv, std::string_view key,
                                                                     const Json& object, std::string_view member);

// The reader's description of a JSON value of the wrong kind, e.g.
// "invalid type: integer `5`, expected a string".
std::string type_mismatch(const Json& found, std::string_view expected);

}  // namespace shell
