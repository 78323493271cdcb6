// The request heads of a connection as the asset server's HTTP parser gets
// them: well-formed heads and the bodies they frame go on as they came; a head
// with a malformed field line, or a body it frames otherwise than by one
// Content-Length, goes on as the refused head, and nothing after it does.

#include "shell/request_heads.h"

#include <gtest/gtest.h>

#include <string>

using shell::RequestHeads;

namespace {

const std::string get = "GET /t/a.png HTTP/1.1\r\nHost: 127.0.0.1:4000\r\n";
const std::string refused(RequestHeads::refused_head);

std::string head(const std::string& fields = "") { return get + fields + "\r\n"; }

}  // namespace

TEST(RequestHeads, MalformedHeadsAreRefusedWherePassedWhole) {
    const std::string body_with_a_bad_line = "Host : x\r\n\r\n";
    const std::string framed = head("Content-Length: " + std::to_string(body_with_a_bad_line.size()) + "\r\n");
    struct Case {
        const char* what;
        std::string input;
        std::string output;
    } cases[] = {
        {"a head", head(), head()},
        {"a head with bare line ends", "GET / HTTP/1.1\nHost: h\nRange: bytes=0-1\n\n",
         "GET / HTTP/1.1\nHost: h\nRange: bytes=0-1\n\n"},
        {"two heads at once", head() + head("Range: bytes=0-9\r\n"), head() + head("Range: bytes=0-9\r\n")},
        {"an empty line before the request line", "\r\n" + head(), "\r\n" + head()},
        {"a value with spaces and colons", head("X-Note:  a : b \r\n"), head("X-Note:  a : b \r\n")},
        {"a space before the colon", head("Host : other.example\r\n"), refused},
        {"a tab before the colon", head("Host\t: other.example\r\n"), refused},
        {"a line without a colon", head("no colon at all\r\n"), refused},
        {"a line without a name", head(": value\r\n"), refused},
        {"a name that is no token", head("X(1): value\r\n"), refused},
        {"a NUL in a name", head(std::string("X-\0A: value\r\n", 13)), refused},
        {"a folded line", head("X-Any: value\r\n folded onto it\r\n"), refused},
        {"a body in chunks", head("Transfer-Encoding: chunked\r\n") + "0\r\n\r\n", refused},
        {"a length that is a list", head("Content-Length: 5, 6\r\n"), refused},
        {"a negative length", head("Content-Length: -1\r\n"), refused},
        {"a length too long to hold", head("Content-Length: 1234567890123456789\r\n"), refused},
        {"two lengths", head("Content-Length: 0\r\nContent-Length: 0\r\n"), refused},
        {"nothing after a refused head", head("Host : x\r\n") + head(), refused},
        {"a malformed second head", head() + head("Host : x\r\n") + head(), head() + refused},
        {"a body is passed as it is", framed + body_with_a_bad_line + head(), framed + body_with_a_bad_line + head()},
        {"a head cut short waits", get + "Range: by", ""},
        {"a head past the longest kept", get + std::string(RequestHeads::max_head, 'a'), refused},
        {"a long head within it", head("X-Long: " + std::string(60000, 'a') + "\r\n"),
         head("X-Long: " + std::string(60000, 'a') + "\r\n")},
    };
    for (const auto& c : cases) {
        RequestHeads whole;
        EXPECT_EQ(whole.pass(c.input), c.output) << c.what;
        // as the bytes trickle in, one at a time
        RequestHeads trickled;
        std::string out;
        for (char byte : c.input) out += trickled.pass(std::string_view(&byte, 1));
        EXPECT_EQ(out, c.output) << c.what << ", a byte at a time";
    }
    EXPECT_NE(refused.find(std::string(RequestHeads::refused_field) + ": "), std::string::npos);
    EXPECT_NE(refused.find("Connection: close\r\n"), std::string::npos);
}
