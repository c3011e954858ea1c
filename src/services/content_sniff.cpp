// The signature table of unlabelled bodies: markup after leading white space, then fixed
// byte patterns (some with a mask), the two container formats that need a little parsing, and
// last the text-or-binary decision.
#include "services/content_sniff.h"

#include <algorithm>
#include <array>

namespace orvek::services {

namespace {

using Bytes = std::span<const uint8_t>;

bool isWhite(uint8_t c) {
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

// A pattern of bytes; where mask is given, only the bits it sets are compared. A "?" in the
// pattern of a masked row is a don't-care byte (its mask byte is 0).
struct Signature {
    std::string_view pattern;
    std::string_view mask;
    std::string_view type;
};

bool matches(Bytes b, const Signature& s) {
    if (b.size() < s.pattern.size()) return false;
    for (size_t i = 0; i < s.pattern.size(); i++) {
        const auto want = static_cast<uint8_t>(s.pattern[i]);
        const uint8_t mask = s.mask.empty() ? 0xFF : static_cast<uint8_t>(s.mask[i]);
        if ((b[i] & mask) != (want & mask)) return false;
    }
    return true;
}

// Markup tags, compared without regard to case after leading white space; the tag must be
// followed by a space or ">".
constexpr std::array<std::string_view, 17> kHtmlTags {"<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT",
    "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE", "<A", "<STYLE", "<TITLE", "<B", "<BODY", "<BR",
    "<P", "<!--"};

bool htmlTagAt(Bytes b, std::string_view tag) {
    if (b.size() <= tag.size()) return false;
    for (size_t i = 0; i < tag.size(); i++) {
        uint8_t c = b[i];
        if (c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 'a' + 'A');
        if (c != static_cast<uint8_t>(tag[i])) return false;
    }
    const uint8_t end = b[tag.size()];
    return end == ' ' || end == '>';
}

using namespace std::string_view_literals;

// Fixed patterns, in the order they are tried.
const Signature kSignatures[] = {
    {"%PDF-", {}, "application/pdf"},
    {"%!PS-Adobe-", {}, "application/postscript"},
    {"\xFE\xFF", {}, "text/plain; charset=utf-16be"},
    {"\xFF\xFE", {}, "text/plain; charset=utf-16le"},
    {"\xEF\xBB\xBF", {}, "text/plain; charset=utf-8"},
    {"\x00\x00\x01\x00"sv, {}, "image/x-icon"},
    {"\x00\x00\x02\x00"sv, {}, "image/x-icon"},
    {"BM", {}, "image/bmp"},
    {"GIF87a", {}, "image/gif"},
    {"GIF89a", {}, "image/gif"},
    {"RIFF????WEBPVP", "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv, "image/webp"},
    {"\x89PNG\x0D\x0A\x1A\x0A", {}, "image/png"},
    {"\xFF\xD8\xFF", {}, "image/jpeg"},
    {"FORM????AIFF", "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "audio/aiff"},
    {"ID3", {}, "audio/mpeg"},
    {"OggS\x00"sv, {}, "application/ogg"},
    {"MThd\x00\x00\x00\x06"sv, {}, "audio/midi"},
    {"RIFF????AVI ", "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "video/avi"},
    {"RIFF????WAVE", "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "audio/wave"},
    {"wOFF", {}, "font/woff"},
    {"wOF2", {}, "font/woff2"},
    {"\x00\x01\x00\x00"sv, {}, "font/ttf"},
    {"OTTO", {}, "font/otf"},
    {"ttcf", {}, "font/collection"},
    {"\x1F\x8B\x08", {}, "application/x-gzip"},
    {"PK\x03\x04", {}, "application/zip"},
    {"Rar!\x1A\x07\x00"sv, {}, "application/x-rar-compressed"},
    {"Rar!\x1A\x07\x01\x00"sv, {}, "application/x-rar-compressed"},
    {"\x00"
     "asm"sv,
        {}, "application/wasm"},
};

// An ISO base media file whose first box is "ftyp" naming an "mp4" brand.
bool isMp4(Bytes b) {
    if (b.size() < 12) return false;
    const uint32_t box
        = (uint32_t {b[0]} << 24) | (uint32_t {b[1]} << 16) | (uint32_t {b[2]} << 8) | b[3];
    if (box % 4 != 0 || b.size() < box || box < 12) return false;
    auto at = [&](size_t i, std::string_view s) {
        return std::equal(s.begin(), s.end(), b.begin() + static_cast<std::ptrdiff_t>(i),
            [](char x, uint8_t y) { return static_cast<uint8_t>(x) == y; });
    };
    if (!at(4, "ftyp")) return false;
    if (at(8, "mp4")) return true;
    for (size_t i = 16; i + 3 <= box; i += 4)
        if (at(i, "mp4")) return true;
    return false;
}

// An EBML header whose document type is "webm".
bool isWebm(Bytes b) {
    static constexpr uint8_t kEbml[] = {0x1A, 0x45, 0xDF, 0xA3};
    if (b.size() < 4 || !std::equal(kEbml, kEbml + 4, b.begin())) return false;
    const size_t end = std::min<size_t>(b.size(), 38);
    for (size_t i = 4; i + 6 <= end; i++) {
        if (b[i] == 0x42 && b[i + 1] == 0x82) {
            for (size_t j = i + 2; j + 4 <= b.size() && j < i + 4; j++)
                if (b[j] == 'w' && b[j + 1] == 'e' && b[j + 2] == 'b' && b[j + 3] == 'm')
                    return true;
        }
    }
    return false;
}

bool isBinaryByte(uint8_t c) {
    return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}

} // namespace

std::string_view sniffContentType(Bytes body) {
    const Bytes b = body.first(std::min(body.size(), kSniffLength));
    Bytes markup = b;
    while (!markup.empty() && isWhite(markup.front()))
        markup = markup.subspan(1);
    for (std::string_view tag : kHtmlTags)
        if (htmlTagAt(markup, tag)) return "text/html; charset=utf-8";
    if (matches(markup, {"<?xml", {}, {}})) return "text/xml; charset=utf-8";
    for (const Signature& s : kSignatures)
        if (matches(b, s)) return s.type;
    if (b.size() > 35 && b[34] == 'L' && b[35] == 'P') return "application/vnd.ms-fontobject";
    if (isMp4(b)) return "video/mp4";
    if (isWebm(b)) return "video/webm";
    if (std::any_of(b.begin(), b.end(), isBinaryByte)) return "application/octet-stream";
    return "text/plain; charset=utf-8";
}

} // namespace orvek::services
