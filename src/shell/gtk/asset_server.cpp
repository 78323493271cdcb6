#include "shell/gtk/asset_server.h"

#include <gio/gio.h>
#include <libsoup/soup.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <future>
#include <thread>
#include <vector>

#include "platform/unique_fd.h"
#include "shell/asset_file.h"
#include "shell/asset_request.h"
#include "shell/boundary.h"
#include "shell/byte_ranges.h"
#include "shell/gtk/gobject_ptr.h"
#include "shell/page_files.h"

namespace shell::gtk {

namespace {

constexpr std::size_t chunk_size = 64 * 1024;

// Where a response's bytes come from: an open local file, or a page file held in memory.
struct Content {
    lk::UniqueFd file;
    std::shared_ptr<const std::string> memory;
    std::uint64_t size = 0;

    // Up to `length` bytes from `offset`; fewer only when the content is shorter
    // than it was (a file cut short while it is served).
    std::string read(std::uint64_t offset, std::size_t length) const {
        if (memory) return offset < memory->size() ? memory->substr(offset, length) : std::string();
        std::string bytes(length, '\0');
        std::size_t got = 0;
        while (got < length) {
            const ssize_t n = ::pread(file.get(), bytes.data() + got, length - got, static_cast<off_t>(offset + got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        bytes.resize(got);
        return bytes;
    }
};

// One response being written: its pieces and how far they have gone.
struct Stream {
    Content content;
    std::vector<BodyPiece> pieces;
    std::size_t piece = 0;
    std::uint64_t done = 0;  // of the current piece
};

// Appends the next chunk, or completes the body; called once at the start and
// again each time a chunk has been written.
void feed(SoupServerMessage* msg, Stream& stream) {
    SoupMessageBody* body = soup_server_message_get_response_body(msg);
    while (stream.piece < stream.pieces.size()) {
        const BodyPiece& piece = stream.pieces[stream.piece];
        std::string bytes;
        if (piece.length == 0) {
            bytes = piece.text;
            ++stream.piece;
        } else {
            const std::uint64_t left = piece.length - stream.done;
            bytes = stream.content.read(piece.offset + stream.done, static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk_size)));
            if (bytes.empty()) {
                // The file became shorter than the length already announced:
                // end the connection rather than leave the client waiting.
                GObjectPtr<GIOStream> connection(soup_server_message_steal_connection(msg));
                if (connection) g_io_stream_close(connection.get(), nullptr, nullptr);
                return;
            }
            stream.done += bytes.size();
            if (stream.done == piece.length) {
                ++stream.piece;
                stream.done = 0;
            }
        }
        if (bytes.empty()) continue;
        auto* held = new std::string(std::move(bytes));
        GRef<GBytes, g_bytes_unref> chunk(g_bytes_new_with_free_func(
            held->data(), held->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, held));
        soup_message_body_append_bytes(body, chunk.get());
        soup_server_message_unpause(msg);
        return;
    }
    soup_message_body_complete(body);
    soup_server_message_unpause(msg);
}

// The values of every header named `name` (compared without regard to case).
std::vector<std::string> header_values(SoupMessageHeaders* headers, const char* name) {
    struct Found {
        const char* name;
        std::vector<std::string> values;
    } found{name, {}};
    soup_message_headers_foreach(
        headers,
        [](const char* n, const char* value, gpointer data) {
            auto* f = static_cast<Found*>(data);
            if (g_ascii_strcasecmp(n, f->name) == 0) f->values.emplace_back(value ? value : "");
        },
        &found);
    return found.values;
}

// The host and port the request's address names, "user@host:port" when it holds
// a user: libsoup takes the address from the request line when that is in
// absolute form ("GET http://host:port/path"), else from the Host header.
std::string authority(GUri* uri) {
    const char* host = g_uri_get_host(uri);
    const char* user = g_uri_get_userinfo(uri);
    int port = g_uri_get_port(uri);
    if (port < 0) port = g_strcmp0(g_uri_get_scheme(uri), "https") == 0 ? 443 : 80;
    return (user ? std::string(user) + "@" : "") + (host ? host : "") + ":" + std::to_string(port);
}

std::string mime_type(const std::string& name, const std::string& head) {
    gboolean uncertain = FALSE;
    GCharPtr type(g_content_type_guess(name.c_str(), reinterpret_cast<const guchar*>(head.data()), head.size(),
                                       &uncertain));
    GCharPtr mime(g_content_type_get_mime_type(type.get()));
    return mime ? mime.get() : "application/octet-stream";
}

}  // namespace

struct AssetServer::Impl {
    const AssetScope& scope;
    const AssetTable* page_files;
    const std::string token = random_token();
    unsigned port = 0;

    std::thread thread;
    GRef<GMainContext, g_main_context_unref> context;
    GRef<GMainLoop, g_main_loop_unref> loop;

    // The page file served last: a media element asks for many ranges of one file.
    std::string cached_path;
    std::shared_ptr<const std::string> cached;

    Impl(const AssetScope& s, const AssetTable* p) : scope(s), page_files(p) {}

