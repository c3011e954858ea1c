// What the HTTP client's tests share: the recorder started by the ctest fixture (its ports, its
// test CA, its log of each tag), unique tags, curl run as the independent peer, and Orvek
// scripts run on a session of their own with the ports filled in.
#pragma once

#include "session/api_session.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace orvek::httptest {

struct Recorder {
    std::string dir;
    int plain = 0;
    int second = 0;
    int tls = 0;
    std::string caFile() const { return dir + "/ca.pem"; }
};

// The recorder of ORVEK_HTTP_RECORDER_DIR; the test fails without one.
const Recorder& recorder();

// A tag no other request of any test process carries.
std::string uniqueTag(std::string_view name);

// The records of a tag, as the recorder keeps them (a JSON array).
nlohmann::json recordsOf(const std::string& tag);

// Asks the recorder until the tag has at least n records or the generous deadline passes.
nlohmann::json waitForRecords(const std::string& tag, size_t n);

// Runs curl with the arguments and gives its exit status.
int runCurl(const std::vector<std::string>& args);

// Replaces {P}, {S}, {T} (the plain, second and TLS ports) and {TAG} in a script.
std::string fillScript(std::string script, const std::string& tag);

// A local session, with the proxy variables of the environment cleared for the process once,
// so that no request of a test leaves through a proxy the machine happens to name.
ApiSession openSession();

// Runs the script and gives its output; a run that does not end well fails the test.
std::string runOrvek(const ApiSession& s, const std::string& script);

} // namespace orvek::httptest
