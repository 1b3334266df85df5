// libFuzzer target for the readers of Odoo's date, date-time and time-zone texts: any bytes must
// read or be refused, and what reads must write back to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/odoo/datetime.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto day = qv::parse_odoo_date(text)) {
        if (!day->ok()) std::abort();
        if (qv::parse_odoo_date(qv::format_odoo_date(*day)) != day) std::abort();
    }
    if (auto at = qv::parse_odoo_datetime(text)) {
        if (qv::parse_odoo_datetime(qv::format_odoo_utc(*at)) != at) std::abort();
        (void)qv::format_rfc3339(*at, qv::TimeZone::utc());
    }
    const qv::ParsedTz tz = qv::parse_tz(text);
    if (auto local = qv::parse_odoo_datetime_local(text, tz.zone)) {
        if (!local->ok()) std::abort();
        (void)qv::format_odoo_datetime(*local, 600, tz.zone);
    }
    return 0;
}
