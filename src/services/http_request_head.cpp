// The strict reading of a request head: the request line, the field lines and the framing they
// declare.
#include "services/http_request_head.h"

#include "services/http_header.h"

#include <charconv>
#include <strings.h>

namespace orvek::services {

namespace {

// Header names and codings compare without regard to case. The sizes are compared first because
// the views have no terminating zero, and strncasecmp must stay inside both.
bool sameWord(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// Calls f on each element of a comma-separated list, trimmed; empty elements are skipped, as
// the list rule allows them.
template <class F> void eachListItem(std::string_view list, F&& f) {
    // "a, ,b" calls f with "a" and "b". For the last element comma is npos, so substr takes the
    // rest and the loop ends.
    while (!list.empty()) {
        const size_t comma = list.find(',');
        const std::string_view item = trimBlanks(list.substr(0, comma));
        if (!item.empty()) f(item);
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
}

// A refusal tests true and an empty verdict means success, which is why callers can write if
// (HeadVerdict v = ...) return v.
HeadVerdict refuse(unsigned status, std::string why) {
    return HeadVerdict {status, "HttpListener: " + std::move(why)};
}

// Takes the next line off the text, without its line end; a bare CR anywhere in it is an error
// (it ends a line for some readers and not for others).
bool nextLine(std::string_view& text, std::string_view& line) {
    // Without a line feed the rest of the text is the line and the text becomes empty, so callers
    // looping on it come to an end.
    const size_t lf = text.find('\n');
    line = text.substr(0, lf);
    text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
    // Only one CR belongs to the line end. "a\r\r\n" keeps the other, and the search below refuses
    // it.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line.find('\r') == std::string_view::npos;
}

HeadVerdict parseRequestLine(std::string_view line, RequestHead& out) {
    const size_t sp1 = line.find(' ');
    const size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    // There must be exactly two spaces. "GET /a b HTTP/1.1" has three and is refused, so no part
    // of the target is guessed at.
    if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos)
        return refuse(400, "malformed request line");
    const std::string_view method = line.substr(0, sp1);
    const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    const std::string_view version = line.substr(sp2 + 1);
    if (!validHeaderFieldName(method)) return refuse(400, "malformed request method");
    if (target.empty()) return refuse(400, "malformed request target");
    for (char ch : target) {
        // Where char is signed, bytes from 0x80 up would be negative and fail the test as control
        // characters; the cast lets them pass.
        const auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c == 0x7f) return refuse(400, "malformed request target");
    }
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    // The size test comes first so that the fixed positions exist. "HTTP/1.10" has nine characters
    // and is refused.
    if (version.size() != 8 || version.substr(0, 5) != "HTTP/" || !digit(version[5])
        || version[6] != '.' || !digit(version[7]))
        return refuse(400, "malformed HTTP version");
    // The form is settled before the number, so "HTTP/2.0" gets 505 while "HTTP/x.1" gets 400.
    if (version[5] != '1') return refuse(505, "HTTP version not supported");
    // The output is filled only after every check of the line has passed.
    out.method = method;
    out.target = target;
    // A later 1.x is read as the latest we speak.
    out.minor = version[7] == '0' ? 0 : 1;
    return {};
}

// Every Content-Length value must be digits only, and all must agree.
HeadVerdict readContentLength(const std::vector<std::string_view>& values, RequestHead& out) {
    std::string_view first;
    bool bad = false;
    for (std::string_view v : values)
        eachListItem(v, [&](std::string_view item) {
            // Items are compared as text: "5, 5" is accepted as 5, but "5, 05" is refused although
            // the numbers are equal.
            if (item.find_first_not_of("0123456789") != std::string_view::npos) bad = true;
            if (first.empty()) first = item;
            if (item != first) bad = true;
        });
    // first is still empty when the values held nothing but commas and blanks.
    if (bad || first.empty()) return refuse(400, "malformed Content-Length");
    // With digits only, the one failure left is a number too large for the field. from_chars then
    // leaves contentLength as it was, so a caller must look at lengthOverflows before using it.
    auto [p, ec] = std::from_chars(first.data(), first.data() + first.size(), out.contentLength);
    out.lengthOverflows = ec == std::errc::result_out_of_range;
    return {};
}

// Only chunked is understood, and it must come last (otherwise the body's end is unknowable).
HeadVerdict readTransferEncoding(const std::vector<std::string_view>& values, RequestHead& out) {
    std::vector<std::string_view> codings;
    // Codings from repeated fields are joined in order, so the rules below see one list however it
    // was split.
    for (std::string_view v : values)
        eachListItem(v, [&](std::string_view item) { codings.push_back(item); });
    if (codings.empty() || !sameWord(codings.back(), "chunked"))
        return refuse(400, "Transfer-Encoding does not end in chunked");
    // This precedes the count test so that "chunked, chunked" is a 400. "gzip, chunked" is well
    // formed but not supported, and gets 501.
    for (size_t i = 0; i + 1 < codings.size(); i++)
        if (sameWord(codings[i], "chunked")) return refuse(400, "chunked applied twice");
    if (codings.size() > 1) return refuse(501, "transfer coding not implemented");
    out.chunked = true;
    return {};
}

// A host as a request names it: a name or an address, with an optional port; an address in
// brackets may hold colons.
bool validHost(std::string_view host) {
    // Checks characters only, not where colons or brackets stand; an empty value passes.
    for (char ch : host) {
        const auto c = static_cast<unsigned char>(ch);
        const bool plain
            = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!plain && std::string_view("-._~%!$&'()*+,;=:[]").find(ch) == std::string_view::npos)
            return false;
    }
    return true;
}

// Empty lines before the request line are skipped.
size_t emptyLinesLength(std::string_view bytes) {
    size_t at = 0;
    for (;;) {
        // Near the end substr gives a shorter piece, which matches neither form. A lone CR there
        // is left in place, since its line feed may still come.
        if (bytes.substr(at, 2) == "\r\n")
            at += 2;
        else if (bytes.substr(at, 1) == "\n")
            at += 1;
        else
            return at;
    }
}

} // namespace

