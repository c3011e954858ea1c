// The peers of the break cases: a script that breaks a wait at the top of one line and inside a
// definition on the next, a server that never answers, and processes that hold a database's
// lock (Python's sqlite3 and psql against the server the ctest fixture starts) for as long as a
// case runs.
#pragma once

#include "e2e_support.h"
#include "shell_pane.h"

#include <netinet/in.h>
#include <sys/socket.h>

namespace orvek::e2e {

inline const std::string kReceived = "\nReceived interrupt - calling session.Break()\n";

// The wait at the top of the first line and inside a definition run on the second, each with
// words after it on its line: a break of each ends its line, so only the starts and the next
// lines print.
inline std::string breakTwiceScript(const std::string& setUp, const std::string& wait) {
    return setUp + "\"start1\\n\" $ " + wait + " \"after1\" $\n\"next1\\n\" $ : w " + wait
        + " \"inner\" $ ; \"start2\\n\" $ w \"after2\" $\n\"next2\\n\" $\n";
}

inline const std::string kTwoBreaks
    = "start1\n" + kReceived + "next1\nstart2\n" + kReceived + "next2\n";

inline int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

// A listening socket on 127.0.0.1 that takes connections into its queue and never answers.
class SilentServer {
public:
    SilentServer() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(fd_, 16) != 0
            || getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        port_ = ntohs(a.sin_port);
    }
    ~SilentServer() {
        if (fd_ >= 0) close(fd_);
    }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// A process this test talks to through its standard input and output (error joins output).
class Peer {
public:
    explicit Peer(std::vector<std::string> argv) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            dup2(out[1], 2);
            std::vector<char*> args;
            for (auto& a : argv)
                args.push_back(a.data());
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        in_ = in[1];
        out_ = out[0];
    }
    ~Peer() { (void)finish(); }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    void write(const std::string& text) {
        if (in_ >= 0 && ::write(in_, text.data(), text.size()) != ssize_t(text.size())) {
            ADD_FAILURE() << "the peer took no input";
        }
    }
    // Reads until the output holds the text; false when the peer ended first, or after the hang
    // guard.
    bool waitFor(const std::string& text) {
        const Clock::time_point t0 = Clock::now();
        while (output_.find(text) == std::string::npos) {
            if (out_ < 0 || msSince(t0) > 30000) return false;
            pollfd p {out_, POLLIN, 0};
            if (poll(&p, 1, 1000) > 0) readSome();
        }
        return true;
    }
    // Ends its input, reads the rest of its output and waits for it: the output after what was
    // read before.
    std::string finish(const std::string& lastInput = "") {
        if (pid_ <= 0) return "";
        write(lastInput);
        if (in_ >= 0) close(in_);
        in_ = -1;
        const size_t from = output_.size();
        while (out_ >= 0)
            readSome();
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
        return output_.substr(from);
    }
    const std::string& output() const { return output_; }

private:
    void readSome() {
        char buf[4096];
        const ssize_t n = read(out_, buf, sizeof buf);
        if (n > 0) {
            output_.append(buf, static_cast<size_t>(n));
        } else {
            close(out_);
            out_ = -1;
        }
    }
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string output_;
};

// Python's sqlite3 holding a file's write lock with `begin immediate` until released; the file
// holds an empty table t.
class SqliteLockHolder {
public:
    explicit SqliteLockHolder(const std::string& path)
        : peer_({"python3", "-c",
            "import sqlite3, sys\n"
            "c = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
            "c.execute('create table t (v int)')\n"
            "c.execute('begin immediate')\n"
            "print('held', flush=True)\n"
            "sys.stdin.read()\n"
            "c.execute('rollback')\n"
            "print(c.execute('select count(*) from t').fetchone()[0])\n",
            path}) {
        holding_ = peer_.waitFor("held\n");
    }
    bool holding() const { return holding_; }
    const std::string& output() const { return peer_.output(); }
    // Lets go of the lock and gives the rows the table holds then.
    std::string release() { return trimmed(peer_.finish()); }

private:
    Peer peer_;
    bool holding_ = false;
};

// The server the ctest fixture starts (its directory in ORVEK_PG_STATE), reached with psql.
class PostgresPeer {
public:
    PostgresPeer() {
        const char* state = std::getenv("ORVEK_PG_STATE");
        if (state == nullptr) return;
        std::ifstream env(std::string(state) + "/.env");
        std::string password;
        for (std::string line; std::getline(env, line);) {
            const size_t eq = line.find('=');
            if (eq == std::string::npos) continue;
            std::string value = line.substr(eq + 1);
            if (value.size() >= 2 && value.front() == '"')
                value = value.substr(1, value.size() - 2);
            if (line.starts_with("ORVEK_DB_DSN=")) dsn_ = value;
            if (line.starts_with("ORVEK_DB_PASSWORD=")) password = value;
        }
        const std::string hole = "$ORVEK_DB_PASSWORD";
        if (const size_t at = dsn_.find(hole); at != std::string::npos && !password.empty()) {
            dsn_.replace(at, hole.size(), password);
        } else {
            dsn_.clear();
        }
    }
    bool ready() const { return !dsn_.empty(); }
    const std::string& dsn() const { return dsn_; }
    // Runs the statements and gives what they printed, unaligned and without headers.
    std::string psql(const std::string& sql) const {
        Peer p({"psql", "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-c", sql, dsn_});
        return trimmed(p.finish());
    }

private:
    std::string dsn_;
};

// psql inside a transaction that holds the lock of the row a statement changed, until released.
class PsqlLockHolder {
public:
    PsqlLockHolder(const PostgresPeer& pg, const std::string& statement)
        : peer_({"psql", "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", pg.dsn()}) {
        peer_.write("begin;\n" + statement + ";\n\\echo held\n");
        holding_ = peer_.waitFor("held\n");
    }
    bool holding() const { return holding_; }
    const std::string& output() const { return peer_.output(); }
    // Rolls the transaction back and ends; gives what psql printed meanwhile.
    std::string release() { return trimmed(peer_.finish("rollback;\n")); }

private:
    Peer peer_;
    bool holding_ = false;
};

} // namespace orvek::e2e
