// The data source as libpq's options, and the texts of libpq's errors and of the server's.
#include "services/postgres_pool.h"

#include <charconv>

namespace orvek::services {

namespace {

constexpr std::string_view kDefaultConnectTimeout = "30";

std::string trimmedMessage(std::string_view s) {
    // Only the end is trimmed: a message of several lines keeps its inner breaks.
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.remove_suffix(1);
    return std::string(s);
}

// libpq's reading of connect_timeout: none for 0 or less, and at least two seconds.
int connectTimeoutOf(std::string_view v) {
    // A text that does not start with a number leaves s at 0, which means no limit; "1" becomes 2
    // and "45" stays 45.
    int s = 0;
    std::from_chars(v.data(), v.data() + v.size(), s);
    if (s <= 0) return 0;
    return s < 2 ? 2 : s;
}

} // namespace

Outcome<PostgresOptions> parsePostgresDsn(std::string_view dsn) {
    const Error unreadable
        = makeError("sql: the data source of the postgres driver cannot be read");
    // The parser takes a C string and would stop at a NUL, ignoring whatever follows it.
    if (dsn.find('\0') != std::string_view::npos) return unreadable;
    char* err = nullptr;
    PQconninfoOption* opts = PQconninfoParse(std::string(dsn).c_str(), &err);
    // libpq's message can quote parts of the data source, so it is freed and only the fixed error
    // goes out.
    if (err) PQfreemem(err);
    if (!opts) return unreadable;
    PostgresOptions out;
    bool timeoutGiven = false;
    for (const PQconninfoOption* o = opts; o->keyword; o++) {
        // Options the data source does not set have no value; leaving them out lets libpq apply
        // its own defaults when connecting.
        if (!o->val) continue;
        out.keys.emplace_back(o->keyword);
        out.values.emplace_back(o->val);
        if (out.keys.back() == "connect_timeout") timeoutGiven = true;
    }
    PQconninfoFree(opts);
    if (!timeoutGiven) {
        out.keys.emplace_back("connect_timeout");
        out.values.emplace_back(kDefaultConnectTimeout);
    }
    // PQconnectPoll does not enforce connect_timeout, so the pool's connect() needs the number for
    // its own deadline.
    for (size_t i = 0; i < out.keys.size(); i++) {
        if (out.keys[i] == "connect_timeout") out.connectTimeoutS = connectTimeoutOf(out.values[i]);
    }
    return out;
}

Error postgresConnError(PGconn* conn) {
    return makeError(trimmedMessage(PQerrorMessage(conn)));
}

Error postgresResultError(const PGresult* r) {
    const char* severity = PQresultErrorField(r, PG_DIAG_SEVERITY);
    const char* primary = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
    const char* code = PQresultErrorField(r, PG_DIAG_SQLSTATE);
    if (!primary) return makeError(trimmedMessage(PQresultErrorMessage(r)));
    // Gives, for example, "ERROR: division by zero (SQLSTATE 22012)".
    return errorf("%s: %s (SQLSTATE %s)", severity ? severity : "ERROR", primary, code ? code : "");
}

} // namespace orvek::services