    // On the server's thread, from start to the loop's end.
    void run(std::promise<std::string>& started) {
        g_main_context_push_thread_default(context.get());
        GObjectPtr<SoupServer> server(soup_server_new(nullptr, nullptr));
        soup_server_add_handler(server.get(), nullptr, handle, this, nullptr);
        GError* error = nullptr;
        if (!soup_server_listen_local(server.get(), 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
            GErrorPtr owned(error);
            started.set_value(std::string("could not start the asset server: ") + owned->message);
        } else {
            GSList* uris = soup_server_get_uris(server.get());
            if (uris) port = static_cast<unsigned>(g_uri_get_port(static_cast<GUri*>(uris->data)));
            g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
            started.set_value(port ? "" : "could not start the asset server: no port");
            if (port) g_main_loop_run(loop.get());
        }
        soup_server_disconnect(server.get());
        server.reset();
        g_main_context_pop_thread_default(context.get());
    }

    static void handle(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer self) {
        at_boundary([&] { static_cast<Impl*>(self)->serve(msg); },
                    [&](const std::string& what) {
                        g_warning("the asset server failed: %s", what.c_str());
                        soup_server_message_set_status(msg, SOUP_STATUS_INTERNAL_SERVER_ERROR, nullptr);
                    });
    }

    std::shared_ptr<const std::string> page_file(const std::string& path) {
        if (path != cached_path || !cached) {
            auto bytes = page_files ? read_page_file(*page_files, path) : std::nullopt;
            if (!bytes) return nullptr;
            cached_path = path;
            cached = std::make_shared<const std::string>(std::move(*bytes));
        }
        return cached;
    }

    void serve(SoupServerMessage* msg) {
        const char* method = soup_server_message_get_method(msg);
        const bool head = g_strcmp0(method, "HEAD") == 0;
        if (!head && g_strcmp0(method, "GET") != 0) {
            soup_server_message_set_status(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, nullptr);
            return;
        }
        SoupMessageHeaders* request = soup_server_message_get_request_headers(msg);
        GUri* uri = soup_server_message_get_uri(msg);
        // libsoup hands over the path percent-decoded once; it is used as it is.
        const char* path = g_uri_get_path(uri);
        AssetDecision decision = decide_asset_request(token, "127.0.0.1:" + std::to_string(port),
                                                      header_values(request, "Host"), authority(uri),
                                                      path ? path : "", scope);
        // A local file is decided once more, on the file that was opened.
        std::optional<Content> content;
        if (decision.status == 200 && decision.page_file.empty()) {
            AssetFile local = open_asset_file(decision.path, scope);
            decision.status = local.status;
            if (local.status == 200) content = Content{std::move(local.file), {}, local.size};
        } else if (decision.status == 200) {
            auto bytes = page_file(decision.page_file);
            if (bytes) content = Content{{}, bytes, bytes->size()};
            else decision.status = 404;
        }
        if (decision.status == 403 && !decision.path.empty())
            g_warning("asset protocol not configured to allow the path: %s", decision.path.c_str());
        if (decision.status != 200) {
            soup_server_message_set_status(msg, static_cast<guint>(decision.status), nullptr);
            return;
        }
        const std::string name = decision.page_file.empty() ? decision.path.string() : decision.page_file;

        const char* range = soup_message_headers_get_list(request, "Range");
        const RangedResponse answer =
            ranged_response(read_range_header(range ? range : "", content->size), content->size,
                            mime_type(name, content->read(0, 4096)), random_token());
        SoupMessageHeaders* response = soup_server_message_get_response_headers(msg);
        for (const auto& [header, value] : answer.headers) soup_message_headers_replace(response, header.c_str(), value.c_str());
        soup_message_headers_replace(response, "Cache-Control", "no-store");
        soup_message_headers_set_content_length(response, static_cast<goffset>(answer.length()));
        soup_server_message_set_status(msg, static_cast<guint>(answer.status), nullptr);

        SoupMessageBody* body = soup_server_message_get_response_body(msg);
        soup_message_body_set_accumulate(body, FALSE);
        if (head || answer.body.empty()) {
            soup_message_body_complete(body);
            return;
        }
        auto* stream = new Stream{std::move(*content), answer.body};
        // The stream lives as long as the message.
        g_object_set_data_full(G_OBJECT(msg), "lk-stream", stream, [](gpointer p) { delete static_cast<Stream*>(p); });
        g_signal_connect(msg, "wrote-chunk", G_CALLBACK(+[](SoupServerMessage* m, gpointer s) {
                             at_boundary([&] { feed(m, *static_cast<Stream*>(s)); },
                                         [](const std::string& what) { g_warning("%s", what.c_str()); });
                         }),
                         stream);
        feed(msg, *stream);
    }
};

AssetServer::AssetServer(const AssetScope& scope, const AssetTable* page_files)
    : impl_(std::make_unique<Impl>(scope, page_files)) {}

AssetServer::~AssetServer() {
    if (impl_->thread.joinable()) {
        g_main_loop_quit(impl_->loop.get());
        impl_->thread.join();
    }
}

lk::Status AssetServer::start() {
    impl_->context.reset(g_main_context_new());
    impl_->loop.reset(g_main_loop_new(impl_->context.get(), FALSE));
    std::promise<std::string> started;
    auto outcome = started.get_future();
    impl_->thread = std::thread([this, &started] { impl_->run(started); });
    const std::string error = outcome.get();
    if (!error.empty()) {
        impl_->thread.join();
        return lk::err(error);
    }
    return lk::success();
}

std::string AssetServer::origin() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }
std::string AssetServer::base_url() const { return origin() + "/" + impl_->token + "/"; }
std::string AssetServer::page_media_base() const { return origin() + page_media_prefix(impl_->token); }
unsigned AssetServer::port() const { return impl_->port; }

}  // namespace shell::gtk
