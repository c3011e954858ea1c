// Streams over byte lists: a reader that walks the list by index and a writer that appends to
// it. Both hold the list itself, shared with its other holders, and touch its items under the
// list's guard.
#include "collections/list_makers.h"
#include "kernel/store_room.h"
#include "text/stream_providers.h"

#include <algorithm>

namespace orvek {

namespace {

class ByteListReaderProvider final : public ByteReadProvider {
public:
    explicit ByteListReaderProvider(Ref<ByteList> list)
        : list_(std::move(list)) { }
    ByteResult getNextByte() override {
        return list_->withItems([this](const std::vector<uint8_t>& items) -> ByteResult {
            if (static_cast<size_t>(off_) >= items.size()) return {0, true};
            return {items[static_cast<size_t>(off_++)], false};
        });
    }
    std::string readBytes(int32_t n) override {
        return list_->withItems([this, n](const std::vector<uint8_t>& items) -> std::string {
            const auto len = static_cast<int32_t>(items.size());
            if (n <= 0 || off_ >= len) return {};
            const int32_t end = n > len - off_ ? len : off_ + n;
            const auto* from = reinterpret_cast<const char*>(items.data());
            std::string out(from + off_, from + end);
            off_ = end;
            return out;
        });
    }

private:
    Ref<ByteList> list_;
    int32_t off_ = 0;
};

class ByteListWriterProvider final : public ByteWriteProvider {
public:
    explicit ByteListWriterProvider(Ref<ByteList> list)
        : list_(std::move(list)) { }
    // A growth refused for memory leaves the list as it was, so inside a word's StoreRoom it
    // is asked for once more after a collection (kernel/store_room.h).
    void writeBytes(std::string_view bytes) override {
        askForStore([&] {
            list_->appendAll({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
        });
    }
    void writeNextByte(uint8_t b) override {
        askForStore([&] { list_->append(b); });
    }

private:
    Ref<ByteList> list_;
};

} // namespace

Outcome<Ref<ByteReader>> newByteReaderFromBytes(Ref<ByteList> list) {
    if (!list) return makeError("NewByteReaderFromBytes: nil ByteList");
    return makeRef<ByteReader>(std::make_unique<ByteListReaderProvider>(std::move(list)));
}

Outcome<Ref<ByteWriter>> newByteWriterFromBytes(Ref<ByteList> list) {
    if (!list) return makeError("NewByteWriterFromBytes: nil ByteList");
    return makeRef<ByteWriter>(std::make_unique<ByteListWriterProvider>(std::move(list)));
}

Ref<ByteList> bytesToByteList(std::string_view bytes) {
    return newByteListFromString(bytes);
}

} // namespace orvek
