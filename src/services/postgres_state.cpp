// The words of a statement text and the ones that leave state on the session.
#include "services/postgres_state.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <string>
#include <vector>

namespace orvek::services {

namespace {

// A word of a statement: a keyword or a name (its parts joined by dots, a quoted part as
// written), and whether an opening parenthesis follows it.
struct Word {
    std::string text;
    bool call = false;
};
using Words = std::vector<Word>;

bool isWordByte(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'
        || u >= 0x80;
}

bool isOneOf(std::string_view w, std::initializer_list<std::string_view> set) {
    return std::find(set.begin(), set.end(), w) != set.end();
}

// Functions whose effect stays with the session: a setting, and the advisory locks that are
// held until they are unlocked rather than until the transaction ends.
bool isSessionFunction(std::string_view w) {
    return isOneOf(w,
        {"set_config", "pg_advisory_lock", "pg_advisory_lock_shared", "pg_try_advisory_lock",
            "pg_try_advisory_lock_shared"});
}

// Words that a parenthesis follows as grammar, and types with a size in parentheses.
bool isGrammarBeforeParenthesis(std::string_view w) {
    return isOneOf(w,
        {"and", "or", "not", "in", "exists", "any", "all", "some", "values", "as", "select", "from",
            "where", "join", "on", "using", "having", "by", "group", "over", "filter", "partition",
            "window", "when", "then", "else", "case", "is", "like", "ilike", "similar", "between",
            "limit", "offset", "returning", "set", "into", "table", "key", "unique", "check",
            "primary", "default", "references", "with", "lateral", "union", "except", "intersect",
            "distinct", "row", "array", "cast", "extract", "position", "substring", "overlay",
            "trim", "coalesce", "nullif", "greatest", "least", "grouping", "cube", "rollup", "sets",
            "conflict", "include", "range", "list", "hash", "to", "for", "of", "return", "if",
            "elsif", "while", "varchar", "char", "character", "varying", "numeric", "decimal",
            "dec", "bit", "time", "timestamp", "interval", "float"});
}

// Built-in functions known to leave nothing on the session: aggregates, window functions and
// the common text, number, date, array and JSON functions. Any other function may set
// something (a function of the database's own may call set_config, say), which the words of
// the statement cannot show.
bool isFreeFunction(std::string_view w) {
    return isOneOf(w,
        {"count", "sum", "avg", "min", "max", "every", "bool_and", "bool_or", "string_agg",
            "array_agg", "json_agg", "jsonb_agg", "json_object_agg", "jsonb_object_agg", "stddev",
            "variance", "row_number", "rank", "dense_rank", "percent_rank", "cume_dist", "ntile",
            "lag", "lead", "first_value", "last_value", "nth_value", "abs", "round", "trunc",
            "floor", "ceil", "ceiling", "mod", "div", "power", "sqrt", "exp", "ln", "log", "sign",
            "random", "lower", "upper", "length", "char_length", "octet_length", "concat",
            "concat_ws", "substr", "replace", "split_part", "left", "right", "lpad", "rpad",
            "btrim", "ltrim", "rtrim", "strpos", "reverse", "repeat", "initcap", "translate",
            "format", "md5", "sha256", "encode", "decode", "to_hex", "ascii", "chr",
            "regexp_replace", "regexp_match", "regexp_matches", "now", "clock_timestamp",
            "statement_timestamp", "transaction_timestamp", "date_trunc", "date_part", "age",
            "make_date", "make_time", "make_timestamp", "make_interval", "to_char", "to_date",
            "to_timestamp", "to_number", "generate_series", "unnest", "array_length",
            "array_position", "array_to_string", "string_to_array", "cardinality", "to_json",
            "to_jsonb", "row_to_json", "json_build_object", "jsonb_build_object",
            "json_build_array", "jsonb_build_array", "jsonb_set", "json_extract_path",
            "jsonb_extract_path", "json_array_length", "jsonb_array_length", "jsonb_pretty",
            "gen_random_uuid", "pg_backend_pid", "pg_sleep", "pg_typeof", "version",
            "current_setting", "current_schema", "current_database", "pg_terminate_backend",
            "pg_cancel_backend", "pg_notify", "pg_advisory_xact_lock",
            "pg_advisory_xact_lock_shared", "pg_try_advisory_xact_lock",
            "pg_try_advisory_xact_lock_shared", "txid_current", "pg_current_xact_id",
            "pg_column_size", "pg_relation_size", "pg_total_relation_size", "pg_database_size",
            "pg_size_pretty"});
}

// Whether the word at i, which a parenthesis follows, calls a function that may leave state.
// A name after one of these words is a table, a view, a common table expression, an alias or
// a function being made or dropped, with a list after it.
bool callMayLeaveState(const Words& w, size_t i) {
    const std::string& name = w[i].text;
    if (i > 0
        && isOneOf(w[i - 1].text,
            {"into", "table", "exists", "references", "view", "with", "recursive", "as", "function",
                "procedure", "aggregate"}))
        return false;
    if (isGrammarBeforeParenthesis(name)) return false;
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) return !isFreeFunction(name);
    // A function of another schema than the system's own is the database's.
    return name.substr(0, dot) != "pg_catalog" || !isFreeFunction(name.substr(dot + 1));
}

bool statementLeavesState(const Words& w) {
    if (w.empty()) return false;
    const std::string& first = w[0].text;
    const std::string second = w.size() > 1 ? w[1].text : "";
    // SET LOCAL, SET TRANSACTION and SET CONSTRAINTS end with the transaction.
    if (first == "set") return !isOneOf(second, {"local", "transaction", "constraints"});
    // PREPARE TRANSACTION hands the transaction over; it keeps nothing on the session.
    if (first == "prepare") return second != "transaction";
    if (first == "listen" || first == "load") return true;
    for (size_t i = 0; i < w.size(); i++) {
        const std::string& word = w[i].text;
        const std::string before = i > 0 ? w[i - 1].text : "";
        // CREATE [OR REPLACE] [GLOBAL | LOCAL] TEMP ..., SELECT ... INTO TEMP ...
        if (isOneOf(word, {"temp", "temporary"})
            && isOneOf(before, {"create", "replace", "global", "local", "into"}))
            return true;
        // A name in the session's own schema.
        if (word.starts_with("pg_temp")) return true;
        if (first == "declare" && word == "hold" && before == "with") return true;
        const size_t dot = word.rfind('.');
        if (isSessionFunction(dot == std::string::npos ? word : word.substr(dot + 1))) return true;
        if (w[i].call && callMayLeaveState(w, i)) return true;
    }
    return false;
}

// A statement that asks for a rollback, of the transaction or to a savepoint.
bool asksForRollback(const Words& w) {
    return !w.empty() && isOneOf(w[0].text, {"rollback", "abort"});
}

class StatementReader {
public:
    explicit StatementReader(std::string_view sql)
        : s_(sql) { }

