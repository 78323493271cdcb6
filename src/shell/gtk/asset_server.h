#pragma once
// The loopback HTTP server that shows local files, and the page's own media, to
// the page's image, video and audio elements (WebKit's media player does not
// play from custom schemes). Local files are served only inside the AssetScope,
// page media only from the page files under "guide/", both under a secret
// per-start token (see asset_request.h for the address forms).
//
// It runs on a thread and main context of its own, so no request (a slow disk, a
// FIFO, hundreds of downloads, a client that never reads) ever holds the
// window's thread. Bodies are streamed a chunk at a time and a chunk is read only
// when the previous one has been written, so a client that does not read costs
// one chunk of memory, however large the file or however many its ranges.
//
// It accepts the connections itself, so that it can bound them: a connection
// that waits too long for a request, or takes too long to send one, is closed,
// and at most a set number are held open at once. A connection beyond that
// makes room by closing the one that has waited longest for its request, so the
// page's own media are served however many connections another process holds.
// Every request head is checked before libsoup reads it (request_heads.h).

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "platform/result.h"
#include "shell/asset_scope.h"

namespace shell {
struct AssetTable;
}

namespace shell::gtk {

struct ConnectionLimits {
    // How long a connection may wait for a request, or take to send one.
    std::chrono::milliseconds idle{std::chrono::seconds(30)};
    // How many connections are held open at once: well under the program's
    // descriptor limit, and far more than a page opens.
    std::size_t open = 128;
};

class AssetServer {
public:
    // `page_files` may be null: then no page media is served.
    AssetServer(const AssetScope& scope, const AssetTable* page_files, ConnectionLimits limits = {});
    // Stops the server's thread.
    ~AssetServer();
    AssetServer(const AssetServer&) = delete;
    AssetServer& operator=(const AssetServer&) = delete;

    // Listens on 127.0.0.1 at a free port, on the server's own thread.
    lk::Status start();

    std::string origin() const;           // "http://127.0.0.1:<port>"
    std::string base_url() const;         // origin + "/<token>/": local files
    std::string page_media_base() const;  // origin + "/<token>.page/": page media
    unsigned port() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace shell::gtk
