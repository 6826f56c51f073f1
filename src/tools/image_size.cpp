#include "tools/image_size.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Text headers (PNM, PAM, Radiance HDR) are short; a longer one is no header.
constexpr std::size_t TEXT_HEADER_BYTES = 64 * 1024;
// Every signature below fits in this many bytes.
constexpr std::size_t SIGNATURE_BYTES = 32;
// A valid IFD holds a few dozen entries; BigTIFF's count field could claim billions.
constexpr std::uint64_t MAX_TIFF_ENTRIES = 1 << 16;

// Reads parts of a file by offset; a read past the end gives fewer bytes.
class FileBytes {
  public:
    explicit FileBytes(const std::string& path) : in_(path, std::ios::binary) {}
    bool is_open() const { return static_cast<bool>(in_); }

    Bytes at(std::uint64_t offset, std::size_t count) {
        Bytes bytes(count);
        in_.clear();
        if (offset > static_cast<std::uint64_t>(std::numeric_limits<std::streamoff>::max()) ||
            !in_.seekg(static_cast<std::streamoff>(offset))) {
            return {};
        }
        in_.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(count));
        bytes.resize(static_cast<std::size_t>(in_.gcount()));
        return bytes;
    }

    // Reading on from where the last read ended, without seeking: a skip reads through the
    // stream's buffer, so a walk over many segments costs what reading the file once costs.
    bool next(unsigned char* out, std::size_t count) {
        in_.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(count));
        return static_cast<std::size_t>(in_.gcount()) == count;
    }
    bool skip(std::size_t count) {
        in_.ignore(static_cast<std::streamsize>(count));
        return static_cast<std::size_t>(in_.gcount()) == count;
    }

  private:
    std::ifstream in_;
};

std::uint64_t big_endian(const unsigned char* b, int n) {
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | b[i];
    return v;
}

std::uint64_t little_endian(const unsigned char* b, int n) {
    std::uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | b[i];
    return v;
}

bool starts_with(const Bytes& b, std::initializer_list<unsigned char> prefix) {
    return b.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), b.begin());
}

DeclaredSize sized(std::uint64_t width, std::uint64_t height) {
    // Anything past int64 is as refused as the largest int64.
    const auto clamp = [](std::uint64_t v) {
        return static_cast<std::int64_t>(
            std::min<std::uint64_t>(v, std::numeric_limits<std::int64_t>::max()));
    };
    return DeclaredSize{clamp(width), clamp(height)};
}

std::optional<DeclaredSize> png_size(const Bytes& b) {
    if (b.size() < 24 || std::string(b.begin() + 12, b.begin() + 16) != "IHDR") {
        return std::nullopt;
    }
    return sized(big_endian(&b[16], 4), big_endian(&b[20], 4));
}

// Walks the segments from the start of image to the first frame header.
std::optional<DeclaredSize> jpeg_size(FileBytes& file) {
    if (file.at(0, 2).size() != 2) return std::nullopt;  // leaves the stream after the SOI
    unsigned char marker[2];
    while (file.next(marker, 2)) {
        if (marker[0] != 0xFF) return std::nullopt;
        // Fill bytes: any number of FF before the marker code.
        while (marker[1] == 0xFF) {
            if (!file.next(&marker[1], 1)) return std::nullopt;
        }
        const unsigned char code = marker[1];
        // Markers without a length: TEM and the restart markers.
        if (code == 0x01 || (code >= 0xD0 && code <= 0xD7)) continue;
        // Start of scan or end of image before any frame header: no size to read.
        if (code == 0xDA || code == 0xD9) return std::nullopt;
        unsigned char length_bytes[2];
        if (!file.next(length_bytes, 2)) return std::nullopt;
        const std::size_t length = big_endian(length_bytes, 2);
        if (length < 2) return std::nullopt;
        // Start-of-frame markers; C4 (Huffman tables), C8 and CC (arithmetic coding) are not.
        const bool frame =
            code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
        if (frame) {
            unsigned char head[5];  // precision, height, width
            if (!file.next(head, 5)) return std::nullopt;
            return sized(big_endian(&head[3], 2), big_endian(&head[1], 2));
        }
        if (!file.skip(length - 2)) return std::nullopt;
    }
    return std::nullopt;
}

