// Hands out a fuzzer input piece by piece. Reading past the end never fails:
// missing bytes read as 0 and byte runs come out short, so every input, cut
// anywhere, still decodes to something the targets can run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

class ByteReader {
  public:
    ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool empty() const { return pos_ >= size_; }
    std::size_t remaining() const { return size_ - pos_; }

    std::uint8_t u8();
    // Little-endian.
    std::uint16_t u16();
    // Up to `n` bytes, fewer when the input ends first.
    std::span<const std::uint8_t> bytes(std::size_t n);
    std::span<const std::uint8_t> rest() { return bytes(remaining()); }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};
