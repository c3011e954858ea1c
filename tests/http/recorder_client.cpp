// The recorder's client side for the tests: the ports file, the log read with the HTTP layer
// directly (not through the client under test), curl as a child process and scripts on sessions.
#include "recorder_client.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// POSIX leaves it to the program to declare this; runCurl hands it to the child as its
// environment.
extern char** environ;

namespace orvek::httptest {

namespace {

// On a missing variable, file or JSON object the ports stay 0, which recorder() reports as a test
// failure.
Recorder loadRecorder() {
    Recorder r;
    const char* dir = std::getenv("ORVEK_HTTP_RECORDER_DIR");
    if (!dir) return r;
    r.dir = dir;
    std::ifstream in(r.dir + "/ports.json");
    if (!in) return r;
    // With exceptions turned off, broken JSON gives a discarded value, which is no object and so
    // takes the return below.
    nlohmann::json ports = nlohmann::json::parse(in, nullptr, false);
    if (!ports.is_object()) return r;
    r.plain = ports.value("plain", 0);
    r.second = ports.value("second", 0);
    r.tls = ports.value("tls", 0);
    return r;
}

// libcurl may call this several times for one body, so it appends. Returning anything but the full
// byte count would abort the transfer.
size_t collect(char* buf, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(buf, size * n);
    return size * n;
}

void replaceAll(std::string& s, std::string_view from, const std::string& to) {
    // The search resumes behind the inserted text, so a replacement that contains `from` is not
    // expanded again. `from` must not be empty, or the loop would not end.
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
}

} // namespace

const Recorder& recorder() {
    static const Recorder r = loadRecorder();
    // Checked on every call, not just on loading, so each test that needs the recorder fails by
    // itself.
    EXPECT_NE(r.plain, 0) << "no recorder: run the tests through ctest, whose fixture starts it";
    return r;
}

std::string uniqueTag(std::string_view name) {
    static std::atomic<int> n {0};
    // The process id separates test processes running at once, the counter the calls within one:
    // "reply-4711-0", then "reply-4711-1".
    return std::string(name) + "-" + std::to_string(getpid()) + "-" + std::to_string(n++);
}

nlohmann::json recordsOf(const std::string& tag) {
    std::string body;
    CURL* h = curl_easy_init();
    // The tag enters the URL unescaped, so it has to consist of characters that are valid there.
    const std::string url
        = "http://127.0.0.1:" + std::to_string(recorder().plain) + "/_log?tag=" + tag;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    // An empty string makes libcurl ignore proxy variables, so the log is read directly even while
    // a test has one set.
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, 60L);
    const CURLcode rc = curl_easy_perform(h);
    curl_easy_cleanup(h);
    EXPECT_EQ(rc, CURLE_OK) << curl_easy_strerror(rc);
    nlohmann::json j = nlohmann::json::parse(body, nullptr, false);
    return j.is_array() ? j : nlohmann::json::array();
}

nlohmann::json waitForRecords(const std::string& tag, size_t n) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        nlohmann::json j = recordsOf(tag);
        // The log is asked at least once, and what came last is returned even when it is short of
        // n, so callers must check the size.
        if (j.size() >= n || std::chrono::steady_clock::now() > deadline) return j;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

int runCurl(const std::vector<std::string>& args) {
    // No shell is involved, so the star reaches curl as it is and turns proxies off for all hosts.
    std::vector<std::string> all {"curl", "--silent", "--show-error", "--output", "/dev/null",
        "--noproxy", "*", "--max-time", "60"};
    all.insert(all.end(), args.begin(), args.end());
    // These pointers lead into the strings of `all`, which must not change until the spawn is
    // done.
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    // -1 stands for a curl that could not be started or was ended by a signal, apart from curl's
    // own exit codes.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string fillScript(std::string script, const std::string& tag) {
    const Recorder& r = recorder();
    replaceAll(script, "{P}", std::to_string(r.plain));
    replaceAll(script, "{S}", std::to_string(r.second));
    replaceAll(script, "{T}", std::to_string(r.tls));
    // Replaced last, so placeholders inside a tag would stay as they are.
    replaceAll(script, "{TAG}", tag);
    return script;
}

ApiSession openSession() {
    // A static initializer runs once per process, so a proxy variable that a test sets later
    // survives further calls.
    static const bool cleared = [] {
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                 "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
            unsetenv(name);
        return true;
    }();
    (void)cleared;
    auto s = newApiSession({SessionKind::Local, true, 0});
    EXPECT_TRUE(s.ok());
    return std::move(s).value();
}

std::string runOrvek(const ApiSession& s, const std::string& script) {
    RunResult r = s.runScriptWithOutput(script);
    // A failure is recorded without leaving the test, so callers still reach their cleanup, such
    // as unsetting a variable.
    EXPECT_EQ(r.status, RunStatus::Ok) << (r.unwrap() ? r.unwrap()->text() : "") << "\n" << script;
    return r.output;
}

} // namespace orvek::httptest