std::optional<DeclaredSize> bmp_size(const Bytes& b) {
    if (b.size() < 26) return std::nullopt;
    // The OS/2 header of 12 bytes holds unsigned 16-bit sizes; every later header signed 32-bit
    // ones, where a negative height marks rows stored top-down.
    if (little_endian(&b[14], 4) == 12) {
        return sized(little_endian(&b[18], 2), little_endian(&b[20], 2));
    }
    const auto signed32 = [&b](std::size_t at) {
        return std::llabs(static_cast<std::int32_t>(little_endian(&b[at], 4)));
    };
    return sized(static_cast<std::uint64_t>(signed32(18)),
                 static_cast<std::uint64_t>(signed32(22)));
}

// Reads a decimal number at `at`, after white space and '#' comments; numbers past 2^40 are
// kept at that size, which is refused anyway.
std::optional<std::uint64_t> pnm_number(const Bytes& b, std::size_t& at) {
    while (at < b.size() && (std::isspace(b[at]) || b[at] == '#')) {
        if (b[at] == '#') {
            while (at < b.size() && b[at] != '\n') ++at;
        } else {
            ++at;
        }
    }
    if (at >= b.size() || !std::isdigit(b[at])) return std::nullopt;
    std::uint64_t number = 0;
    while (at < b.size() && std::isdigit(b[at])) {
        number = std::min<std::uint64_t>(number * 10 + (b[at++] - '0'), std::uint64_t{1} << 40);
    }
    return number;
}

// P1 to P6 and the float map (PF, Pf): the width and height follow the magic.
std::optional<DeclaredSize> pnm_size(const Bytes& b) {
    std::size_t at = 2;
    const auto width = pnm_number(b, at);
    const auto height = width ? pnm_number(b, at) : std::nullopt;
    if (!height) return std::nullopt;
    return sized(*width, *height);
}

// P7: "WIDTH n" and "HEIGHT n" lines in any order before ENDHDR.
std::optional<DeclaredSize> pam_size(const Bytes& b) {
    std::optional<std::uint64_t> width, height;
    std::size_t at = 2;
    while (at < b.size()) {
        while (at < b.size() && (std::isspace(b[at]) || b[at] == '#')) {
            if (b[at] == '#') {
                while (at < b.size() && b[at] != '\n') ++at;
            } else {
                ++at;
            }
        }
        std::string token;
        while (at < b.size() && !std::isspace(b[at])) token += static_cast<char>(b[at++]);
        if (token == "ENDHDR") break;
        if (token == "WIDTH") width = pnm_number(b, at);
        if (token == "HEIGHT") height = pnm_number(b, at);
    }
    if (!width || !height) return std::nullopt;
    return sized(*width, *height);
}

// The first image file directory's ImageWidth (256) and ImageLength (257), in either byte
// order, in classic TIFF and in BigTIFF.
std::optional<DeclaredSize> tiff_size(FileBytes& file, const Bytes& b) {
    const bool little = b[0] == 'I';
    const auto number = [little](const unsigned char* p, int n) {
        return little ? little_endian(p, n) : big_endian(p, n);
    };
    const bool big_tiff = number(&b[2], 2) == 43;
    if (big_tiff && b.size() < 16) return std::nullopt;
    const std::uint64_t ifd = big_tiff ? number(&b[8], 8) : number(&b[4], 4);
    const int count_bytes = big_tiff ? 8 : 2;
    const std::size_t entry_bytes = big_tiff ? 20 : 12;
    const Bytes count_field = file.at(ifd, static_cast<std::size_t>(count_bytes));
    if (count_field.size() != static_cast<std::size_t>(count_bytes)) return std::nullopt;
    const std::uint64_t count = std::min(number(count_field.data(), count_bytes), MAX_TIFF_ENTRIES);
    const Bytes entries = file.at(ifd + static_cast<std::uint64_t>(count_bytes),
                                  static_cast<std::size_t>(count) * entry_bytes);
    std::optional<std::uint64_t> width, height;
    for (std::size_t at = 0; at + entry_bytes <= entries.size(); at += entry_bytes) {
        const std::uint64_t tag = number(&entries[at], 2);
        const std::uint64_t type = number(&entries[at + 2], 2);
        const unsigned char* value = &entries[at + (big_tiff ? 12 : 8)];
        std::optional<std::uint64_t> read;
        if (type == 3) read = number(value, 2);   // SHORT
        if (type == 4) read = number(value, 4);   // LONG
        if (type == 16) read = number(value, 8);  // LONG8, BigTIFF only
        if (tag == 256) width = read;
        if (tag == 257) height = read;
    }
    if (!width || !height) return std::nullopt;
    return sized(*width, *height);
}

