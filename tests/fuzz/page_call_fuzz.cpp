// The arguments of a page call, as any JSON text: every reader of the
// arguments answers a value or the refusal text, whatever the page sent.

#include "fuzz_check.h"
#include "shell/args.h"
#include "platform/json.h"
#include "platform/json_reader.h"
#include "platform/json.h"

namespace {

// A value of whatever type passes; a refusal must begin with the argument's key and the command
// name. That name is fixed as `fuzz` in this text, so it has to match the one set in the
// invocation below. What follows the colon is left free.
template <class T>
void check_answer(const lk::Result<T>& answer, std::string_view key) {
    if (!answer) FUZZ_CHECK(answer.error().rfind("invalid args `" + std::string(key) + "` for command `fuzz`: ", 0) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto args = lk::read_json(fuzz::text_of(data, size));
    if (!args || !args->is_object()) return 0;
    shell::Invocation inv;
    inv.command = "fuzz";
    inv.args = std::move(*args);

    // The extra key has the readers also asked for an argument the input most likely does not
    // hold.
    std::vector<std::string> keys = {"missing"};
    for (const auto& [key, value] : inv.args.items()) keys.push_back(key);
    for (const std::string& key : keys) {
        check_answer(shell::read_string(inv, key), key);
        check_answer(shell::read_string_list(inv, key), key);
        check_answer(shell::read_object(inv, key), key);
        check_answer(shell::read_bool(inv, key), key);
        check_answer(shell::read_value(inv, key), key);
        check_answer(shell::read_channel(inv, key), key);
        check_answer(shell::read_optional_string(inv, key), key);
        // Kept in a variable because the member readers below need the object itself; a refused
        // one has no members to read and ends this key's round.
        const auto options = shell::read_optional_object(inv, key);
        check_answer(options, key);
        if (!options) continue;
        std::vector<std::string> members = {"missing"};
        for (const auto& [member, value] : options->items()) members.push_back(member);
        for (const std::string& member : members) {
            // A fault in a member is expected under the argument's key, not the member's name, so
            // `key` is passed to the check here too.
            check_answer(shell::read_member_bool(inv, key, *options, member), key);
            check_answer(shell::read_member_string(inv, key, *options, member), key);
            check_answer(shell::read_member_string_list(inv, key, *options, member), key);
            check_answer(shell::read_member_object_list(inv, key, *options, member), key);
        }
    }
    return 0;
}
