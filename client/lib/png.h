// A PNG reader for the application's own images: 8-bit RGBA, not interlaced. Any thread.
#pragma once

#include <cstdint>
#include <span>

#include "core/common/result.h"
#include "platform/tray.h"

namespace qv::client {

Result<platform::RgbaImage> decode_png(std::span<const std::uint8_t> data);

}  // namespace qv::client