// RIFF "WEBP" with its first chunk: lossy "VP8 ", lossless "VP8L" or extended "VP8X".
std::optional<DeclaredSize> webp_size(const Bytes& b) {
    if (b.size() < 30) return std::nullopt;
    const std::string chunk(b.begin() + 12, b.begin() + 16);
    if (chunk == "VP8 ") {
        return sized(little_endian(&b[26], 2) & 0x3FFF, little_endian(&b[28], 2) & 0x3FFF);
    }
    if (chunk == "VP8L") {
        const std::uint64_t bits = little_endian(&b[21], 4);
        return sized((bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1);
    }
    if (chunk == "VP8X") {
        return sized(little_endian(&b[24], 3) + 1, little_endian(&b[27], 3) + 1);
    }
    return std::nullopt;
}

std::optional<DeclaredSize> sun_raster_size(const Bytes& b) {
    if (b.size() < 12) return std::nullopt;
    return sized(big_endian(&b[4], 4), big_endian(&b[8], 4));
}

// Header lines up to an empty line, then the resolution line: "-Y 480 +X 640", or with the
// axes the other way round ("+X 640 -Y 480" stores columns first).
std::optional<DeclaredSize> radiance_size(const Bytes& b) {
    const std::string text(b.begin(), b.end());
    const std::size_t blank = text.find("\n\n");
    if (blank == std::string::npos) return std::nullopt;
    std::size_t at = blank + 2;
    std::array<char, 2> axes{};
    std::array<std::optional<std::uint64_t>, 2> numbers;
    for (int i = 0; i < 2; ++i) {
        while (at < b.size() && b[at] == ' ') ++at;
        if (at + 2 > b.size() || (b[at] != '+' && b[at] != '-')) return std::nullopt;
        axes[static_cast<std::size_t>(i)] = static_cast<char>(b[at + 1]);
        at += 2;
        numbers[static_cast<std::size_t>(i)] = pnm_number(b, at);
        if (!numbers[static_cast<std::size_t>(i)]) return std::nullopt;
    }
    if (axes[0] == 'Y' && axes[1] == 'X') return sized(*numbers[1], *numbers[0]);
    if (axes[0] == 'X' && axes[1] == 'Y') return sized(*numbers[0], *numbers[1]);
    return std::nullopt;
}

// The "dataWindow" attribute (box2i: xMin, yMin, xMax, yMax) among the header's attributes,
// each a name, a type name, a size and the value.
std::optional<DeclaredSize> openexr_size(const Bytes& b) {
    std::size_t at = 8;
    const auto text = [&b, &at]() -> std::optional<std::string> {
        const auto end = std::find(b.begin() + static_cast<std::ptrdiff_t>(at), b.end(), 0);
        if (end == b.end()) return std::nullopt;
        std::string value(b.begin() + static_cast<std::ptrdiff_t>(at), end);
        at = static_cast<std::size_t>(end - b.begin()) + 1;
        return value;
    };
    while (at < b.size()) {
        const auto name = text();
        if (!name || name->empty()) return std::nullopt;
        const auto type = text();
        if (!type || at + 4 > b.size()) return std::nullopt;
        const std::uint64_t size = little_endian(&b[at], 4);
        at += 4;
        if (size > b.size() - at) return std::nullopt;
        if (*name == "dataWindow" && *type == "box2i" && size == 16) {
            const auto corner = [&b, at](int i) {
                return static_cast<std::int64_t>(static_cast<std::int32_t>(
                    little_endian(&b[at + 4 * static_cast<std::size_t>(i)], 4)));
            };
            const std::int64_t width = corner(2) - corner(0) + 1;
            const std::int64_t height = corner(3) - corner(1) + 1;
            if (width < 0 || height < 0) return std::nullopt;
            return sized(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height));
        }
        at += static_cast<std::size_t>(size);
    }
    return std::nullopt;
}

