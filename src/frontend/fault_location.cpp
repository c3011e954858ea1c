// The compile-error text: an error placed at the parser's file, line and column, with the
// line read so far and a caret under the column.
#include "frontend/fault_location.h"

#include "frontend/parser.h"

#include <algorithm>

namespace orvek {

namespace {

// Also the prefix isAlreadyLocated looks for, so both headers in formatFaultAt must keep beginning
// with it, or text already placed would get a second header and caret.
constexpr std::string_view kCompileErrorHead = "Error compiling";
constexpr int32_t kShownColumns = 80;

int32_t runeCount(std::string_view s) {
    int32_t n = 0;
    for (size_t i = 0; i < s.size(); n++) {
        int32_t r;
        i += static_cast<size_t>(decodeUtf8(s, i, r));
    }
    return n;
}

// Column 0 means no position; bootstrapWriteREPLError resets to it after a report, so a later
// error is not pinned to an old line.
bool hasPosition(const Parser* parser) {
    return parser && parser->col > 0;
}

} // namespace

bool isAlreadyLocated(const Error& err) {
    return err && (isKind(err, ErrorKind::Located) || err->text().starts_with(kCompileErrorHead));
}

std::string formatFault(const Error& err, const Parser* parser) {
    if (!err) return {};
    if (isAlreadyLocated(err) || !hasPosition(parser)) return err->text();
    return formatFaultAt(parser->file, parser->line, parser->lineText, parser->col, err);
}

Error locateFault(const Error& err, const Parser* parser) {
    // A run fault passes through as the same object, so reportLineError can still recognise it
    // with asRunFault.
    if (!err || isAlreadyLocated(err) || isKind(err, ErrorKind::RunFault) || !hasPosition(parser)) {
        return err;
    }
    return std::make_shared<LocatedError>(formatFault(err, parser));
}

Error locateFaultQuietly(const Error& err, Parser* parser) {
    if (!parser) return err;
    // The hold must last until locateFault has read the parser's fields.
    Parser::Use use(*parser, true);
    return use.held() ? locateFault(err, parser) : err;
}

std::string formatFaultAt(std::string_view file, int32_t line, std::string_view lineText,
    int32_t column, const Error& err) {
    if (!err) return {};
    if (column < 1) return err->text();
    // Set before the header is built, so the printed column and the caret agree.
    if (lineText.empty()) column = 1;
    const ElidedLine shown = elideLastLineForFault(lineText, column);
    std::string out = file.empty()
        ? format("Error compiling; line %d; column %d :\n", line, column)
        : format("Error compiling file %q\nline %d; column %d :\n", file, line, column);
    const std::string_view margin = shown.cut ? "> ... " : "> ";
    out += margin;
    out += shown.shown;
    out += '\n';
    out += margin;
    // Both branches of elideLastLineForFault give a caret column of at least 1, so the count
    // cannot go negative.
    out.append(static_cast<size_t>(shown.caretColumn - 1), ' ');
    out += "^\n";
    out += "Error: ";
    out += err->text();
    return out;
}

ElidedLine elideLastLineForFault(std::string_view lineText, int32_t column) {
    std::string text(lineText);
    // One space per tab keeps one rune to one caret column.
    std::replace(text.begin(), text.end(), '\t', ' ');
    const int32_t k = runeCount(text);
    ElidedLine out;
    if (k <= kShownColumns) {
        out.shown = std::move(text);
        // The caret may stand one past the end: 5 runes and column 9 give 6.
        out.caretColumn = k == 0 ? 1 : std::min(k + 1, std::max(column, 1));
        return out;
    }
    out.shown = lastNRunes(text, kShownColumns);
    out.cut = true;
    // With 100 runes, 20 are cut: column 95 becomes 75, and column 10 becomes 1.
    out.caretColumn = std::clamp(column - (k - kShownColumns), 1, kShownColumns + 1);
    return out;
}

std::string lastNRunes(std::string_view text, int32_t n) {
    if (n < 1 || text.empty()) return {};
    // Zero or negative when the text already fits, which returns it whole.
    int32_t skip = runeCount(text) - n;
    size_t i = 0;
    while (skip-- > 0) {
        int32_t r;
        i += static_cast<size_t>(decodeUtf8(text, i, r));
    }
    return std::string(text.substr(i));
}

} // namespace orvek
