// Starting the program on a script, reading what it wrote, and running curl.
#include "serve_script.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace orvek::httpd_test {

namespace {

using namespace std::chrono_literals;

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool accepts(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The last header block of curl -i output (after any interim 1xx block) and the body.
void parseCurlOutput(const std::string& raw, CurlResult& r) {
    size_t at = 0;
    for (;;) {
        const size_t end = raw.find("\r\n\r\n", at);
        if (end == std::string::npos) return;
        std::istringstream block(raw.substr(at, end - at));
        std::string line;
        std::getline(block, line);
        if (line.size() > 12) r.status = std::atoi(line.c_str() + 9);
        r.headers.clear();
        while (std::getline(block, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            const size_t colon = line.find(':');
            if (colon == std::string::npos) continue;
            const size_t v = line.find_first_not_of(' ', colon + 1);
            r.headers[lower(line.substr(0, colon))] = v == std::string::npos ? "" : line.substr(v);
        }
        at = end + 4;
        if (raw.compare(at, 5, "HTTP/") != 0) break;
    }
    r.body = raw.substr(at);
}

} // namespace

// Below the range the system takes client ports from, so that the many connections of curl and
// wrk in parallel tests never hold the port a script is about to listen on.
int freePort() {
    static std::mt19937 pick(static_cast<uint32_t>(getpid()) ^ std::random_device {}());
    for (;;) {
        const int port = std::uniform_int_distribution<int>(20000, 32000)(pick);
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool free = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(fd);
        if (free) return port;
    }
}

ServedScript::ServedScript(std::string script, int port, unsigned openFiles, std::string failAlloc)
    : port_(port) {
    char tmpl[] = "/tmp/orvek-httpd-XXXXXX";
    dir_ = mkdtemp(tmpl);
    for (size_t at; (at = script.find("PORT")) != std::string::npos;)
        script.replace(at, 4, std::to_string(port));
    std::ofstream(dir_ + "/script.ovk") << script;
    // A program built for another machine starts through the emulator that runs the tests.
    std::vector<std::string> words;
#ifdef ORVEK_EMULATOR
    std::istringstream emulator(ORVEK_EMULATOR);
    for (std::string w; emulator >> w;)
        words.push_back(w);
#endif
    words.push_back(failAlloc.empty() ? ORVEK_BIN : ORVEK_FAILALLOC_BIN);
    words.push_back("-headless");
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    // Made before the fork, as the child may not allocate. A program whose allocations are
    // refused is not checked for leaks at its end: an object whose constructor is refused memory
    // half way is not given back (the language's objects delete through a hook of their own,
    // which a new-expression does not call), and that is no fault of what these tests serve.
    std::string armed = "ORVEK_FAIL_ALLOC=" + failAlloc;
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::string noLeakCheck = std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":detect_leaks=0";
    std::vector<char*> env;
    for (char** e = environ; *e; e++) {
        const std::string_view name(*e);
        if (failAlloc.empty()
            || (!name.starts_with("ORVEK_FAIL_ALLOC=") && !name.starts_with("ASAN_OPTIONS=")))
            env.push_back(*e);
    }
    if (!failAlloc.empty()) {
        env.push_back(armed.data());
        env.push_back(noLeakCheck.data());
    }
    env.push_back(nullptr);
    const std::string inPath = dir_ + "/script.ovk";
    const std::string outPath = dir_ + "/out.txt";
    const std::string errPath = dir_ + "/err.txt";
    pid_ = fork();
    if (pid_ == 0) {
        const int in = open(inPath.c_str(), O_RDONLY);
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        if (openFiles != 0) {
            const rlimit files {openFiles, openFiles};
            setrlimit(RLIMIT_NOFILE, &files);
        }
        execvpe(argv[0], argv.data(), env.data());
        _exit(127);
    }
    // The program starts slowly under the sanitizers; it either listens or ends.
    for (int i = 0; i < 1200 && !listening_; i++) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            reaped_ = true;
            return;
        }
        listening_ = accepts(port);
        if (!listening_) std::this_thread::sleep_for(50ms);
    }
}