// A JPEG 2000 codestream's SIZ segment: the reference grid less its offset.
std::optional<DeclaredSize> j2k_size(const Bytes& b, std::size_t at) {
    if (at + 24 > b.size() || b[at] != 0xFF || b[at + 1] != 0x4F || b[at + 2] != 0xFF ||
        b[at + 3] != 0x51) {
        return std::nullopt;
    }
    const std::uint64_t width = big_endian(&b[at + 8], 4);
    const std::uint64_t height = big_endian(&b[at + 12], 4);
    const std::uint64_t x_offset = big_endian(&b[at + 16], 4);
    const std::uint64_t y_offset = big_endian(&b[at + 20], 4);
    if (x_offset > width || y_offset > height) return std::nullopt;
    return sized(width - x_offset, height - y_offset);
}

// A JP2 file's boxes: the header box "jp2h" holds "ihdr" (height, then width).
std::optional<DeclaredSize> jp2_size(const Bytes& b) {
    std::size_t at = 0;
    std::size_t end = b.size();
    while (at + 8 <= end) {
        const std::uint64_t length = big_endian(&b[at], 4);
        const std::string type(b.begin() + static_cast<std::ptrdiff_t>(at + 4),
                               b.begin() + static_cast<std::ptrdiff_t>(at + 8));
        if (type == "ihdr") {
            if (at + 16 > b.size()) return std::nullopt;
            return sized(big_endian(&b[at + 12], 4), big_endian(&b[at + 8], 4));
        }
        if (type == "jp2h") {  // a super box: its first child follows its own header
            end = length >= 8 ? std::min(b.size(), at + static_cast<std::size_t>(length)) : end;
            at += 8;
            continue;
        }
        if (length < 8) return std::nullopt;
        at += static_cast<std::size_t>(length);
    }
    return std::nullopt;
}

}  // namespace

ImageHeader read_image_header(const std::string& path) {
    FileBytes file(path);
    if (!file.is_open()) return {};
    const Bytes b = file.at(0, SIGNATURE_BYTES);
    const auto text_header = [&file] { return file.at(0, TEXT_HEADER_BYTES); };
    const auto is_pnm_magic = [&b](unsigned char kind) {
        return b.size() >= 3 && b[0] == 'P' && b[1] == kind && std::isspace(b[2]);
    };

    if (starts_with(b, {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'})) {
        return {"PNG", png_size(b)};
    }
    if (starts_with(b, {0xFF, 0xD8})) return {"JPEG", jpeg_size(file)};
    if (starts_with(b, {'B', 'M'})) return {"BMP", bmp_size(b)};
    for (unsigned char kind : {'1', '2', '3', '4', '5', '6'}) {
        if (is_pnm_magic(kind)) return {"PNM", pnm_size(text_header())};
    }
    if (is_pnm_magic('F') || is_pnm_magic('f')) return {"PFM", pnm_size(text_header())};
    if (is_pnm_magic('7')) return {"PAM", pam_size(text_header())};
    if (starts_with(b, {'I', 'I', 42, 0}) || starts_with(b, {'M', 'M', 0, 42}) ||
        starts_with(b, {'I', 'I', 43, 0}) || starts_with(b, {'M', 'M', 0, 43})) {
        return {"TIFF", b.size() >= 8 ? tiff_size(file, b) : std::nullopt};
    }
    if (starts_with(b, {'R', 'I', 'F', 'F'}) && b.size() >= 12 &&
        std::string(b.begin() + 8, b.begin() + 12) == "WEBP") {
        return {"WebP", webp_size(b)};
    }
    if (starts_with(b, {0x59, 0xA6, 0x6A, 0x95})) return {"Sun raster", sun_raster_size(b)};
    if (starts_with(b, {'#', '?'})) return {"Radiance HDR", radiance_size(text_header())};
    if (starts_with(b, {0x76, 0x2F, 0x31, 0x01})) return {"OpenEXR", openexr_size(text_header())};
    if (starts_with(b, {0xFF, 0x4F, 0xFF, 0x51})) return {"JPEG 2000", j2k_size(b, 0)};
    if (starts_with(b, {0, 0, 0, 12, 'j', 'P', ' ', ' '})) {
        return {"JPEG 2000", jp2_size(text_header())};
    }
    return {};
}
