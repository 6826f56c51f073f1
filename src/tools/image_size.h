// The pixel size an image file declares in its header, read without decoding the image, so
// that a file declaring a huge picture can be refused before its pixels take the memory.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct DeclaredSize {
    std::int64_t width = 0;
    std::int64_t height = 0;
};

// The size from a PNG, JPEG, BMP or PNM header; nothing for other formats and for headers that
// do not read (the decoder then has its say).
std::optional<DeclaredSize> declared_image_size(const std::string& path);
