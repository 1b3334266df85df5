// libFuzzer target for the phone-settings link: settings as read from the file become the
// payload, and the payload as the phone reads it (base64url, raw inflate, JSON) must hold
// exactly the accounts whose address passes the phone's check. The text itself is also tried
// as an address.
#include <zlib.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "core/app/phone/phone.h"
#include "core/app/settings/settings.h"
#include "core/common/json_bounded.h"

namespace {

// Each character adds six bits to `acc`, and a byte leaves as soon as eight are pending. "QUI"
// gives 16, 20, 8: "A" leaves after the second character, "B" after the third, and the two bits
// left over are dropped. Padding is refused like any other character outside the alphabet, so a
// link that carried "=" would fail here.
std::optional<std::string> base64url_decode(std::string_view text) {
    std::string out;
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        int v;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '-')
            v = 62;
        else if (c == '_')
            v = 63;
        else
            return std::nullopt;
        // `acc` is never masked: at most six bits are still pending here, and older ones fall off
        // the top of the unsigned value harmlessly.
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xFF));
        }
    }
    return out;
}

// The negative window size makes zlib expect a bare deflate stream, with no header or checksum.
std::optional<std::string> raw_inflate(const std::string& data) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return std::nullopt;
    std::string out(64 * 1024, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    // One call must finish the stream: output that outgrows the 64 KiB buffer never reaches
    // Z_STREAM_END and ends as nullopt, as corrupt data does.
    const int rc = inflate(&z, Z_FINISH);
    out.resize(z.total_out);
    inflateEnd(&z);
    if (rc != Z_STREAM_END) return std::nullopt;
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)qv::phone::validar_direccion(text);

    auto settings = qv::parse_settings(text);
    if (!settings) return 0;
    // Counted from the settings, apart from the payload, so that the sizes below have something to
    // be checked against.
    std::size_t passing = 0;
    for (const auto& c : settings->instances)
        if (qv::phone::validar_direccion(c.base_url)) ++passing;

    qv::ConfigState config;
    config.replace(*settings);
    // A fixed time keeps a run repeatable: the same bytes give the same link.
    const qv::ManualClock clock(std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000)));
    auto answer = qv::phone::ajustes_para_telefono(config, "dark", clock);
    if (!answer) return 0;  // refused with a message: too long for a code, text not UTF-8

    const std::string link = (*answer)["enlace"].get<std::string>();
    if (!link.starts_with(qv::phone::LINK_PREFIX) || link.size() > qv::phone::MAX_LINK) std::abort();
    auto packed = base64url_decode(std::string_view(link).substr(qv::phone::LINK_PREFIX.size()));
    if (!packed) std::abort();
    auto inflated = raw_inflate(*packed);
    if (!inflated) std::abort();
    auto payload = qv::parse_json_bounded(*inflated);
    if (!payload || !payload->is_object()) std::abort();
    // A missing "c" reads as null here, so the array check catches it too.
    const qv::Json& accounts = (*payload)["c"];
    if (!accounts.is_array()) std::abort();
    const std::size_t carried = std::min(passing, qv::phone::MAX_ACCOUNTS);
    if (accounts.size() != carried || (*answer)["cuentas"].size() != carried) std::abort();
    // Left out are the refused addresses and those beyond the cap: with 5 instances, 4 passing and
    // a cap of 3, 3 are carried and 2 excluded.
    if ((*answer)["excluidas"].size() != settings->instances.size() - carried) std::abort();
    for (const auto& a : accounts)
        if (!a.is_object() || !a["u"].is_string() || !qv::phone::validar_direccion(a["u"].get<std::string>()))
            std::abort();
    return 0;
}
