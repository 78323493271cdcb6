#include "shell/gtk/asset_server.h"

#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <libsoup/soup.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <future>
#include <map>
#include <thread>
#include <vector>

#include "platform/unique_fd.h"
#include "shell/asset_file.h"
#include "shell/asset_request.h"
#include "shell/boundary.h"
#include "shell/byte_ranges.h"
#include "shell/gtk/gobject_ptr.h"
#include "shell/page_files.h"
#include "shell/request_heads.h"

// The filter every connection's bytes pass through before libsoup reads them: a
// GConverter over RequestHeads. Its checked bytes wait in `waiting` until the
// reader has room for them.
struct LkHeadFilter {
    GObject parent;
    shell::RequestHeads* heads;
    std::string* waiting;
};
struct LkHeadFilterClass {
    GObjectClass parent_class;
};

namespace {

GConverterResult lk_head_filter_convert(GConverter* converter, const void* in, gsize in_size, void* out, gsize out_size,
                                        GConverterFlags flags, gsize* bytes_read, gsize* bytes_written,
                                        GError** error) {
    auto* self = reinterpret_cast<LkHeadFilter*>(converter);
    *bytes_read = 0;
    *bytes_written = 0;
    if (self->waiting->empty() && in_size > 0) {
        *self->waiting = self->heads->pass({static_cast<const char*>(in), in_size});
        *bytes_read = in_size;
    }
    if (!self->waiting->empty() && out_size == 0) {
        g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_NO_SPACE, "no room for the request");
        return G_CONVERTER_ERROR;
    }
    const gsize n = std::min<gsize>(out_size, self->waiting->size());
    std::memcpy(out, self->waiting->data(), n);
    self->waiting->erase(0, n);
    *bytes_written = n;
    if (*bytes_read > 0 || n > 0) return G_CONVERTER_CONVERTED;
    if (flags & G_CONVERTER_INPUT_AT_END) return G_CONVERTER_FINISHED;
    if (flags & G_CONVERTER_FLUSH) return G_CONVERTER_FLUSHED;
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_PARTIAL_INPUT, "more of the request is needed");
    return G_CONVERTER_ERROR;
}

void lk_head_filter_reset(GConverter* converter) {
    auto* self = reinterpret_cast<LkHeadFilter*>(converter);
    *self->heads = {};
    self->waiting->clear();
}

void lk_head_filter_converter_init(GConverterIface* iface) {
    iface->convert = lk_head_filter_convert;
    iface->reset = lk_head_filter_reset;
}

}  // namespace

G_DEFINE_TYPE_WITH_CODE(LkHeadFilter, lk_head_filter, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(G_TYPE_CONVERTER, lk_head_filter_converter_init))

static void lk_head_filter_init(LkHeadFilter* self) {
    self->heads = new shell::RequestHeads;
    self->waiting = new std::string;
}

static void lk_head_filter_finalize(GObject* object) {
    auto* self = reinterpret_cast<LkHeadFilter*>(object);
    delete self->heads;
    delete self->waiting;
    G_OBJECT_CLASS(lk_head_filter_parent_class)->finalize(object);
}

static void lk_head_filter_class_init(LkHeadFilterClass* klass) { G_OBJECT_CLASS(klass)->finalize = lk_head_filter_finalize; }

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

using Clock = std::chrono::steady_clock;

// A connection the server holds: its socket, and since when it has been waiting
// for a request (idle, or sending one in part) or answering one.
struct Connection {
    GObjectPtr<GSocket> socket;
    bool waiting = true;
    Clock::time_point since = Clock::now();
    bool closing = false;  // shut down; forgotten once libsoup lets go of it
};
using Connections = std::map<std::uint64_t, Connection>;

// What a connection's stream holds for as long as libsoup holds the stream: the
// connection itself, closed and forgotten when libsoup lets go.
struct Held {
    GSocketConnection* connection;
    std::weak_ptr<Connections> connections;
    std::uint64_t id;

    static void release(gpointer data) {
        auto* held = static_cast<Held*>(data);
        if (auto connections = held->connections.lock()) connections->erase(held->id);
        g_io_stream_close(G_IO_STREAM(held->connection), nullptr, nullptr);
        g_object_unref(held->connection);
        delete held;
    }
};

constexpr const char* connection_key = "lk-connection";

