// The bytes of an asset-server connection through the request-head check: the
// first byte gives the size of the pieces they arrive in, the rest are the
// bytes. Pieces of any size give what the whole gives at once, and what is
// passed on is what came, up to where a head was refused and the refused head
// stands in its place.

#include <algorithm>
#include <string>

#include "fuzz_check.h"
#include "shell/request_heads.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t piece = 1 + data[0] % 64;
    const std::string_view input = fuzz::text_of(data, size).substr(1);

    shell::RequestHeads whole;
    const std::string out = whole.pass(input);
    shell::RequestHeads pieces;
    std::string out_of_pieces;
    for (std::size_t at = 0; at < input.size(); at += piece) out_of_pieces += pieces.pass(input.substr(at, piece));
    FUZZ_CHECK(out == out_of_pieces);

    const std::string_view refused = shell::RequestHeads::refused_head;
    const bool was_refused = out.size() >= refused.size() && std::string_view(out).substr(out.size() - refused.size()) == refused;
    const std::string_view passed = std::string_view(out).substr(0, out.size() - (was_refused ? refused.size() : 0));
    FUZZ_CHECK(input.substr(0, passed.size()) == passed);
    // bytes are held back only while a head is incomplete, and never more than the longest head
    if (!was_refused) FUZZ_CHECK(input.size() - passed.size() <= shell::RequestHeads::max_head);
    return 0;
}
