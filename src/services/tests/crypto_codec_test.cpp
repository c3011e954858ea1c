// The hex and Base64 codecs by hand: what each refuses and the offset its reason names, which
// the library's own decoder would not give.
#include "services/crypto_codec.h"

#include <gtest/gtest.h>

namespace orvek::services {
namespace {

// The length comes from the view and not from a terminator, so zero bytes inside the text are
// kept.
std::vector<uint8_t> bytesOf(std::string_view s) {
    return {s.begin(), s.end()};
}

// An empty error marks a row that must be accepted, and only then does bytes count.
struct DecodeCase {
    std::string_view text;
    std::string_view bytes; // when accepted
    std::string_view error; // when refused
};

TEST(CryptoCodec, HexDecodeTable) {
    // The row with a zero byte gives its length, 3, because a view made from the bare literal
    // would end at that byte and expect nothing.
    const DecodeCase cases[] = {
        {"", "", ""},
        {"00ff10", std::string_view("\x00\xff\x10", 3), ""},
        {"FFfe", "\xff\xfe", ""},
        {"abc", "", "odd length 3"},
        {"0x10", "", "invalid character 'x' at offset 1"},
        {"12 34", "", "invalid character ' ' at offset 2"},
        // A bad character is named before an odd length.
        {"1g3", "", "invalid character 'g' at offset 1"},
        {"0é", "", "invalid character 'é' at offset 1"},
        {"00\xff", "", "invalid byte 0xff at offset 2"},
    };
    for (const DecodeCase& c : cases) {
        const Decoded d = hexDecode(c.text);
        EXPECT_EQ(d.error, c.error) << c.text;
        // For a refused text only the reason is checked, so these rows promise nothing about what
        // bytes holds after an error.
        if (c.error.empty()) {
            EXPECT_EQ(d.bytes, bytesOf(c.bytes)) << c.text;
        }
    }
}

TEST(CryptoCodec, HexEncodeIsLowerCaseHighHalfFirst) {
    EXPECT_EQ(hexEncode(bytesOf(std::string_view("\x00\xff\x10\xab", 4))), "00ff10ab");
    EXPECT_EQ(hexEncode({}), "");
}

TEST(CryptoCodec, Base64DecodeTable) {
    // In "Zh==" the letters stand for 25 and 33, bits 011001 and 100001. The first eight bits make
    // 0x66, 'f', and the last four, 0001, are dropped, so it decodes like "Zg==".
    const DecodeCase cases[] = {
        {"", "", ""},
        {"Zm9vYmFy", "foobar", ""},
        {"Zm9vYg==", "foob", ""},
        {"Zm9vYmE=", "fooba", ""},
        // Line breaks anywhere are skipped, offsets still count them.
        {"Zm9v\r\nYmFy\n", "foobar", ""},
        {"Zg\n==", "f", ""},
        // Unused low bits need not be zero.
        {"Zh==", "f", ""},
        {"Zg", "", "missing padding at offset 2"},
        {"Zm9vYg", "", "missing padding at offset 6"},
        {"Zm9v-_==", "", "invalid character '-' at offset 4"},
        {"Zm 9v", "", "invalid character ' ' at offset 2"},
        {"Z===", "", "padding out of place at offset 1"},
        {"=Zg=", "", "padding out of place at offset 0"},
        {"Zg=a", "", "character 'a' after the padding at offset 3"},
        {"Zg==Zg==", "", "character 'Z' after the padding at offset 4"},
        {"Zg===", "", "character '=' after the padding at offset 4"},
        {"Zm9v\xff", "", "invalid byte 0xff at offset 4"},
    };
    for (const DecodeCase& c : cases) {
        const Decoded d = base64Decode(c.text);
        EXPECT_EQ(d.error, c.error) << c.text;
        if (c.error.empty()) {
            EXPECT_EQ(d.bytes, bytesOf(c.bytes)) << c.text;
        }
    }
}

TEST(CryptoCodec, Base64RoundTripsEveryLengthAndByte) {
    std::vector<uint8_t> bytes;
    // At the top of each round bytes holds exactly n bytes, so the lengths run from 0 to 299 and
    // meet each remainder by three, and with it each form of padding.
    for (int n = 0; n < 300; n++) {
        const std::string text = base64Encode(bytes);
        EXPECT_EQ(text.size() % 4, 0u);
        const Decoded d = base64Decode(text);
        ASSERT_EQ(d.error, "") << n;
        EXPECT_EQ(d.bytes, bytes) << n;
        const Decoded h = hexDecode(hexEncode(bytes));
        EXPECT_EQ(h.bytes, bytes) << n;
        // Since 37 is odd, n * 37 + 11 takes 256 different values modulo 256 over 256 rounds in a
        // row, so each byte value has been added once n reaches 255.
        bytes.push_back(static_cast<uint8_t>(n * 37 + 11));
    }
}

} // namespace
} // namespace orvek::services
