// The hex and Base64 codecs and the class-only language types Hex and Base64.
#include "services/crypto_codec.h"

#include "kernel/format.h"
#include "kernel/run_provider.h"
#include "kernel/security.h"
#include "kernel/task.h"
#include "services/ascii_text.h"
#include "services/crypto_bytes.h"
#include "services/crypto_types.h"
#include "types/builtin_creators.h"
#include "types/member_table.h"

#include <array>

namespace orvek::services {

namespace {

// Turns bytes into hex or Base64 text and back, and offers both as class methods of the language.
// The decoders report a refusal as the error of a Decoded instead of raising, and codecDecode
// turns it into a fault under the member's name. The conversions share nothing but constant
// tables; one encode and one decode word serve both types, with the row's sub-code choosing the
// codec.
constexpr std::string_view kHexDigits = "0123456789abcdef";
constexpr std::string_view kBase64Alphabet
    = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Cannot be 0, which is the value of 'A'.
constexpr int8_t kNoDigit = -1;

constexpr std::array<int8_t, 256> base64Values() {
    std::array<int8_t, 256> values {};
    for (int8_t& v : values)
        v = kNoDigit;
    for (size_t i = 0; i < kBase64Alphabet.size(); i++)
        values[static_cast<uint8_t>(kBase64Alphabet[i])] = static_cast<int8_t>(i);
    return values;
}
constexpr std::array<int8_t, 256> kBase64Values = base64Values();

// The character at the offset for a reason text: a whole UTF-8 sequence, or the lone byte.
std::string badCharacter(std::string_view text, size_t at) {
    int32_t rune = 0;
    decodeUtf8(text, at, rune);
    if (rune < 0)
        return format("byte 0x%02x", static_cast<unsigned>(static_cast<uint8_t>(text[at])));
    return format("character %q", rune);
}

Decoded refused(std::string reason) {
    return {{}, std::move(reason)};
}

} // namespace

std::string hexEncode(std::span<const uint8_t> bytes) {
    std::string out(bytes.size() * 2, '\0');
    for (size_t i = 0; i < bytes.size(); i++) {
        out[2 * i] = kHexDigits[bytes[i] >> 4];
        out[2 * i + 1] = kHexDigits[bytes[i] & 0xF];
    }
    return out;
}

Decoded hexDecode(std::string_view text) {
    // All characters are checked before the length, so "abz" is refused for the character at
    // offset 2, not for its odd length 3. This pass also ensures that the digit values combined
    // below are not negative.
    for (size_t i = 0; i < text.size(); i++)
        if (hexDigitValue(text[i]) < 0)
            return refused(format("invalid %s at offset %d", badCharacter(text, i), i));
    if (text.size() % 2 != 0) return refused(format("odd length %d", text.size()));
    Decoded d;
    d.bytes.resize(text.size() / 2);
    for (size_t i = 0; i < d.bytes.size(); i++)
        d.bytes[i] = static_cast<uint8_t>(
            hexDigitValue(text[2 * i]) << 4 | hexDigitValue(text[2 * i + 1]));
    return d;
}

std::string base64Encode(std::span<const uint8_t> bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Three bytes make one 24-bit number, cut into four 6-bit indexes from the top: 4D 61 6E
        // gives 19, 22, 5 and 46, which is "TWFu".
        const uint32_t n = uint32_t {bytes[i]} << 16 | uint32_t {bytes[i + 1]} << 8 | bytes[i + 2];
        for (int shift = 18; shift >= 0; shift -= 6)
            out += kBase64Alphabet[(n >> shift) & 63];
    }
    const size_t rest = bytes.size() - i;
    // One or two bytes left over are filled up with zero bits: 4D alone gives the indexes 19 and
    // 16, so "TQ==".
    if (rest > 0) {
        uint32_t n = uint32_t {bytes[i]} << 16;
        if (rest == 2) n |= uint32_t {bytes[i + 1]} << 8;
        out += kBase64Alphabet[(n >> 18) & 63];
        out += kBase64Alphabet[(n >> 12) & 63];
        out += rest == 2 ? kBase64Alphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

Decoded base64Decode(std::string_view text) {
    Decoded d;
    d.bytes.reserve(text.size() / 4 * 3);
    uint32_t group = 0;
    int filled = 0; // characters of the current group of four, padding included
    int padding = 0; // padding characters in the current group
    bool ended = false;
    for (size_t i = 0; i < text.size(); i++) {
        const char c = text[i];
        // Line breaks are skipped before any other check, so they may stand inside a group or
        // after the padding, while i still counts them in reported offsets.
        if (c == '\r' || c == '\n') continue;
        if (ended)
            return refused(format("%s after the padding at offset %d", badCharacter(text, i), i));
        if (c == '=') {
            // One character carries only 6 bits, less than a byte, so padding can stand only in
            // the third or fourth place of a group.
            if (filled < 2) return refused(format("padding out of place at offset %d", i));
            padding++;
        } else {
            // The cast keeps a byte of 0x80 or above from becoming a negative index where char is
            // signed.
            const int8_t v = kBase64Values[static_cast<uint8_t>(c)];
            if (v == kNoDigit)
                return refused(format("invalid %s at offset %d", badCharacter(text, i), i));
            if (padding > 0)
                return refused(
                    format("%s after the padding at offset %d", badCharacter(text, i), i));
            group = group << 6 | static_cast<uint32_t>(v);
        }
        if (++filled < 4) continue;
        // Each padding character stands for six absent bits, so the shift brings the bytes to
        // their usual places: "TQ==" holds 19 << 6 | 16 = 1232, shifted by 12 to 0x4D0000, and
        // only the top byte 4D is pushed.
        group <<= 6 * padding;
        d.bytes.push_back(static_cast<uint8_t>(group >> 16));
        if (padding < 2) d.bytes.push_back(static_cast<uint8_t>(group >> 8));
        if (padding < 1) d.bytes.push_back(static_cast<uint8_t>(group));
        // A padded group closes the text: after it only line breaks are accepted.
        ended = padding > 0;
        group = 0;
        filled = 0;
        padding = 0;
    }
    // Text may not stop inside a group, so "TWF" is refused at offset 3.
    if (filled != 0) return refused(format("missing padding at offset %d", text.size()));
    return d;
}

namespace {

// `encode` of Hex (sub-code 0) and of Base64 (1): ( bytes -- text ). The text's length is
// known from the bytes', so one too long for a String is refused before it is made.
void codecEncode(RunFrame& f, const TypeObjPair&, int32_t base64) {
    ValueStack& ds = f.rp->dataStack;
    const ByteInput in = popCryptoBytes(ds);
    const uint64_t n = in.bytes().size();
    checkTextLength(base64 ? (n + 2) / 3 * 4 : n * 2, base64 ? "Base64.encode" : "Hex.encode");
    ds.push(Value::ofStr(base64 ? base64Encode(in.bytes()) : hexEncode(in.bytes())));
}

// `decode` of Hex (sub-code 0) and of Base64 (1): ( text -- bytes ).
void codecDecode(RunFrame& f, const TypeObjPair&, int32_t base64) {
    ValueStack& ds = f.rp->dataStack;
    const std::string_view who = base64 ? "Base64.decode" : "Hex.decode";
    const std::string text = popStringArg(ds, who);
    Decoded d = base64 ? base64Decode(text) : hexDecode(text);
    // An empty error is the mark of success, so empty text decodes to an empty list, while three
    // hex digits fault for their odd length.
    if (!d.error.empty()) raise(errorf("%s: %w", who, makeError(d.error)));
    pushByteList(ds, std::move(d.bytes));
}

constexpr MemberRow kHexMembers[] = {
    classMethodRow("encode", codecEncode, 0, kCrypto),
    classMethodRow("decode", codecDecode, 0, kCrypto),
};

constexpr MemberRow kBase64Members[] = {
    classMethodRow("encode", codecEncode, 1, kCrypto),
    classMethodRow("decode", codecDecode, 1, kCrypto),
};

} // namespace

Ref<Type> createHexType(std::string_view name) {
    return withMembers(createClassOnlyType(name), kHexMembers);
}

Ref<Type> createBase64Type(std::string_view name) {
    return withMembers(createClassOnlyType(name), kBase64Members);
}

} // namespace orvek::services
