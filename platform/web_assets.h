// The front end's files, embedded brotli-compressed in the executable, and what every
// response of them carries: the MIME type and the page's content security policy.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "core/common/result.h"

namespace qv::platform {

struct EmbeddedAsset {
    std::string_view path;  // without the leading "/", e.g. "index.html", "assets/index-x.js"
    const unsigned char* brotli;
    std::size_t size;
};

// Everything comes from the page's own origin; images may also be data URLs and styles inline.
// The command channel is the webview's script-message handler, which no policy governs.
inline constexpr std::string_view CONTENT_SECURITY_POLICY =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "font-src 'self'; connect-src 'self'; object-src 'none'; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'none'";

// The bare MIME type by file extension (no parameters: WebKit compares the whole text, and a
// style sheet served as "text/css; charset=..." is refused under nosniff); "application/octet-stream"
// for an unknown one. The files are UTF-8.
std::string_view mime_type(std::string_view path);

// The asset's bytes as served.
Result<std::string> decompress(const EmbeddedAsset& asset);

// The asset at `path` (leading "/" and query ignored; "" is "index.html"), or null.
const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> assets, std::string_view path);

// The table generated from the front-end build (library qv_web_assets).
std::span<const EmbeddedAsset> embedded_assets();

}  // namespace qv::platform
