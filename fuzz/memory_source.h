// A fuzz input as a byte stream, handed out in reads of at most a few kilobytes, as a file's
// blocks would be.
#pragma once

#include "text/buffered_io.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace orvek::fuzz {

class MemorySource final : public ByteSource {
public:
    MemorySource(const void* data, size_t size)
        : data_(static_cast<const uint8_t*>(data))
        , size_(size) { }
    IoResult read(char* buf, size_t len) override {
        const size_t n = std::min({len, size_ - at_, size_t {4096}});
        if (n == 0) return {0, len != 0, nullptr};
        std::memcpy(buf, data_ + at_, n);
        at_ += n;
        return {n, false, nullptr};
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

} // namespace orvek::fuzz
