/*
 * Looks up files embedded in the program as Brotli streams: find_asset maps a request path to a
 * table entry, decompress unpacks such an entry into a string, and mime_type picks a content type
 * from the file extension.
 */
#include "platform/web_assets.h"

#include <brotli/decode.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

namespace qv::platform {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 11> MIME_TYPES{{
    {".html", "text/html"},
    {".js", "text/javascript"},
    {".css", "text/css"},
    {".woff2", "font/woff2"},
    {".woff", "font/woff"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".ico", "image/x-icon"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".txt", "text/plain"},
}};

// Bounds what a corrupt table could make us allocate; the real files are far smaller.
constexpr std::size_t MAX_ASSET = 64 * 1024 * 1024;

struct DecoderDelete {
    void operator()(BrotliDecoderState* s) const noexcept { BrotliDecoderDestroyInstance(s); }
};

}  // namespace

std::string_view mime_type(std::string_view path) {
    for (const auto& [ext, mime] : MIME_TYPES) {
        // A suffix test makes the table's order irrelevant: "app.json" does not end in ".js", nor
        // "a.woff2" in ".woff".
        if (path.ends_with(ext)) return mime;
    }
    return "application/octet-stream";
}

Result<std::string> decompress(const EmbeddedAsset& asset) {
    std::unique_ptr<BrotliDecoderState, DecoderDelete> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!state) return fail(fmt::format("sin memoria para descomprimir {}", asset.path));
    std::string out;
    std::array<std::uint8_t, 16 * 1024> chunk{};
    std::size_t available_in = asset.size;
    const std::uint8_t* next_in = asset.brotli;
    for (;;) {
        // Each turn offers the whole chunk again; next_in and available_in carry the read position
        // over to the next turn.
        std::size_t available_out = chunk.size();
        std::uint8_t* next_out = chunk.data();
        const auto result = BrotliDecoderDecompressStream(state.get(), &available_in, &next_in,
                                                          &available_out, &next_out, nullptr);
        out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - available_out);
        // Checked after the append, so `out` passes the limit by at most one 16 KiB chunk before
        // the asset is refused.
        if (out.size() > MAX_ASSET) return fail(fmt::format("recurso demasiado grande: {}", asset.path));
        if (result == BROTLI_DECODER_RESULT_SUCCESS) {
            // The stream ended with input left over, so the recorded size and the data disagree.
            if (available_in != 0) return fail(fmt::format("recurso dañado: {}", asset.path));
            return out;
        }
        if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
        // An error, or input that ends before the stream does.
        return fail(fmt::format("recurso dañado: {}", asset.path));
    }
}

const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> assets, std::string_view path) {
    // The query or fragment goes first, so "/?v=1" becomes "/", then empty, then "index.html".
    if (auto q = path.find_first_of("?#"); q != std::string_view::npos) path = path.substr(0, q);
    while (path.starts_with('/')) path.remove_prefix(1);
    if (path.empty()) path = "index.html";
    auto it = std::ranges::find(assets, path, &EmbeddedAsset::path);
    // The pointer leads into the caller's table and is valid only as long as that is.
    return it == assets.end() ? nullptr : &*it;
}

}  // namespace qv::platform
