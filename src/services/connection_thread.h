// A connection served by a thread of its own, with blocking reads and writes, for one request
// that needs waits the event loop does not make (a body beyond the loop's share, a
// 100-continue): the thread reads the request again from its first byte, reads its body, hands
// the job over and waits for the answer, writes the reply, and gives the connection back.
#pragma once

#include "services/serve_state.h"

#include <functional>
#include <string>

namespace orvek::services {

// Takes a connection back between requests, with the bytes read past the last one: false when
// nobody takes it any more, and the connection is then closed.
using GiveBack = std::function<bool(int fd, std::string peer, std::string buffered)>;

// Serves the request whose whole head begins the buffered bytes on a thread of its own; false,
// with the connection still the caller's, when no thread starts.
bool serveOnThread(
    ServeState& state, int fd, std::string peer, std::string buffered, GiveBack back);

} // namespace orvek::services