ServedScript::~ServedScript() {
    if (!reaped_ && waitExit(0) == -1) {
        kill(pid_, SIGTERM);
        if (waitExit(5000) == -1) {
            kill(pid_, SIGKILL);
            waitExit(5000);
        }
    }
    std::filesystem::remove_all(dir_);
}

int ServedScript::waitExit(int limitMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    do {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            reaped_ = true;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (limitMs > 0) std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < until);
    return -1;
}

std::string ServedScript::out() const {
    return readFile(dir_ + "/out.txt");
}

std::string ServedScript::err() const {
    return readFile(dir_ + "/err.txt");
}

bool ServedScript::waitForOut(const std::string& text, int limitMs) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (out().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

int ServedScript::connectionThreads() const {
    int n = 0;
    std::error_code ec;
    for (const auto& e :
        std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/task", ec)) {
        std::ifstream comm(e.path() / "comm");
        std::string name;
        if (std::getline(comm, name) && name == "http conn") n++;
    }
    return n;
}

namespace {

// Starts curl on argv with its standard output on outFd: its pid, or -1. Under the emulator a
// child forked while other threads of the test run can hang before it reaches exec, and the
// reader of its output then waits for ever; so the children are forked one at a time, each is
// watched until it has reached exec (its end of a close-on-exec pipe closes), and one that has
// not within the bound is killed, having run nothing, and forked again.
pid_t spawnCurl(char* const* argv, int outFd) {
    static std::mutex forking;
    const std::lock_guard one(forking);
    for (int attempt = 0; attempt < 3; attempt++) {
        int reached[2];
        if (pipe2(reached, O_CLOEXEC) != 0) return -1;
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(outFd, 1);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            execvp("curl", argv);
            _exit(127);
        }
        close(reached[1]);
        pollfd p {reached[0], POLLIN, 0};
        int ready;
        while ((ready = poll(&p, 1, 30000)) < 0 && errno == EINTR) { }
        close(reached[0]);
        if (pid < 0 || ready != 0) return pid;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    return -1;
}

} // namespace

CurlResult curl(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"curl", "-sS", "-i", "--max-time", "60", "--noproxy", "*"};
    argv.insert(argv.end(), args.begin(), args.end());
    // Made before the fork: the child of a process with other threads may not allocate, since
    // a lock another thread held at the fork stays held in it.
    std::vector<char*> cargs;
    for (std::string& a : argv)
        cargs.push_back(a.data());
    cargs.push_back(nullptr);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return {};
    const pid_t pid = spawnCurl(cargs.data(), fds[1]);
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return {};
    }
    std::string raw;
    char buf[65536];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        raw.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    CurlResult r;
    r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    parseCurlOutput(raw, r);
    return r;
}

RawReply rawExchange(int port, const std::string& bytes, bool halfClose) {
    return rawExchange(port, std::vector<std::string> {bytes}, halfClose);
}

RawReply rawExchange(int port, const std::vector<std::string>& pieces, bool halfClose) {
    RawReply r;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval limit {60, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    bool sent = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    for (size_t i = 0; sent && i < pieces.size(); i++) {
        // The pause only makes separate segments likely; any split must be served alike.
        if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        sent = send(fd, pieces[i].data(), pieces[i].size(), MSG_NOSIGNAL)
            == static_cast<ssize_t>(pieces[i].size());
    }
    if (sent && halfClose) shutdown(fd, SHUT_WR);
    if (sent) {
        char buf[65536];
        for (;;) {
            const ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n > 0) {
                r.bytes.append(buf, static_cast<size_t>(n));
                continue;
            }
            r.closed = n == 0 || errno == ECONNRESET;
            break;
        }
    }
    close(fd);
    return r;
}

std::string urlOf(int port, const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(port) + path;
}

} // namespace orvek::httpd_test
