// The fixture of the tests against the PostgreSQL server that the ctest fixture starts (its
// directory in ORVEK_PG_STATE, whose .env gives the data source): a provider on that server,
// and the helpers the cases share.
#pragma once

#include "services/db_postgres.h"
#include "services/db_provider.h"
#include "services/dot_env.h"
#include "services/tests/test_tasks.h"
#include "text/string_words.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

namespace orvek::services {

inline const DbDriver* const kPostgres[] = {&postgresDriver()};

// Stops the statements given its token when a case has not finished in time, so that a case
// that would wait for good fails with "statement cancelled" instead of hanging.
class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds limit)
        : thread_([this, limit] {
            std::unique_lock lock(mu_);
            if (!done_.wait_for(lock, limit, [this] { return finished_; })) stop_.request_stop();
        }) { }
    ~Watchdog() {
        {
            std::lock_guard lock(mu_);
            finished_ = true;
        }
        done_.notify_all();
        thread_.join();
    }
    std::stop_token token() const { return stop_.get_token(); }

private:
    std::stop_source stop_;
    std::mutex mu_;
    std::condition_variable done_;
    bool finished_ = false;
    std::thread thread_;
};

// The first cell of the first row as text, or the error's text.
inline std::string firstCell(DbDatabase& db, std::string_view sql) {
    Outcome<std::unique_ptr<DbRows>> q = db.query(sql, {}, {});
    if (!q) return q.error()->text();
    Outcome<bool> more = q.value()->next({});
    if (!more) return more.error()->text();
    if (!more.value()) return "no row";
    return std::string(q.value()->cell(0).data);
}

class PostgresServer : public ::testing::Test {
protected:
    void SetUp() override {
        const char* state = std::getenv("ORVEK_PG_STATE");
        ASSERT_NE(state, nullptr) << "run through ctest, which starts the server";
        DotEnv env = parseDotEnvFile(std::string(state) + "/.env");
        password = env["ORVEK_DB_PASSWORD"];
        ASSERT_FALSE(password.empty());
        dsn = replaceText(env["ORVEK_DB_DSN"], "$ORVEK_DB_PASSWORD", password);
        provider = open();
        ASSERT_TRUE(provider);
        db = &provider->db();
    }

    // Another provider on the same server, with connections of its own.
    Ref<DbProvider> open() const {
        Outcome<Ref<DbProvider>> p = newDbProvider(kPostgres, "postgres", dsn, {});
        EXPECT_TRUE(p.ok()) << p.error()->text();
        return p.ok() ? p.value() : Ref<DbProvider>();
    }

    std::string first(std::string_view sql) { return firstCell(*db, sql); }

    // Waits until the backend of the process id has left the activity view, by which time it
    // has sent its last message; false when it is still there after a minute.
    static bool backendGone(DbDatabase& admin, const std::string& pid) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        const std::string probe = "select count(*)::text from pg_stat_activity where pid = " + pid;
        while (firstCell(admin, probe) != "0") {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::yield();
        }
        return true;
    }

    std::string password;
    std::string dsn;
    Ref<DbProvider> provider;
    DbDatabase* db = nullptr;
};

// Cases whose statements run as tasks on the provider, with another provider to look at the
// table tx from outside them.
class PostgresTasks : public PostgresServer {
protected:
    void SetUp() override {
        PostgresServer::SetUp();
        if (HasFatalFailure()) return;
        admin = open();
        ASSERT_TRUE(admin);
        ASSERT_EQ(run(admin->db(), "drop table if exists tx; create table tx(n int)"), "");
    }

    // The statement run as the task: "" or the error's text.
    static std::string run(DbDatabase& d, std::string_view sql) {
        const Error e = d.exec(sql, {}, {});
        return e ? e->text() : "";
    }
    std::string runAs(Task& task, std::string_view sql) {
        ThreadTaskScope as(task);
        return run(*db, sql);
    }
    std::string firstAs(Task& task, std::string_view sql) {
        ThreadTaskScope as(task);
        return first(sql);
    }
    std::string rows() { return firstCell(admin->db(), "select count(*)::text from tx"); }

    Ref<DbProvider> admin;
    Ref<Task> a = newTask("a");
    Ref<Task> b = newTask("b");
};

} // namespace orvek::services
