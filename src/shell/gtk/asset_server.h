#pragma once
// The loopback HTTP server that shows local files to the page's image, video and
// audio elements (WebKit's media player does not play from custom schemes).
// Files are served only inside the AssetScope, under a secret per-start token.

#include <libsoup/soup.h>

#include <string>

#include "platform/result.h"
#include "shell/asset_scope.h"

namespace shell::gtk {

class AssetServer {
public:
    explicit AssetServer(const AssetScope& scope);
    ~AssetServer();
    AssetServer(const AssetServer&) = delete;
    AssetServer& operator=(const AssetServer&) = delete;

    // Listens on 127.0.0.1 at a free port, in the thread-default main context.
    lk::Status start();

    std::string origin() const;     // "http://127.0.0.1:<port>"
    std::string base_url() const;   // origin + "/<token>/"
    unsigned port() const { return port_; }

private:
    static void handle(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer self);
    void serve(SoupServerMessage* msg);

    const AssetScope& scope_;
    SoupServer* server_ = nullptr;
    std::string token_;
    unsigned port_ = 0;
};

}  // namespace shell::gtk
