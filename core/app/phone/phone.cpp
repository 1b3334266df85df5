/*
 * Packs the connections and a few preferences into a link, and draws that link as a QR code for a
 * phone to scan. ajustes_para_telefono drives it: it copies the settings under their lock, filters
 * the accounts through validar_direccion and the account limit, then passes the JSON through
 * raw_deflate, base64url and qr_svg in that order. The phone has to undo the same steps in
 * reverse, so the compression format, the alphabet and the short JSON keys form a contract with
 * it. The account objects carry address, database and login, but no API key.
 */
#include "core/app/phone/phone.h"

#include <fmt/format.h>
#include <glib.h>
#include <qrencode.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <memory>

#include "core/app/settings/settings.h"
#include "core/odoo/business.h"
#include "core/odoo/text.h"

namespace qv::phone {

namespace {

// ASCII only and independent of the locale; the bytes of multi-byte UTF-8 characters pass
// unchanged.
char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lower(std::string_view s) {
    std::string out(s);
    std::ranges::transform(out, out.begin(), ascii_lower);
    return out;
}

// True for empty text as well, so callers that need at least one digit check for that themselves.
bool all_digits(std::string_view s) {
    return std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
}

// White space (ASCII and Unicode) or a control character; invalid UTF-8 counts as unusable too.
bool bad_host_text(std::string_view host) {
    // This has to come first: the GLib calls in the loop require valid UTF-8 and could step past
    // the end on a broken sequence.
    if (!g_utf8_validate(host.data(), static_cast<gssize>(host.size()), nullptr)) return true;
    for (const char* p = host.data(); p < host.data() + host.size(); p = g_utf8_next_char(p)) {
        const gunichar c = g_utf8_get_char(p);
        if (c < 32 || (c >= 127 && c <= 159)) return true;
        if (g_unichar_isspace(c) || g_unichar_type(c) == G_UNICODE_SPACE_SEPARATOR) return true;
    }
    return false;
}

// Exactly four dot-separated decimal octets, each 0..255 without a sign; anything else is no
// address (so "192.168.1.1.evil.com" is a host name).
std::optional<std::array<int, 4>> dotted_ipv4(std::string_view host) {
    std::array<int, 4> out{};
    std::size_t part = 0;
    std::size_t pos = 0;
    while (true) {
        const std::size_t dot = host.find('.', pos);
        const std::string_view piece =
            host.substr(pos, dot == std::string_view::npos ? host.npos : dot - pos);
        // The count is tested before `out` is written, so a fifth piece cannot overrun the array.
        // With at most three digits the value fits an int, and from_chars cannot fail.
        if (part >= 4 || piece.empty() || piece.size() > 3 || !all_digits(piece)) return std::nullopt;
        int value = 0;
        std::from_chars(piece.data(), piece.data() + piece.size(), value);
        if (value > 255) return std::nullopt;
        out[part++] = value;
        if (dot == std::string_view::npos) break;
        pos = dot + 1;
    }
    // Catches too few pieces: "10.0.1" leaves the loop with part at 3.
    if (part != 4) return std::nullopt;
    return out;
}

bool is_local_host(std::string_view host_lower) {
    if (host_lower == "localhost" || host_lower.ends_with(".local") || host_lower == "[::1]") return true;
    const auto ip = dotted_ipv4(host_lower);
    if (!ip) return false;
    const auto [a, b, c, d] = *ip;
    return a == 10 || a == 127 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168) ||
           (a == 169 && b == 254);
}

// The keys are single letters because everything here counts towards MAX_LINK. Optional parts are
// left out when unset, so the reader must treat a missing key as the default.
Json account_object(const InstanceConfig& c) {
    Json o = Json::object();
    o["h"] = c.instance.substr(0, std::min<std::size_t>(16, c.instance.size()));
    o["u"] = without_trailing_slashes(c.base_url);
    o["d"] = c.db;
    o["l"] = c.login;
    o["m"] = c.monogram;
    if (c.color) o["k"] = static_cast<int>(*c.color);
    if (c.label) o["n"] = *c.label;
    const FollowSettings& s = c.seguimiento;
    // The follow block is written only when something in it is set. Inside it "a" and "g" are
    // always present, while "p" and "u" appear only when they hold something.
    if (s.activo || s.delegado || s.sin_responsable || !s.personas.empty()) {
        Json f = Json::object();
        f["a"] = s.activo;
        if (!s.personas.empty()) f["p"] = s.personas;
        f["g"] = s.delegado;
        if (s.sin_responsable) f["u"] = true;
        o["s"] = std::move(f);
    }
    std::vector<std::string> sources;
    for (const std::string& key : c.fuentes_encendidas) {
        const BusinessDescriptor* d = descriptor_by_key(key);
        // Keeps only known optional sources, each once and in order of first appearance; a key
        // with no descriptor is dropped silently.
        if (!d || !d->optional || std::ranges::find(sources, key) != sources.end()) continue;
        sources.push_back(key);
    }
    if (!sources.empty()) o["f"] = sources;
    return o;
}

// libqrencode allocates the code, so it must be released with QRcode_free and not with delete.
struct QrFree {
    void operator()(QRcode* q) const { QRcode_free(q); }
};

}  // namespace

