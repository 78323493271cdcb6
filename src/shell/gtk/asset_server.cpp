#include "shell/gtk/asset_server.h"

#include <gio/gio.h>

#include "shell/asset_request.h"
#include "shell/gtk/gobject_ptr.h"

namespace shell::gtk {

AssetServer::AssetServer(const AssetScope& scope) : scope_(scope), token_(random_token()) {}

AssetServer::~AssetServer() {
    if (server_) {
        soup_server_disconnect(server_);
        g_object_unref(server_);
    }
}

lk::Status AssetServer::start() {
    server_ = soup_server_new(nullptr, nullptr);
    soup_server_add_handler(server_, nullptr, handle, this, nullptr);
    GError* error = nullptr;
    if (!soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
        GErrorPtr owned(error);
        return lk::err(std::string("could not start the asset server: ") + owned->message);
    }
    GSList* uris = soup_server_get_uris(server_);
    if (uris) port_ = static_cast<unsigned>(g_uri_get_port(static_cast<GUri*>(uris->data)));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    if (!port_) return lk::err("could not start the asset server: no port");
    return lk::success();
}

std::string AssetServer::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
std::string AssetServer::base_url() const { return origin() + "/" + token_ + "/"; }

void AssetServer::handle(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer self) {
    static_cast<AssetServer*>(self)->serve(msg);
}

void AssetServer::serve(SoupServerMessage* msg) {
    const char* method = soup_server_message_get_method(msg);
    if (g_strcmp0(method, "GET") != 0 && g_strcmp0(method, "HEAD") != 0) {
        soup_server_message_set_status(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, nullptr);
        return;
    }
    SoupMessageHeaders* request = soup_server_message_get_request_headers(msg);
    const char* host = soup_message_headers_get_one(request, "Host");
    // libsoup hands over the path percent-decoded once; it is used as it is.
    const char* path = g_uri_get_path(soup_server_message_get_uri(msg));
    AssetDecision decision = decide_asset_request(token_, "127.0.0.1:" + std::to_string(port_),
                                                  host ? host : "", path ? path : "", scope_);
    if (decision.status == 403 && !decision.path.empty())
        g_warning("asset protocol not configured to allow the path: %s", decision.path.c_str());
    if (decision.status != 200) {
        soup_server_message_set_status(msg, decision.status, nullptr);
        return;
    }
    GError* error = nullptr;
    GMappedFile* mapped = g_mapped_file_new(decision.path.c_str(), FALSE, &error);
    if (!mapped) {
        GErrorPtr owned(error);
        soup_server_message_set_status(msg, SOUP_STATUS_NOT_FOUND, nullptr);
        return;
    }
    GBytes* bytes = g_mapped_file_get_bytes(mapped);
    g_mapped_file_unref(mapped);

    gsize size = 0;
    const auto* data = static_cast<const guchar*>(g_bytes_get_data(bytes, &size));
    gboolean uncertain = FALSE;
    GCharPtr type(g_content_type_guess(decision.path.c_str(), data, size < 4096 ? size : 4096, &uncertain));
    GCharPtr mime(g_content_type_get_mime_type(type.get()));

    SoupMessageHeaders* response = soup_server_message_get_response_headers(msg);
    soup_message_headers_set_content_type(response, mime ? mime.get() : "application/octet-stream", nullptr);
    soup_message_headers_replace(response, "Cache-Control", "no-store");
    // A complete 200 body lets the server answer Range requests (206) itself.
    soup_message_body_append_bytes(soup_server_message_get_response_body(msg), bytes);
    g_bytes_unref(bytes);
    soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
}

}  // namespace shell::gtk