struct AssetServer::Impl {
    const AssetScope& scope;
    const AssetTable* page_files;
    const ConnectionLimits limits;
    const std::string token = random_token();
    unsigned port = 0;

    std::thread thread;
    GRef<GMainContext, g_main_context_unref> context;
    GRef<GMainLoop, g_main_loop_unref> loop;

    // On the server's thread.
    GObjectPtr<SoupServer> server;
    std::shared_ptr<Connections> connections = std::make_shared<Connections>();
    std::uint64_t last_id = 0;

    // The page file served last: a media element asks for many ranges of one file.
    std::string cached_path;
    std::shared_ptr<const std::string> cached;

    Impl(const AssetScope& s, const AssetTable* p, ConnectionLimits l) : scope(s), page_files(p), limits(l) {}

    // On the server's thread, from start to the loop's end.
    void run(std::promise<std::string>& started) {
        g_main_context_push_thread_default(context.get());
        server.reset(soup_server_new(nullptr, nullptr));
        soup_server_add_handler(server.get(), nullptr, handle, this, nullptr);
        g_signal_connect(server.get(), "request-started", G_CALLBACK(+[](SoupServer*, SoupServerMessage* msg, gpointer self) {
                             static_cast<Impl*>(self)->note(msg, true);
                         }), this);
        g_signal_connect(server.get(), "request-read", G_CALLBACK(+[](SoupServer*, SoupServerMessage* msg, gpointer self) {
                             static_cast<Impl*>(self)->note(msg, false);
                         }), this);
        GObjectPtr<GSocketService> service(g_socket_service_new());
        GObjectPtr<GSocket> unreachable;
        const std::string error = listen(service.get(), unreachable);
        started.set_value(error);
        if (error.empty()) {
            const auto interval = std::clamp<std::chrono::milliseconds::rep>(limits.idle.count() / 4, 10, 1000);
            GRef<GSource, g_source_unref> sweeper(g_timeout_source_new(static_cast<guint>(interval)));
            g_source_set_callback(sweeper.get(), +[](gpointer self) -> gboolean {
                static_cast<Impl*>(self)->sweep();
                return G_SOURCE_CONTINUE;
            }, this, nullptr);
            g_source_attach(sweeper.get(), context.get());
            g_main_loop_run(loop.get());
            g_source_destroy(sweeper.get());
        }
        g_socket_service_stop(service.get());
        g_socket_listener_close(G_SOCKET_LISTENER(service.get()));
        service.reset();
        soup_server_disconnect(server.get());
        server.reset();
        connections.reset();
        g_main_context_pop_thread_default(context.get());
    }