Status<> validar_direccion(std::string_view address) {
    const auto sep = address.find("://");
    if (sep == std::string_view::npos) return fail("la dirección no lleva esquema");
    const std::string_view scheme = address.substr(0, sep);
    const std::string_view rest = address.substr(sep + 3);
    // The authority ends at the first of "/", "?" or "#", so an "@" later in the path or query
    // does not count as credentials.
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.find('@') != std::string_view::npos) return fail("la dirección lleva credenciales");
    std::string_view host = authority;
    // Strips a port only when digits alone, or nothing, follow the last colon. "[::1]:8069"
    // becomes "[::1]", while a bare "[::1]" stays whole because "1]" is not all digits.
    if (const auto colon = host.rfind(':');
        colon != std::string_view::npos && all_digits(host.substr(colon + 1)))
        host = host.substr(0, colon);
    if (host.empty() || bad_host_text(host)) return fail("la dirección no tiene un servidor válido");
    const std::string s = lower(scheme);
    if (s == "https") return {};
    if (s == "http") {
        if (is_local_host(lower(host))) return {};
        return fail("la dirección no va cifrada (http) y no es de la red local");
    }
    // The scheme's first 20 characters, never cutting a UTF-8 sequence.
    std::size_t cut = 0;
    for (std::size_t n = 0; cut < scheme.size() && n < 20; ++n) {
        ++cut;
        while (cut < scheme.size() && (static_cast<unsigned char>(scheme[cut]) & 0xC0) == 0x80) ++cut;
    }
    return fail(fmt::format("esquema no admitido: {}", scheme.substr(0, cut)));
}

