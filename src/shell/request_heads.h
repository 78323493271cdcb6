#pragma once
// The request heads of one asset-server connection, checked before the HTTP
// server reads them. libsoup drops a field line it cannot read ("Host :
// other.example", a line without a colon) without a word and serves the rest;
// HTTP/1.1 wants such a request refused with 400. So every byte the client
// sends passes through here first, request by request: a well-formed head goes
// on as it came, and a malformed one goes on as `refused_head`, which the server
// answers with 400 before it closes the connection.
//
// A head is well formed when each of its field lines is a token, a colon and a
// value (no space before the colon, no folded lines), and its body, if any, is
// framed by one plain Content-Length: the server takes no request bodies in
// chunks, and a head that frames its body otherwise cannot be followed to the
// next request.

#include <cstdint>
#include <string>
#include <string_view>

namespace shell {

class RequestHeads {
public:
    // The field that marks the head given in place of a refused one.
    static constexpr std::string_view refused_field = "Larkspire-Refused";
    // What the server reads in place of a malformed head. It asks for the
    // connection to be closed after the answer.
    static constexpr std::string_view refused_head =
        "GET / HTTP/1.1\r\nHost: refused\r\nConnection: close\r\nLarkspire-Refused: 1\r\n\r\n";
    // A head longer than this is refused too: the longest that is kept whole.
    static constexpr std::size_t max_head = 64 * 1024;

    // The bytes to hand on for the next `input` of the connection: whole heads,
    // the bodies between them as they come, nothing past a refused head.
    std::string pass(std::string_view input);

private:
    enum class Reading { head, body, refused };
    void end_of_line(std::string& out);
    void check_field(std::string_view line);
    void end_of_head(std::string& out);
    void refuse(std::string& out);

    Reading reading_ = Reading::head;
    std::string head_;           // the head so far
    std::size_t line_ = 0;       // where its line being read starts
    bool request_line_ = false;  // the request line has been read
    bool malformed_ = false;
    bool has_length_ = false;
    std::uint64_t body_left_ = 0;
};

}  // namespace shell
