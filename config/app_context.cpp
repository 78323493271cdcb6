#include "config/app_context.h"

#include "config/page_permissions.h"

namespace larkspire {

namespace {

// Images and media may also come from the loopback asset server; the page
// connects to nothing (its calls travel over the web view's message handler).
constexpr const char* release_policy =
    "default-src 'self'; "
    "img-src 'self' {asset} data: blob:; "
    "media-src 'self' {asset}; "
    "connect-src 'none'; "
    "style-src 'self' 'unsafe-inline'";

}  // namespace

ApplicationContext app_context(const shell::AssetTable& page_files) {
    ApplicationContext ctx;
    ctx.identity = {"app.larkspire.Larkspire", "Larkspire", LARKSPIRE_VERSION};
    ctx.window = {.label = "main",
                  .page = "desktop.html",
                  .title = "Larkspire",
                  .width = 1100,
                  .height = 760,
                  .min_width = 820,
                  .min_height = 600,
                  .resizable = true};
    ctx.policy = release_policy;
    ctx.page_files = &page_files;
    ctx.icon_path = "/favicon.svg";
    ctx.permissions = page_permissions(std::string(page_origin));
    return ctx;
}

}  // namespace larkspire