    // How many statements of the text pass the test. With bodies, the body of a dollar-quoted
    // string is read as a text of its own, since a DO block runs it at once.
    int count(bool (*test)(const Words&), bool bodies) {
        Words words;
        int n = 0;
        while (i_ < s_.size()) {
            const char c = s_[i_];
            if (c == ';') {
                n += test(words) ? 1 : 0;
                words.clear();
                i_++;
            } else if (startsWith("--")) {
                skipTo("\n");
            } else if (startsWith("/*")) {
                skipBlockComment();
            } else if (c == '\'') {
                skipString(false);
            } else if ((c == 'e' || c == 'E') && i_ + 1 < s_.size() && s_[i_ + 1] == '\'') {
                // E'...' is a string in which a backslash escapes the next character.
                i_++;
                skipString(true);
            } else if (c == '"' || isWordByte(c)) {
                words.push_back(name());
            } else if (c == '$' && dollarTagLength() > 0) {
                n += dollarBody(test, bodies);
            } else {
                i_++;
            }
        }
        return n + (test(words) ? 1 : 0);
    }

private:
    bool startsWith(std::string_view p) const { return s_.substr(i_).starts_with(p); }

    void skipTo(std::string_view end) {
        const size_t at = s_.find(end, i_);
        i_ = at == std::string_view::npos ? s_.size() : at + end.size();
    }

    // Block comments nest.
    void skipBlockComment() {
        int depth = 0;
        while (i_ < s_.size()) {
            if (startsWith("/*")) {
                depth++;
                i_ += 2;
            } else if (startsWith("*/")) {
                i_ += 2;
                if (--depth == 0) return;
            } else {
                i_++;
            }
        }
    }

    void skipString(bool escapes) {
        i_++;
        while (i_ < s_.size()) {
            const char c = s_[i_++];
            if (escapes && c == '\\') {
                i_++;
            } else if (c == '\'') {
                if (i_ < s_.size() && s_[i_] == '\'') {
                    i_++;
                } else {
                    return;
                }
            }
        }
    }

    std::string quotedIdentifier() {
        std::string out;
        i_++;
        while (i_ < s_.size()) {
            const char c = s_[i_++];
            if (c != '"') {
                out.push_back(c);
            } else if (i_ < s_.size() && s_[i_] == '"') {
                out.push_back('"');
                i_++;
            } else {
                break;
            }
        }
        return out;
    }

    std::string word() {
        std::string out;
        while (i_ < s_.size() && (isWordByte(s_[i_]) || s_[i_] == '$')) {
            const char c = s_[i_++];
            out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
        }
        return out;
    }

    // A keyword or a name, whose parts a dot joins ("pg_catalog.lower", "app"."Run").
    Word name() {
        Word w;
        for (;;) {
            w.text += s_[i_] == '"' ? quotedIdentifier() : word();
            if (i_ + 1 >= s_.size() || s_[i_] != '.') break;
            if (!isWordByte(s_[i_ + 1]) && s_[i_ + 1] != '"') break;
            w.text.push_back('.');
            i_++;
        }
        size_t j = i_;
        while (j < s_.size() && std::isspace(static_cast<unsigned char>(s_[j])))
            j++;
        w.call = j < s_.size() && s_[j] == '(';
        return w;
    }

    // The length of the "$tag$" that starts here, or 0 when none does ("$1" is a parameter).
    size_t dollarTagLength() const {
        size_t j = i_ + 1;
        if (j < s_.size() && s_[j] >= '0' && s_[j] <= '9') return 0;
        while (j < s_.size() && isWordByte(s_[j]))
            j++;
        return j < s_.size() && s_[j] == '$' ? j + 1 - i_ : 0;
    }

    // Skips the body up to the closing tag, counting its statements that pass the test when
    // bodies are read; an unclosed body runs to the end.
    int dollarBody(bool (*test)(const Words&), bool bodies) {
        const std::string_view tag = s_.substr(i_, dollarTagLength());
        const size_t start = i_ + tag.size();
        const size_t end = std::min(s_.find(tag, start), s_.size());
        i_ = std::min(end + tag.size(), s_.size());
        if (!bodies) return 0;
        return StatementReader(s_.substr(start, end - start)).count(test, bodies);
    }

    std::string_view s_;
    size_t i_ = 0;
};

} // namespace

bool leavesSessionState(std::string_view sql) {
    return StatementReader(sql).count(statementLeavesState, true) > 0;
}

int rollbacksAskedFor(std::string_view sql) {
    return StatementReader(sql).count(asksForRollback, false);
}

} // namespace orvek::services
