// libFuzzer target for the chatter's HTML-to-text reader and the note writers. Bodies come out of
// parsed JSON, so they are valid UTF-8; the text made of one must be too, or the page's JSON
// cannot be written.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/common/utf8.h"
#include "core/odoo/readers.h"
#include "core/odoo/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view html(reinterpret_cast<const char*>(data), size);
    const std::string text = qv::html_to_text(html);
    if (qv::utf8::is_valid(html) && !qv::utf8::is_valid(text)) std::abort();
    (void)qv::text_to_note_html(html);
    const std::string line = qv::html_escape(html);
    if (line.find('<') != std::string::npos) std::abort();
    return 0;
}
