// The HTTP layer's handles, shared by every send of the process: the library's one-time set-up,
// one locked share of the name cache and TLS sessions, and a pool of idle lanes. A lane is a
// transfer handle inside a multi handle of its own; its connections stay open in the multi's
// cache between sends, so sends that take the same lane reuse them. Lanes rather than one shared
// connection cache, because the library refuses to share one connection cache between threads
// that transfer at the same time.
#pragma once

#include <curl/curl.h>

namespace orvek::services {

struct CurlLane {
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
};

// Readies the process-wide tables of the lanes; the services record's install step calls it
// once, before any thread sends. The library itself is set up on the first share or lane.
void installCurl();

// The share every transfer handle is given.
CURLSH* curlShare();

// Takes the lane used last (whose connections are the likeliest to be wanted again), or makes
// a new one; null when the library cannot make one.
CurlLane* takeCurlLane();
// Gives a lane back once its transfer has left its multi handle. Past a handful of idle lanes
// the lane is closed with its connections.
void giveCurlLane(CurlLane* lane);

// The number of lanes made and not closed, for the tests.
int curlLanesOpen();

} // namespace orvek::services
