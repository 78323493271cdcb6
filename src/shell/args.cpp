#include "shell/args.h"

namespace shell {

namespace {

std::string refusal(const Invocation& inv, std::string_view key, const std::string& reason) {
    return "invalid args `" + std::string(key) + "` for command `" + inv.command + "`: " + reason;
}

std::string missing(const Invocation& inv, std::string_view key) {
    return refusal(inv, key, "command " + inv.command + " missing required key " + std::string(key));
}

// The argument's value, or null when the arguments lack the key.
const Json* find(const Invocation& inv, std::string_view key) {
    if (!inv.args.is_object()) return nullptr;
    auto it = inv.args.find(key);
    return it == inv.args.end() ? nullptr : &*it;
}

}  // namespace

std::string type_mismatch(const Json& found, std::string_view expected) {
    std::string what;
    switch (found.type()) {
        case Json::value_t::null: what = "null"; break;
        case Json::value_t::boolean: what = "boolean `" + found.dump() + "`"; break;
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: what = "integer `" + found.dump() + "`"; break;
        case Json::value_t::number_float: what = "floating point `" + found.dump() + "`"; break;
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
    if (!v->is_string()) return lk::err(refusal(inv, key, type_mismatch(*v, "a string")));
    return v->get<std::string>();
}

lk::Result<std::vector<std::string>> read_string_list(const Invocation& inv, std::string_view key) {
    const Json* v = find(inv, key);
    if (!v) return lk::err(missing(inv, key));
    if (!v->is_array()) return lk::err(refusal(inv, key, type_mismatch(*v, "a sequence")));
    std::vector<std::string> out;
    out.reserve(v->size());
    for (const auto& item : *v) {
        if (!item.is_string()) return lk::err(refusal(inv, key, type_mismatch(item, "a string")));
        out.push_back(item.get<std::string>());
    }
    return out;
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

lk::Result<Json> read_value(const Invocation& inv, std::string_view key) {
    const Json* v = find(inv, key);
    if (!v) return lk::err(missing(inv, key));
    return *v;
}

lk::Result<std::shared_ptr<Channel>> read_channel(const Invocation& inv, std::string_view key) {
    const Json* v = find(inv, key);
    if (!v) return lk::err(missing(inv, key));
    auto id = channel_id_of(*v);
    if (!id) {
        if (!v->is_string()) return lk::err(refusal(inv, key, type_mismatch(*v, "a string")));
        return lk::err(refusal(inv, key, "invalid channel value " + v->dump()));
    }
    auto it = inv.channels.find(*id);
    if (it == inv.channels.end()) return lk::err(refusal(inv, key, "unknown channel " + v->dump()));
    return it->second;
}

}  // namespace shell
