/*
 * Decodes a PNG held in memory into RGBA pixels. The first loop walks the blocks, checking each
 * length and CRC before the body is used, and gathers the compressed data; the whole is then
 * inflated in one call, and the second loop undoes each row's filter. A failure returns an error
 * at once, without a partial image.
 */
#include "client/lib/png.h"

#include <fmt/format.h>
#include <zlib.h>

#include <array>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace qv::client {

namespace {

constexpr std::array<std::uint8_t, 8> SIGNATURE{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// Far above any icon: a corrupt header cannot ask for gigabytes.
constexpr std::uint32_t MAX_SIDE = 4096;

std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

std::uint8_t paeth(int a, int b, int c) {
    // The neighbour nearest to a + b - c wins, ties going to a, then b. With 10, 20 and 15 the
    // estimate is 15 and c is returned.
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
    if (pb <= pc) return static_cast<std::uint8_t>(b);
    return static_cast<std::uint8_t>(c);
}

}  // namespace

Result<platform::RgbaImage> decode_png(std::span<const std::uint8_t> data) {
    if (data.size() < SIGNATURE.size() || !std::equal(SIGNATURE.begin(), SIGNATURE.end(), data.begin()))
        return fail("PNG: firma inválida");
    std::size_t pos = SIGNATURE.size();
    std::uint32_t width = 0, height = 0;
    bool header = false, end = false;
    std::vector<std::uint8_t> compressed;
    while (!end) {
        // 12 is the least a block takes: length, type and CRC, 4 bytes each. pos never passes
        // data.size(), so the subtraction cannot wrap.
        if (data.size() - pos < 12) return fail("PNG: bloque truncado");
        const std::uint32_t length = be32(&data[pos]);
        const std::string_view type(reinterpret_cast<const char*>(&data[pos + 4]), 4);
        if (length > data.size() - pos - 12) return fail("PNG: bloque truncado");
        const std::uint8_t* body = &data[pos + 8];
        // The CRC covers the type and the body, not the length field; its stored value follows the
        // body.
        const auto crc = static_cast<std::uint32_t>(crc32(0, &data[pos + 4], length + 4));
        if (crc != be32(body + length)) return fail(fmt::format("PNG: CRC incorrecto en {}", type));
        if (type == "IHDR") {
            if (length != 13) return fail("PNG: cabecera inválida");
            width = be32(body);
            height = be32(body + 4);
            // The code below counts on 4 bytes per pixel and on rows in plain order, which these
            // values grant.
            if (body[8] != 8 || body[9] != 6 || body[10] != 0 || body[11] != 0 || body[12] != 0)
                return fail("PNG: solo RGBA de 8 bits sin entrelazar");
            if (width == 0 || height == 0 || width > MAX_SIDE || height > MAX_SIDE)
                return fail("PNG: tamaño inválido");
            header = true;
        } else if (type == "IDAT") {
            if (!header) return fail("PNG: datos antes de la cabecera");
            // One zlib stream may be cut across several IDAT blocks at arbitrary bytes, so the
            // parts are joined before inflating.
            compressed.insert(compressed.end(), body, body + length);
        } else if (type == "IEND") {
            end = true;
        }
        pos += std::size_t{length} + 12;
    }
    if (!header) return fail("PNG: sin cabecera");

    const std::size_t stride = std::size_t{width} * 4;
    // Each row has one filter byte before its pixels. At the largest sides this is 16385 * 4096
    // bytes, about 64 MiB.
    std::vector<std::uint8_t> raw((stride + 1) * height);
    uLongf raw_size = static_cast<uLongf>(raw.size());
    // A stream that holds fewer bytes still returns Z_OK, so the size is compared too; one with
    // more fails for lack of room.
    if (uncompress(raw.data(), &raw_size, compressed.data(), static_cast<uLong>(compressed.size())) != Z_OK ||
        raw_size != raw.size()) {
        return fail("PNG: datos comprimidos inválidos");
    }

    platform::RgbaImage image{static_cast<int>(width), static_cast<int>(height),
                              std::vector<std::uint8_t>(stride * height)};
    for (std::size_t y = 0; y < height; ++y) {
        const std::uint8_t filter = raw[y * (stride + 1)];
        const std::uint8_t* in = &raw[y * (stride + 1) + 1];
        std::uint8_t* out = &image.pixels[y * stride];
        // Filters refer to decoded values, so the row above is taken from the output, not from
        // raw; the first row has none and counts it as zeros.
        const std::uint8_t* up = y > 0 ? out - stride : nullptr;
        for (std::size_t i = 0; i < stride; ++i) {
            const int a = i >= 4 ? out[i - 4] : 0;
            const int b = up ? up[i] : 0;
            const int c = (up && i >= 4) ? up[i - 4] : 0;
            int predicted = 0;
            switch (filter) {
                case 0:
                    break;
                case 1:
                    predicted = a;
                    break;
                case 2:
                    predicted = b;
                    break;
                case 3:
                    predicted = (a + b) / 2;
                    break;
                case 4:
                    predicted = paeth(a, b, c);
                    break;
                default:
                    return fail(fmt::format("PNG: filtro desconocido {}", filter));
            }
            // The sum is kept modulo 256, as the filters expect: 250 + 10 gives 4.
            out[i] = static_cast<std::uint8_t>(in[i] + predicted);
        }
    }
    return image;
}

}  // namespace qv::client
