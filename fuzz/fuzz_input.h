#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace quibrel::fuzz {

// The fuzzer's bytes, taken front to back. Past the end every read gives zero, so any input,
// however short, gives a value to every read; a file in the corpus holds the values' bytes in the
// order the target reads them.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    [[nodiscard]] bool AtEnd() const { return size_ == 0; }

    [[nodiscard]] std::uint8_t Byte()
    {
        if (size_ == 0)
            return 0;
        --size_;
        return *data_++;
    }

    // Little-endian, as the corpus files are written.
    template <typename Number> [[nodiscard]] Number Read()
    {
        std::uint64_t bits = 0;
        for (std::size_t i = 0; i < sizeof(Number); ++i)
            bits |= std::uint64_t{Byte()} << (8 * i);
        Number number;
        std::memcpy(&number, &bits, sizeof number);
        return number;
    }

    // The bytes up to the next NUL, which is passed over, or to the end.
    [[nodiscard]] std::string_view Piece()
    {
        const void* nul = size_ == 0 ? nullptr : std::memchr(data_, 0, size_);
        const std::size_t length =
            nul == nullptr
                ? size_
                : static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - data_);
        const std::string_view piece(reinterpret_cast<const char*>(data_), length);
        Skip(nul == nullptr ? length : length + 1);
        return piece;
    }

    // Whatever has not been read.
    [[nodiscard]] std::string_view Rest()
    {
        const std::string_view rest(reinterpret_cast<const char*>(data_), size_);
        Skip(size_);
        return rest;
    }

private:
    void Skip(std::size_t count)
    {
        data_ += count;
        size_ -= count;
    }

    const std::uint8_t* data_;
    std::size_t size_;
};

// A broken rule ends the run as a crash, so that libFuzzer keeps the input that broke it and the
// message says which rule it was.
inline void Check(bool holds, const char* rule)
{
    if (holds)
        return;
    std::fprintf(stderr, "==broken rule: %s\n", rule);
    std::abort();
}

} // namespace quibrel::fuzz
