// The phone-settings link and its QR code, and the address check the phone applies to each
// account. Values only: any thread may call; `ajustes_para_telefono` takes the settings lock
// only while it copies what it needs.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/common/clock.h"
#include "core/common/json.h"
#include "core/common/result.h"

namespace qv {

class ConfigState;

namespace phone {

inline constexpr std::string_view LINK_PREFIX = "quorvalen-odoo://ajustes?d=";
inline constexpr std::size_t MAX_ACCOUNTS = 10;
inline constexpr std::size_t MAX_LINK = 2953;
inline constexpr std::int64_t LIFETIME_SECS = 600;

// Success, or why the phone would refuse the address ("la dirección no lleva esquema", ...).
Status<> validar_direccion(std::string_view address);

// Raw deflate (no zlib or gzip wrapper) at level 9.
Result<std::string> raw_deflate(std::string_view bytes);
// Base64 with "-" and "_", without padding.
std::string base64url(std::string_view bytes);
// The QR code of `text`'s bytes at level M, as an SVG of 8 px modules with a 4-module quiet zone.
Result<std::string> qr_svg(std::string_view text);

// The answer of `ajustes_para_telefono`: {enlace, svg, cuentas, excluidas, caduca}.
Result<Json> ajustes_para_telefono(ConfigState& config, std::string_view tema, const Clock& clock);

}  // namespace phone
}  // namespace qv
