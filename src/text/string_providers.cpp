// Streams over texts and the null stream that reads nothing and discards everything.
#include "text/stream_providers.h"

namespace orvek {

namespace {

// Supplies text readers over an in-memory string, and a shared reader and writer that hold
// nothing. A string reader owns its text and a position, which readNextRuneFromString advances by
// one character per call until it reports the end. The null pair is made on first use, marked
// immortal and handed out as plain pointers.
class StringReaderProvider final : public TextReadProvider {
public:
    explicit StringReaderProvider(std::string s)
        : s_(std::move(s)) { }
    RuneResult getNextRune() override { return readNextRuneFromString(s_, off_, "string stream"); }

private:
    std::string s_;
    // Counts bytes, not characters.
    int32_t off_ = 0;
};

// Holds nothing, so every thread may share the one reader and the one writer over it.
class NullTextProvider final : public TextReadProvider,
                               public TextWriteProvider,
                               public ThreadSafeProvider {
public:
    RuneResult getNextRune() override { return {0, true}; }
    void writeLine(std::string_view) override { }
    void writeRune(int32_t) override { }
    void writeString(std::string_view) override { }
};

} // namespace

// For "aé", three bytes long, off goes from 0 to 1 to 3, and the next call reports the end.
RuneResult readNextRuneFromString(std::string_view s, int32_t& off, std::string_view label) {
    // The end leaves off unchanged, so further calls report it again.
    if (off < 0 || static_cast<size_t>(off) >= s.size()) return {0, true};
    const auto at = static_cast<size_t>(off);
    const auto b0 = static_cast<unsigned char>(s[at]);
    if (b0 < 0x80) {
        off++;
        return {b0, false};
    }
    int32_t r;
    const int n = decodeUtf8(s, at, r);
    if (r < 0) raisef("%s: invalid UTF-8 at offset %d", label, off);
    off += n;
    return {r, false};
}

Ref<TextReader> newTextReaderFromString(std::string text) {
    return makeRef<TextReader>(std::make_unique<StringReaderProvider>(std::move(text)));
}

TextReader* nullTextReader() {
    // Initialisation of a local static runs once, even when threads race to make the first call.
    static TextReader* r = [] {
        auto* reader = new TextReader(std::make_unique<NullTextProvider>());
        reader->makeImmortal();
        return reader;
    }();
    return r;
}

TextWriter* nullTextWriter() {
    static TextWriter* w = [] {
        auto* writer = new TextWriter(std::make_unique<NullTextProvider>());
        writer->makeImmortal();
        return writer;
    }();
    return w;
}

} // namespace orvek