// Gives the length of a complete head, counting leading empty lines and the closing one, or 0
// while the end has not arrived. In "GET / HTTP/1.0\n\n" the first line feed is at 14, so the
// result is 16.
size_t requestHeadLength(std::string_view bytes) {
    // Without this skip, two empty lines ahead of the request would be taken for the end of a
    // head.
    const size_t at = emptyLinesLength(bytes);
    for (size_t lf = bytes.find('\n', at); lf != std::string_view::npos;
         lf = bytes.find('\n', lf + 1)) {
        if (bytes.substr(lf + 1, 1) == "\n") return lf + 2;
        if (bytes.substr(lf + 1, 2) == "\r\n") return lf + 3;
    }
    return 0;
}

namespace {

// Takes the request line off the head, after any empty lines.
HeadVerdict takeRequestLine(std::string_view& head, RequestHead& out) {
    std::string_view line;
    // If the head holds only empty lines, the last one reaches parseRequestLine and is refused
    // there. The head is advanced in place, so the caller goes on with the field lines.
    do {
        if (!nextLine(head, line)) return refuse(400, "bare CR in request line");
    } while (line.empty() && !head.empty());
    return parseRequestLine(line, out);
}

} // namespace

// Judges the request line as soon as it is there, before the rest of the head. An empty verdict
// can also mean that no full line has come, so it does not replace parseRequestHead.
HeadVerdict checkRequestLine(std::string_view bytes) {
    bytes.remove_prefix(emptyLinesLength(bytes));
    const size_t lf = bytes.find('\n');
    if (lf == std::string_view::npos) return {};
    RequestHead scratch;
    // The view ends with this line, so takeRequestLine cannot run on into the fields. What it
    // parses goes into scratch and is dropped.
    std::string_view line = bytes.substr(0, lf + 1);
    return takeRequestLine(line, scratch);
}

HeadVerdict parseRequestHead(std::string_view head, RequestHead& out) {
    if (HeadVerdict v = takeRequestLine(head, out)) return v;
    std::string_view line;
    while (!head.empty()) {
        if (!nextLine(head, line)) return refuse(400, "bare CR in header field");
        // The empty line ends the fields; anything after it is not read.
        if (line.empty()) break;
        // Tested before the colon, because a continuation line may contain one and would pass for
        // a field of its own.
        if (line.front() == ' ' || line.front() == '\t')
            return refuse(400, "folded header field line");
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) return refuse(400, "header field without a colon");
        // The name is not trimmed, unlike the value, so a blank before the colon reaches the name
        // check.
        const std::string_view name = line.substr(0, colon);
        const std::string_view value = trimBlanks(line.substr(colon + 1));
        if (!validHeaderFieldName(name)) return refuse(400, "malformed header field name");
        if (!validHeaderFieldValue(value)) return refuse(400, "malformed header field value");
        out.fields.emplace_back(name, value);
    }
    // The values are gathered first because the rules below depend on how often a field occurs and
    // on which occur together, whatever their order.
    std::vector<std::string_view> hosts, lengths, codings, connection;
    for (const auto& [name, value] : out.fields) {
        if (sameWord(name, "Host")) hosts.push_back(value);
        if (sameWord(name, "Content-Length")) lengths.push_back(value);
        if (sameWord(name, "Transfer-Encoding")) codings.push_back(value);
        if (sameWord(name, "Connection")) connection.push_back(value);
        if (sameWord(name, "Expect") && sameWord(value, "100-continue"))
            out.expectContinue = out.minor == 1;
    }
    // Version 1.0 may leave Host out and 1.1 may not. Two are refused even when equal.
    if (hosts.size() > 1 || (hosts.empty() && out.minor == 1))
        return refuse(400, "missing or repeated Host header");
    if (!hosts.empty() && !validHost(hosts.front())) return refuse(400, "malformed Host header");
    if (!hosts.empty()) out.host = hosts.front();
    if (!codings.empty()) {
        if (out.minor == 0) return refuse(400, "Transfer-Encoding in an HTTP/1.0 request");
        // The two fields could place the end of the body differently, so neither is preferred.
        if (!lengths.empty()) return refuse(400, "both Content-Length and Transfer-Encoding");
        if (HeadVerdict v = readTransferEncoding(codings, out)) return v;
    } else if (!lengths.empty()) {
        if (HeadVerdict v = readContentLength(lengths, out)) return v;
    }
    bool close = false, keepAlive = false;
    for (std::string_view v : connection)
        eachListItem(v, [&](std::string_view item) {
            close = close || sameWord(item, "close");
            keepAlive = keepAlive || sameWord(item, "keep-alive");
        });
    // close wins over everything. Otherwise 1.1 stays open by default and 1.0 only on request, so
    // "keep-alive, close" closes in both.
    out.keepAlive = !close && (out.minor == 1 || keepAlive);
    return {};
}

} // namespace orvek::services
