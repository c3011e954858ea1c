// The program under test serving a script on 127.0.0.1, and curl as its client: the script is
// started headless on a free port, and each request is one curl process whose status, headers
// and body are read back.
#pragma once

#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace orvek::httpd_test {

// Words every script shares: a route on a new pipe (the listener is on the z stack), the
// parameters of a pip that serves it, and handlers: a greeting, the length of the body, and
// the stop.
inline constexpr const char* kPrelude = R"(
: answer y:.res.setBodyFromString^ true y:.reply >pipe ;
: route 16 pipe::new >ys "r" 0 y:peek z:.handle^ ys> ;
: pip Pip.newPipParams^ >xs x:.jobs! z:peek x:.listener! xs> ;
: hello >xs x:.jobs foreach i >ys "hello " y:.req.pathParams.name str::cat answer ydrop /foreach xdrop ;
: size >xs x:.jobs foreach i >ys y:.req.getBodyAsBytes^ .len nip toString answer ydrop /foreach xdrop ;
: stop >xs x:.jobs foreach i >ys "bye" answer x:.listener.shutdown^ nif "shutdown: " $ $ nl then
  ydrop /foreach xdrop ;
)";

// A port nobody listens on right now.
int freePort();

class ServedScript {
public:
    // Writes the script with every "PORT" replaced and starts the program on it, with at most
    // openFiles descriptors when that is not 0; waits until the port takes connections (or the
    // program ends). With failAlloc, the program is the one built to refuse allocations, armed
    // with it (ORVEK_FAIL_ALLOC).
    ServedScript(std::string script, int port, unsigned openFiles = 0, std::string failAlloc = {});
    ~ServedScript();
    ServedScript(const ServedScript&) = delete;
    ServedScript& operator=(const ServedScript&) = delete;

    int port() const { return port_; }
    bool listening() const { return listening_; }
    pid_t pid() const { return pid_; }
    // Waits for the program's end (up to the limit) and gives its exit status, -1 on time-out.
    int waitExit(int limitMs);
    // What the program wrote so far.
    std::string out() const;
    std::string err() const;
    // Waits until standard output holds the text; false after the limit.
    bool waitForOut(const std::string& text, int limitMs) const;
    // The program's threads that serve a connection right now (the server names them
    // "http conn").
    int connectionThreads() const;

private:
    std::string dir_;
    int port_;
    pid_t pid_ = -1;
    bool listening_ = false;
    bool reaped_ = false;
};

struct CurlResult {
    // curl's own exit status (0, or 52 for an empty reply, ...).
    int exit = -1;
    int status = 0;
    // Header names in lower case, the last value of each.
    std::map<std::string, std::string> headers;
    std::string body;
};

// Runs curl with the arguments (the URL among them) and reads its answer.
CurlResult curl(const std::vector<std::string>& args);

// What came back for bytes written to a fresh connection in one piece: everything read, and
// whether the server closed the connection (rather than the wait running out).
struct RawReply {
    std::string bytes;
    bool closed = false;
};

// Writes the bytes to a new connection and reads until the server closes it or, after a
// minute, gives up; with halfClose the client's side is shut after the bytes.
RawReply rawExchange(int port, const std::string& bytes, bool halfClose = false);
// The same with the bytes written in pieces, each sent on its own a moment after the last.
RawReply rawExchange(int port, const std::vector<std::string>& pieces, bool halfClose = false);

// The URL of a path on the script's port.
std::string urlOf(int port, const std::string& path);

} // namespace orvek::httpd_test
