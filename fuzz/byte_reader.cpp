/*
 * Moves one cursor through the input, clamped so that it never passes the end.
 */
#include "byte_reader.h"

#include <algorithm>

std::uint8_t ByteReader::u8() { return empty() ? 0 : data_[pos_++]; }

std::uint16_t ByteReader::u16() {
    // Separate statements fix the read order; a lone last byte 0x34 gives 0x0034.
    const std::uint16_t low = u8();
    const std::uint16_t high = u8();
    return static_cast<std::uint16_t>(low | (high << 8));
}

std::span<const std::uint8_t> ByteReader::bytes(std::size_t n) {
    const std::size_t take = std::min(n, remaining());
    const std::span<const std::uint8_t> out(data_ + pos_, take);
    pos_ += take;
    return out;
}
