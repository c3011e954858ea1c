// The head of a request as the listener reads it off the wire, checked strictly: a head two
// readers could frame differently (two lengths, a length beside chunks, a coding we cannot
// undo) or one that does not follow the grammar is refused before any route sees it, since a
// request that is read one way here and another way by a proxy in front lets a client slip a
// second request past that proxy.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvek::services {

// The request line and the header fields, each field as sent with the white space around its
// value removed, and what they say about the body and the connection.
struct RequestHead {
    std::string method;
    // The target as sent, escaped.
    std::string target;
    // 0 for HTTP/1.0, 1 for HTTP/1.1.
    int minor = 1;
    std::vector<std::pair<std::string, std::string>> fields;
    std::string host;
    bool chunked = false;
    uint64_t contentLength = 0;
    // A declared length past what 64 bits hold.
    bool lengthOverflows = false;
    bool keepAlive = true;
    bool expectContinue = false;
};

// Why a head is refused: the status to answer with (0 when it is sound) and a text for the
// client.
struct HeadVerdict {
    unsigned status = 0;
    std::string why;
    explicit operator bool() const noexcept { return status != 0; }
};

// The length of the head at the start of the bytes (through its empty line, after any empty
// lines before the request line), or 0 while the bytes hold no whole head yet.
size_t requestHeadLength(std::string_view bytes);

// Checks the request line alone, once the bytes hold it whole but the head is not complete yet.
HeadVerdict checkRequestLine(std::string_view bytes);

// Reads a whole head as found by requestHeadLength.
HeadVerdict parseRequestHead(std::string_view head, RequestHead& out);

} // namespace orvek::services
