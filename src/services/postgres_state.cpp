// The words of a statement text and the ones that leave state on the session.
#include "services/postgres_state.h"

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

namespace orvek::services {

namespace {

using Words = std::vector<std::string>;

bool isWordByte(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'
        || u >= 0x80;
}

bool isOneOf(const std::string& w, std::initializer_list<std::string_view> set) {
    return std::find(set.begin(), set.end(), w) != set.end();
}

// Functions whose effect stays with the session: a setting, and the advisory locks that are
// held until they are unlocked rather than until the transaction ends.
bool isSessionFunction(const std::string& w) {
    return isOneOf(w,
        {"set_config", "pg_advisory_lock", "pg_advisory_lock_shared", "pg_try_advisory_lock",
            "pg_try_advisory_lock_shared"});
}

bool statementLeavesState(const Words& w) {
    if (w.empty()) return false;
    const std::string& first = w[0];
    const std::string second = w.size() > 1 ? w[1] : "";
    // SET LOCAL, SET TRANSACTION and SET CONSTRAINTS end with the transaction.
    if (first == "set") return !isOneOf(second, {"local", "transaction", "constraints"});
    // PREPARE TRANSACTION hands the transaction over; it keeps nothing on the session.
    if (first == "prepare") return second != "transaction";
    if (first == "listen" || first == "load") return true;
    for (size_t i = 0; i < w.size(); i++) {
        const std::string& word = w[i];
        const std::string before = i > 0 ? w[i - 1] : "";
        // CREATE [OR REPLACE] [GLOBAL | LOCAL] TEMP ..., SELECT ... INTO TEMP ...
        if (isOneOf(word, {"temp", "temporary"})
            && isOneOf(before, {"create", "replace", "global", "local", "into"}))
            return true;
        // A name in the session's own schema.
        if (word.starts_with("pg_temp")) return true;
        if (first == "declare" && word == "hold" && before == "with") return true;
        if (isSessionFunction(word)) return true;
    }
    return false;
}

class StatementReader {
public:
    explicit StatementReader(std::string_view sql)
        : s_(sql) { }

    // False when no statement of the text leaves state.
    bool anyLeavesState() {
        Words words;
        while (i_ < s_.size()) {
            const char c = s_[i_];
            if (c == ';') {
                if (statementLeavesState(words)) return true;
                words.clear();
                i_++;
            } else if (startsWith("--")) {
                skipTo("\n");
            } else if (startsWith("/*")) {
                skipBlockComment();
            } else if (c == '\'') {
                skipString(false);
            } else if (c == '"') {
                words.push_back(quotedIdentifier());
            } else if (c == '$' && dollarTagLength() > 0) {
                if (dollarBodyLeavesState()) return true;
            } else if (isWordByte(c)) {
                std::string w = word();
                // E'...' is a string in which a backslash escapes the next character.
                if (w == "e" && i_ < s_.size() && s_[i_] == '\'') {
                    skipString(true);
                    continue;
                }
                words.push_back(std::move(w));
            } else {
                i_++;
            }
        }
        return statementLeavesState(words);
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

    // The length of the "$tag$" that starts here, or 0 when none does ("$1" is a parameter).
    size_t dollarTagLength() const {
        size_t j = i_ + 1;
        if (j < s_.size() && s_[j] >= '0' && s_[j] <= '9') return 0;
        while (j < s_.size() && isWordByte(s_[j]))
            j++;
        return j < s_.size() && s_[j] == '$' ? j + 1 - i_ : 0;
    }

    // Reads the body up to the closing tag as a text of its own; an unclosed body runs to the end.
    bool dollarBodyLeavesState() {
        const std::string_view tag = s_.substr(i_, dollarTagLength());
        const size_t start = i_ + tag.size();
        const size_t end = std::min(s_.find(tag, start), s_.size());
        i_ = std::min(end + tag.size(), s_.size());
        return StatementReader(s_.substr(start, end - start)).anyLeavesState();
    }

    std::string_view s_;
    size_t i_ = 0;
};

} // namespace

bool leavesSessionState(std::string_view sql) {
    return StatementReader(sql).anyLeavesState();
}

} // namespace orvek::services
