/*
 * Turns the JSON arguments of a call into typed values or refusal texts. The readers share one
 * path: look the value up, check its JSON type, then return a copy or an error built by refusal.
 * Required readers refuse a missing key; the typed optional and member readers first pass the
 * value through present, which makes null count as left out. The member readers work on a nested
 * object but name the outer argument in their errors.
 */
#include "shell/args.h"
#include "platform/json.h"

namespace shell {

namespace {

std::string refusal(const Invocation& inv, std::string_view key, const std::string& reason) {
    return "invalid args `" + std::string(key) + "` for command `" + inv.command + "`: " + reason;
}

// The reason repeats the command and key of the frame around it: "invalid args `id` for command
// `open`: command open missing required key id".
std::string missing(const Invocation& inv, std::string_view key) {
    return refusal(inv, key, "command " + inv.command + " missing required key " + std::string(key));
}

// The member's value, or null when the object lacks it.
const Json* member(const Json& object, std::string_view key) {
    // Arguments that aren't an object are treated as lacking every key, so a required reader
    // reports a missing key and an optional one reports none.
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    // The pointer leads into the object itself and holds only as long as that object lives
    // unchanged; the readers copy the value before returning.
    return it == object.end() ? nullptr : &*it;
}

// The argument's value, or null when the arguments lack the key.
const Json* find(const Invocation& inv, std::string_view key) { return member(inv.args, key); }

// A value that is there and not null.
const Json* present(const Json* value) { return value && !value->is_null() ? value : nullptr; }

// The texts of a list whose items must all be texts; the first other item is refused.
lk::Result<std::vector<std::string>> string_items(const Invocation& inv, std::string_view key, const Json& list) {
    // The key serves only the error text, so this works for a whole argument and for a list nested
    // in an options object alike.
    if (!list.is_array()) return lk::err(refusal(inv, key, type_mismatch(list, "a sequence")));
    std::vector<std::string> out;
    out.reserve(list.size());
    for (const auto& item : list) {
        // One bad item refuses the whole list, null included: ["a", null] ends with "invalid type:
        // null, expected a string", and no partial list is returned.
        if (!item.is_string()) return lk::err(refusal(inv, key, type_mismatch(item, "a string")));
        out.push_back(item.get<std::string>());
    }
    return out;
}

}  // namespace

// Scalars are quoted with their value, while lists and objects are named by kind only, which keeps
// their contents out of the message.
std::string type_mismatch(const Json& found, std::string_view expected) {
    std::string what;
    switch (found.type()) {
        case Json::value_t::null: what = "null"; break;
        case Json::value_t::boolean: what = "boolean `" + found.dump() + "`"; break;
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: what = "integer `" + found.dump() + "`"; break;
        case Json::value_t::number_float: what = "floating point `" + found.dump() + "`"; break;
        // No backticks here, because dump already puts double quotes around a text.
        case Json::value_t::string: what = "string " + found.dump(); break;
        case Json::value_t::array: what = "sequence"; break;
        case Json::value_t::object: what = "map"; break;
        default: what = "value"; break;
    }
    return "invalid type: " + what + ", expected " + std::string(expected);
}

lk::Result<std::string> read_string(const Invocation& inv, std::string_view key) {
    const Json* v = find(inv, key);
    if (!v) return lk::err(missing(inv, key));
    // A null that is present ends up here as a wrong type, not as a missing key.
    if (!v->is_string()) return lk::err(refusal(inv, key, type_mismatch(*v, "a string")));
    return v->get<std::string>();
}

lk::Result<std::vector<std::string>> read_string_list(const Invocation& inv, std::string_view key) {
    const Json* v = find(inv, key);
    if (!v) return lk::err(missing(inv, key));
    return string_items(inv, key, *v);
}

lk::Result<Json> read_object(const Invocation& inv, std::string_view key) {
    const Json* v = find(inv, key);
    if (!v) return lk::err(missing(inv, key));
    if (!v->is_object()) return lk::err(refusal(inv, key, type_mismatch(*v, "a map")));
    return *v;
}

lk::Result<bool> read_bool(const Invocation& inv, std::string_view key) {
    const Json* v = find(inv, key);
    if (!v) return lk::err(missing(inv, key));
    if (!v->is_boolean()) return lk::err(refusal(inv, key, type_mismatch(*v, "a boolean")));
    return v->get<bool>();
}

// Only the key's absence is refused; a null that is present comes back as a successful null
// result.
lk::Result<Json> read_value(const Invocation& inv, std::string_view key) {
    const Json* v = find(inv, key);
    if (!v) return lk::err(missing(inv, key));
    return *v;
}

lk::Result<std::uint64_t> read_unsigned(const Invocation& inv, std::string_view key) {
    const Json* v = find(inv, key);
    if (!v) return lk::err(missing(inv, key));
    // This tests how the number is stored. The JSON parser stores whole numbers from 0 as
    // unsigned, so 5 passes while -1 and 5.0 are refused.
    if (!v->is_number_unsigned()) return lk::err(refusal(inv, key, type_mismatch(*v, "u32")));
    return v->get<std::uint64_t>();
}

// The value must pass two steps: channel_id_of has to get an id from it, and that id has to be
// among the invocation's channels. Each failure has its own text, so a value that isn't a text, a
// malformed text and an unknown id can be told apart.
lk::Result<std::shared_ptr<Channel>> read_channel(const Invocation& inv, std::string_view key) {
    const Json* v = find(inv, key);
    if (!v) return lk::err(missing(inv, key));
    auto id = channel_id_of(*v);
    if (!id) {
        if (!v->is_string()) return lk::err(refusal(inv, key, type_mismatch(*v, "a string")));
        return lk::err(refusal(inv, key, "invalid channel value " + v->dump()));
    }
    // No channel is created here; the caller gets a shared hold on one the invocation already
    // carries.
    auto it = inv.channels.find(*id);
    if (it == inv.channels.end()) return lk::err(refusal(inv, key, "unknown channel " + v->dump()));
    return it->second;
}

lk::Result<std::optional<std::string>> read_optional_string(const Invocation& inv, std::string_view key) {
    // The arguments are themselves an object, so an optional argument is read as a member of them,
    // with the key as both error label and member name.
    return read_member_string(inv, key, inv.args, key);
}

lk::Result<Json> read_optional_object(const Invocation& inv, std::string_view key) {
    const Json* v = present(find(inv, key));
    // The empty object lets a caller pass the result straight to the member readers, which then
    // find each member left out.
    if (!v) return Json::object();
    if (!v->is_object()) return lk::err(refusal(inv, key, type_mismatch(*v, "a map")));
    return *v;
}

lk::Result<Json> read_optional_value(const Invocation& inv, std::string_view key) {
    const Json* v = find(inv, key);
    // A missing key and an explicit null give the same result here; read_value is the one that
    // tells them apart.
    return v ? *v : Json();
}

lk::Result<std::optional<bool>> read_member_bool(const Invocation& inv, std::string_view key, const Json& object,
                                                 std::string_view name) {
    const Json* v = present(member(object, name));
    // Left out is a success holding an empty optional, and differs from false: {"a": false} gives
    // an optional that holds false, {} gives an empty one. Callers have to test the result, the
    // optional and the value separately.
    if (!v) return std::optional<bool>();
    if (!v->is_boolean()) return lk::err(refusal(inv, key, type_mismatch(*v, "a boolean")));
    return std::optional<bool>(v->get<bool>());
}

lk::Result<std::optional<std::string>> read_member_string(const Invocation& inv, std::string_view key,
                                                          const Json& object, std::string_view name) {
    // The name finds the member and the key labels the refusal: a 5 under "title" in argument
    // "options" is reported as "invalid args `options`", without mentioning "title".
    const Json* v = present(member(object, name));
    if (!v) return std::optional<std::string>();
    if (!v->is_string()) return lk::err(refusal(inv, key, type_mismatch(*v, "a string")));
    return std::optional<std::string>(v->get<std::string>());
}

lk::Result<std::optional<std::vector<std::string>>> read_member_string_list(const Invocation& inv,
                                                                            std::string_view key,
                                                                            const Json& object,
                                                                            std::string_view name) {
    const Json* v = present(member(object, name));
    if (!v) return std::optional<std::vector<std::string>>();
    // An empty list passes and gives an optional holding an empty vector, which stays distinct
    // from a list left out.
    auto items = string_items(inv, key, *v);
    if (!items) return lk::err(items.error());
    return std::optional<std::vector<std::string>>(std::move(*items));
}

lk::Result<std::optional<std::vector<Json>>> read_member_object_list(const Invocation& inv, std::string_view key,
                                                                     const Json& object, std::string_view name) {
    const Json* v = present(member(object, name));
    if (!v) return std::optional<std::vector<Json>>();
    if (!v->is_array()) return lk::err(refusal(inv, key, type_mismatch(*v, "a sequence")));
    std::vector<Json> out;
    for (const auto& item : *v) {
        if (!item.is_object()) return lk::err(refusal(inv, key, type_mismatch(item, "a map")));
        // Each object is copied whole and its members are left unchecked; the member readers can
        // then be used on each one.
        out.push_back(item);
    }
    return std::optional<std::vector<Json>>(std::move(out));
}

}  // namespace shell