Result<std::string> raw_deflate(std::string_view bytes) {
    z_stream z{};
    // Negative window bits make zlib write raw deflate data without header or checksum, so the
    // reader must inflate it in raw mode too.
    if (deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        return fail(z.msg ? z.msg : "deflateInit2");
    // deflateBound gives the worst-case size, which lets the single Z_FINISH call below complete;
    // any result other than Z_STREAM_END is treated as a failure.
    std::string out(deflateBound(&z, static_cast<uLong>(bytes.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z, Z_FINISH);
    // The message is copied and total_out read before deflateEnd releases the stream's state.
    const std::string msg = z.msg ? z.msg : fmt::format("código {}", rc);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END) return fail(msg);
    return out;
}

// Uses the URL alphabet and writes no "=" padding, so the reader must work out the tail from the
// length.
std::string base64url(std::string_view bytes) {
    static constexpr std::string_view ALPHABET =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // The casts matter where char is signed: a byte above 127 would otherwise extend its sign
        // over the other bytes.
        const auto n = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
        out += ALPHABET[(n >> 18) & 63];
        out += ALPHABET[(n >> 12) & 63];
        out += ALPHABET[(n >> 6) & 63];
        out += ALPHABET[n & 63];
    }
    // One byte left gives two characters and two bytes give three: "M" becomes "TQ" and "Ma"
    // becomes "TWE".
    if (const std::size_t left = bytes.size() - i; left > 0) {
        auto n = static_cast<unsigned char>(bytes[i]) << 16;
        if (left == 2) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += ALPHABET[(n >> 18) & 63];
        out += ALPHABET[(n >> 12) & 63];
        if (left == 2) out += ALPHABET[(n >> 6) & 63];
    }
    return out;
}

Result<std::string> qr_svg(std::string_view text) {
    // errno is cleared so that the value read after a failure comes from this call and not from an
    // earlier one.
    errno = 0;
    // Version 0 lets the library choose the smallest symbol that fits at level M.
    std::unique_ptr<QRcode, QrFree> code(QRcode_encodeData(
        static_cast<int>(text.size()), reinterpret_cast<const unsigned char*>(text.data()), 0, QR_ECLEVEL_M));
    if (!code)
        return fail(errno == ERANGE ? "el texto no cabe en un código de nivel M"
                                    : std::strerror(errno ? errno : EINVAL));
    constexpr int MODULE = 8;
    constexpr int QUIET = 4;
    const int w = code->width;
    // The quiet zone is counted on both sides: a 21-module code gives (21 + 8) * 8 = 232 pixels.
    const int size = (w + 2 * QUIET) * MODULE;
    // One path of unit squares in module coordinates, scaled by the group: small and exact.
    std::string path;
    path.reserve(static_cast<std::size_t>(w * w) * 6);
    for (int y = 0; y < w; ++y) {
        for (int x = 0; x < w; ++x) {
            // Only the lowest bit says whether a module is dark; the other bits carry layout
            // information. The top-left module gives "M4 4h1v1h-1z", which the scale places at
            // pixel 32.
            if (code->data[y * w + x] & 1) path += fmt::format("M{} {}h1v1h-1z", x + QUIET, y + QUIET);
        }
    }
    return fmt::format(
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{0}\" height=\"{0}\" viewBox=\"0 0 {0} {0}\" "
        "shape-rendering=\"crispEdges\"><rect width=\"{0}\" height=\"{0}\" fill=\"#ffffff\"/>"
        "<path transform=\"scale({1})\" fill=\"#000000\" d=\"{2}\"/></svg>",
        size, MODULE, path);
}

Result<Json> ajustes_para_telefono(ConfigState& config, std::string_view tema, const Clock& clock) {
    std::vector<InstanceConfig> accounts;
    LanguagePreference language;
    OrdenRio orden;
    {
        // One lock covers all the copies, so they belong to the same state; it is released before
        // the slower compression and drawing.
        auto locked = config.lock();
        accounts = locked->instances;
        language = locked->language;
        orden = locked->orden_rio;
    }
    const std::int64_t t =
        std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count();

    Json prefs = Json::object();
    prefs["i"] = language_preference_name(language);
    prefs["o"] = orden_rio_name(orden);
    // Any other theme text is left out of the payload and raises no error.
    if (tema == "system" || tema == "light" || tema == "dark") prefs["a"] = tema;

    Json carried = Json::array();
    Json cuentas = Json::array();
    Json excluidas = Json::array();
    for (const InstanceConfig& c : accounts) {
        const char* motivo = nullptr;
        // The address is judged before the limit, so an account failing both is reported as
        // "sin_cifrar". Excluded accounts take no place: the limit counts only those already
        // carried.
        if (!validar_direccion(c.base_url))
            motivo = "sin_cifrar";
        else if (carried.size() >= MAX_ACCOUNTS)
            motivo = "tope";
        if (motivo) {
            Json x = Json::object();
            x["siglas"] = c.monogram;
            x["motivo"] = motivo;
            excluidas.push_back(std::move(x));
            continue;
        }
        carried.push_back(account_object(c));
        cuentas.push_back(c.monogram);
    }

    Json payload = Json::object();
    payload["v"] = 1;
    payload["t"] = t;
    payload["p"] = std::move(prefs);
    payload["c"] = std::move(carried);
    std::string text;
    try {
        // dump throws when a string is not valid UTF-8; the catch turns that into an ordinary
        // error.
        text = payload.dump();
    } catch (const std::exception& e) {
        return fail(ErrorCode::phone_code_failed, fmt::format("no se pudo serializar: {}", e.what()));
    }
    auto packed = raw_deflate(text);
    if (!packed)
        return fail(ErrorCode::phone_code_failed,
                    fmt::format("no se pudo comprimir: {}", packed.error().text()));
    std::string link = std::string(LINK_PREFIX) + base64url(*packed);
    // The limit applies to the whole link, prefix included, and is checked before any drawing is
    // done.
    if (link.size() > MAX_LINK)
        return fail(ErrorCode::phone_code_failed,
                    fmt::format("el QR saldría de {} caracteres y el tope es {}", link.size(), MAX_LINK));
    auto svg = qr_svg(link);
    if (!svg)
        return fail(ErrorCode::phone_code_failed,
                    fmt::format("no se pudo dibujar el QR: {}", svg.error().text()));

    Json out = Json::object();
    out["enlace"] = std::move(link);
    out["svg"] = std::move(*svg);
    out["cuentas"] = std::move(cuentas);
    out["excluidas"] = std::move(excluidas);
    // Counted from the same `t` that the payload carries, so the expiry shown here and the time in
    // the code agree.
    out["caduca"] = t + LIFETIME_SECS;
    return out;
}

}  // namespace qv::phone
