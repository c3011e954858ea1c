// The Regex record: one compiled pattern, immutable once made, so one record is shared by
// any number of tasks without copying or locking. The functions beside it find, split and
// replace with the rules of the language, which the engine does not give on its own: the
// find-all loop with its empty-match rule, the pieces of a split and the replacement template.
#pragma once

#include "kernel/value.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace orvek {

// Byte offsets of a match in its subject text; the end is exclusive.
struct MatchSpan {
    size_t begin = 0;
    size_t end = 0;
};

class Regex final : public Object {
public:
    explicit Regex(std::unique_ptr<const re2::RE2> compiled);
    ~Regex() override;

    // The compiled pattern; members fault on a record that holds none.
    const re2::RE2& compiled() const;
    std::string_view pattern() const;
    int32_t numGroups() const noexcept { return static_cast<int32_t>(groupNames_.size()) - 1; }
    // Per group position from 0 (the whole match): its name, or "" for an unnamed group.
    const std::vector<std::string>& groupNames() const noexcept { return groupNames_; }
    // The group's name when it has one, else its position in decimal.
    std::string groupKey(int32_t position) const;

    bool naturalString(std::string& out) const override;
    std::string hostTypeName() const override { return "Regex"; }
    bool isTyped() const override { return true; }
    Type* orvekType() const override;

private:
    std::unique_ptr<const re2::RE2> compiled_;
    std::vector<std::string> groupNames_;
};

// Compiles with the engine's default flags and its error log off. A pattern that does not
// compile gives none and the error's text, which names the pattern.
Ref<Regex> tryCompileRegex(std::string_view pattern, std::string* error);
// As above, faulting with that text.
Ref<Regex> compileRegex(std::string_view pattern);

// The leftmost match, or none.
std::optional<MatchSpan> findFirstMatch(const Regex& re, std::string_view text);
// The leftmost match's groups, position 0 first; a group that took no part is none.
bool matchGroups(
    const Regex& re, std::string_view text, std::vector<std::optional<std::string_view>>& groups);
// The matches from the left, at most `limit` of them (a negative limit means all).
std::vector<MatchSpan> findAllMatches(const Regex& re, std::string_view text, int32_t limit);
// The pieces of the text between matches, at most n of them (a negative n means no limit).
std::vector<std::string_view> splitByRegex(const Regex& re, std::string_view text, int32_t n);
// The text with every match replaced by the expansion of the template, or by the
// replacement text unchanged when `literal` is set.
std::string replaceAllMatches(
    const Regex& re, std::string_view text, std::string_view replacement, bool literal);
// The length of what replaceAllMatches would make, found by a walk of the matches that makes
// nothing.
uint64_t replacedMatchesLength(
    const Regex& re, std::string_view text, std::string_view replacement, bool literal);
// The text with a backslash before each character that has a meaning in a pattern.
std::string quoteMetaText(std::string_view text);

} // namespace orvek
