#include "core/odoo/read_source.h"

#include "core/odoo/datetime.h"

namespace qv {

std::string normalize_write_date(std::string_view text) {
    auto t = parse_odoo_datetime(text);
    if (!t) return std::string(text);
    return format_odoo_utc(*t);
}

}  // namespace qv