    // Listens on 127.0.0.1 at a free port; the error, or "".
    std::string listen(GSocketService* service, GObjectPtr<GSocket>& unreachable) {
        GObjectPtr<GInetAddress> loopback(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
        GObjectPtr<GSocketAddress> any_port(g_inet_socket_address_new(loopback.get(), 0));
        GSocketAddress* bound = nullptr;
        GError* error = nullptr;
        // a burst of connections waits to be taken, rather than being dropped
        g_socket_listener_set_backlog(G_SOCKET_LISTENER(service), static_cast<int>(limits.open));
        if (!g_socket_listener_add_address(G_SOCKET_LISTENER(service), any_port.get(), G_SOCKET_TYPE_STREAM,
                                           G_SOCKET_PROTOCOL_TCP, nullptr, &bound, &error))
            return std::string("could not start the asset server: ") + GErrorPtr(error)->message;
        port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
        g_object_unref(bound);

        // libsoup keeps a connection open for its next request only while the
        // server listens itself. So it listens on a socket that nothing can reach:
        // its name is removed as soon as it is bound.
        GCharPtr folder(g_dir_make_tmp("larkspire-asset-XXXXXX", &error));
        if (!folder) return std::string("could not start the asset server: ") + GErrorPtr(error)->message;
        const std::string name = std::string(folder.get()) + "/s";
        GObjectPtr<GSocketAddress> address(g_unix_socket_address_new(name.c_str()));
        unreachable.reset(g_socket_new(G_SOCKET_FAMILY_UNIX, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_DEFAULT, &error));
        const bool listening = unreachable && g_socket_bind(unreachable.get(), address.get(), FALSE, &error) &&
                               g_socket_listen(unreachable.get(), &error);
        ::unlink(name.c_str());
        ::rmdir(folder.get());
        if (!listening || !soup_server_listen_socket(server.get(), unreachable.get(), SoupServerListenOptions(0), &error))
            return std::string("could not start the asset server: ") + GErrorPtr(error)->message;

        g_signal_connect(service, "incoming",
                         G_CALLBACK(+[](GSocketService*, GSocketConnection* connection, GObject*, gpointer self) {
                             static_cast<Impl*>(self)->accept(connection);
                             return TRUE;
                         }),
                         this);
        g_socket_service_start(service);
        return "";
    }

    // Hands a new connection to libsoup, through the head filter, making room for
    // it first when the server holds as many as it may.
    void accept(GSocketConnection* connection) {
        make_room();
        GSocket* socket = g_socket_connection_get_socket(connection);
        g_socket_set_option(socket, IPPROTO_TCP, TCP_NODELAY, TRUE, nullptr);
        GObjectPtr<GConverter> filter(G_CONVERTER(g_object_new(lk_head_filter_get_type(), nullptr)));
        GObjectPtr<GInputStream> input(
            g_converter_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(connection)), filter.get()));
        GObjectPtr<GIOStream> stream(
            g_simple_io_stream_new(input.get(), g_io_stream_get_output_stream(G_IO_STREAM(connection))));
        const std::uint64_t id = ++last_id;
        g_object_set_data_full(G_OBJECT(stream.get()), connection_key,
                               new Held{G_SOCKET_CONNECTION(g_object_ref(connection)), connections, id}, Held::release);
        GObjectPtr<GSocketAddress> local(g_socket_connection_get_local_address(connection, nullptr));
        GObjectPtr<GSocketAddress> remote(g_socket_connection_get_remote_address(connection, nullptr));
        if (!local || !remote) return;
        // libsoup hands its messages this address: it names the connection.
        g_object_set_data(G_OBJECT(remote.get()), connection_key, GSIZE_TO_POINTER(id));
        connections->emplace(id, Connection{GObjectPtr<GSocket>(G_SOCKET(g_object_ref(socket)))});
        GError* error = nullptr;
        if (!soup_server_accept_iostream(server.get(), stream.get(), local.get(), remote.get(), &error))
            g_warning("the asset server could not take a connection: %s", GErrorPtr(error)->message);
    }

    // A request began to be read on the message's connection, or has been read.
    void note(SoupServerMessage* msg, bool waiting) {
        GSocketAddress* remote = soup_server_message_get_remote_address(msg);
        auto it = remote ? connections->find(GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(remote), connection_key)))
                         : connections->end();
        if (it == connections->end()) return;
        it->second.waiting = waiting;
        it->second.since = Clock::now();
    }

    // Closes the connections that have waited too long for a request.
    void sweep() {
        const auto now = Clock::now();
        for (auto& [id, connection] : *connections)
            if (connection.waiting && !connection.closing && now - connection.since >= limits.idle) close(connection);
    }

    // At the limit, closes the connection that has waited longest for its
    // request, or, when none waits, the one that has been answered longest.
    void make_room() {
        std::size_t open = 0;
        Connection* oldest = nullptr;
        const auto rank = [](const Connection& c) { return std::pair(!c.waiting, c.since); };
        for (auto& [id, connection] : *connections) {
            if (connection.closing) continue;
            ++open;
            if (!oldest || rank(connection) < rank(*oldest)) oldest = &connection;
        }
        if (open >= limits.open && oldest) close(*oldest);
    }

    // Shuts the connection down: libsoup meets the end of its stream, or a failed
    // write, and lets go of it.
    static void close(Connection& connection) {
        g_socket_shutdown(connection.socket.get(), TRUE, TRUE, nullptr);
        connection.closing = true;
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
        SoupMessageHeaders* request = soup_server_message_get_request_headers(msg);
        if (soup_message_headers_get_one(request, std::string(RequestHeads::refused_field).c_str())) {
            soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Connection", "close");
            soup_server_message_set_status(msg, SOUP_STATUS_BAD_REQUEST, nullptr);
            return;
        }
        const char* method = soup_server_message_get_method(msg);
        const bool head = g_strcmp0(method, "HEAD") == 0;
        if (!head && g_strcmp0(method, "GET") != 0) {
            soup_server_message_set_status(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, nullptr);
            return;
        }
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

AssetServer::AssetServer(const AssetScope& scope, const AssetTable* page_files, ConnectionLimits limits)
    : impl_(std::make_unique<Impl>(scope, page_files, limits)) {}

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
