#include "tools/image_size.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <vector>

namespace {

// JPEG files may carry large metadata segments before the frame header.
constexpr std::size_t HEADER_BYTES = 1 << 20;

std::int64_t big_endian(const std::vector<unsigned char>& b, std::size_t at, int n) {
    std::int64_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | b[at + static_cast<std::size_t>(i)];
    return v;
}

std::int64_t little_endian_int32(const std::vector<unsigned char>& b, std::size_t at) {
    const std::uint32_t u = static_cast<std::uint32_t>(b[at]) |
                            static_cast<std::uint32_t>(b[at + 1]) << 8 |
                            static_cast<std::uint32_t>(b[at + 2]) << 16 |
                            static_cast<std::uint32_t>(b[at + 3]) << 24;
    return static_cast<std::int32_t>(u);
}

std::optional<DeclaredSize> png_size(const std::vector<unsigned char>& b) {
    static const unsigned char signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (b.size() < 24 || !std::equal(std::begin(signature), std::end(signature), b.begin()) ||
        std::string(b.begin() + 12, b.begin() + 16) != "IHDR") {
        return std::nullopt;
    }
    return DeclaredSize{big_endian(b, 16, 4), big_endian(b, 20, 4)};
}

std::optional<DeclaredSize> jpeg_size(const std::vector<unsigned char>& b) {
    if (b.size() < 4 || b[0] != 0xFF || b[1] != 0xD8) return std::nullopt;
    std::size_t at = 2;
    while (at + 4 <= b.size()) {
        if (b[at] != 0xFF) return std::nullopt;
        const unsigned char marker = b[at + 1];
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        const std::size_t length = static_cast<std::size_t>(big_endian(b, at + 2, 2));
        // Start-of-frame markers; C4 (Huffman tables), C8 and CC (arithmetic coding) are not.
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
                           marker != 0xCC;
        if (frame) {
            if (at + 9 > b.size()) return std::nullopt;
            return DeclaredSize{big_endian(b, at + 7, 2), big_endian(b, at + 5, 2)};
        }
        if (length < 2) return std::nullopt;
        at += 2 + length;
    }
    return std::nullopt;
}

std::optional<DeclaredSize> bmp_size(const std::vector<unsigned char>& b) {
    if (b.size() < 26 || b[0] != 'B' || b[1] != 'M') return std::nullopt;
    // A negative height marks rows stored top-down.
    return DeclaredSize{std::llabs(little_endian_int32(b, 18)),
                        std::llabs(little_endian_int32(b, 22))};
}

std::optional<DeclaredSize> pnm_size(const std::vector<unsigned char>& b) {
    if (b.size() < 3 || b[0] != 'P' || b[1] < '1' || b[1] > '6') return std::nullopt;
    std::size_t at = 2;
    std::int64_t numbers[2] = {0, 0};
    for (std::int64_t& number : numbers) {
        while (at < b.size() && (std::isspace(b[at]) || b[at] == '#')) {
            if (b[at] == '#') {
                while (at < b.size() && b[at] != '\n') ++at;
            } else {
                ++at;
            }
        }
        if (at >= b.size() || !std::isdigit(b[at])) return std::nullopt;
        while (at < b.size() && std::isdigit(b[at]) && number < (std::int64_t{1} << 40)) {
            number = number * 10 + (b[at++] - '0');
        }
    }
    return DeclaredSize{numbers[0], numbers[1]};
}

}  // namespace

std::optional<DeclaredSize> declared_image_size(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<unsigned char> bytes(HEADER_BYTES);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    for (auto reader : {png_size, jpeg_size, bmp_size, pnm_size}) {
        if (auto size = reader(bytes)) return size;
    }
    return std::nullopt;
}
