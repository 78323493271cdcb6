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

#include <memory>
#include <string>

#include "platform/result.h"
#include "shell/asset_scope.h"

namespace shell {
struct AssetTable;
}

namespace shell::gtk {

class AssetServer {
public:
    // `page_files` may be null: then no page media is served.
    AssetServer(const AssetScope& scope, const AssetTable* page_files);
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
