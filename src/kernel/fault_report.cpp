// Capturing run faults and rendering the fault report: the "Fatal Error" line, then the
// return stack and the six value stacks, top first, with labelled entries.
#include "kernel/fault_report.h"

#include "kernel/axiom_table.h"
#include "kernel/dictionary_context.h"
#include "kernel/modules.h"
#include "kernel/ops.h"
#include "kernel/run_provider.h"
#include "kernel/task.h"
#include "kernel/text_io.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>

namespace orvek {

namespace {

// Turns the state of a failed run into text. captureRunFault renders the stacks to strings at the
// moment of the fault, so the record can be printed later without the run; formatRunFaultReport
// lays those strings out, and writeRunFaultReport sends them to the run's output and then to the
// hook. Return stack frames are labelled by finding the colon word whose body holds an offset,
// through a ColonWordIndex built afresh for each listing. The end of the boot code and the hook
// are process-wide, and until setBootCodeEnd is called no offset is labelled "repl".
std::atomic<int32_t> gBootCodeEnd {0};
// Replaced under the lock and called outside it, so a hook may run language code that faults
// (and reports through the hook again) or replace the hook itself.
std::shared_ptr<const FaultHook> gFaultHook;
std::mutex gHookMu;

constexpr int32_t kMaxValueLines = 16;
// A list of more lines than the head and tail together shows only those, with "..." between.
constexpr size_t kShownHead = 8;
constexpr size_t kShownTail = 2;

// A context with module id 1 counts as global even when it is a different object from globalDC().
bool isGlobal(DictionaryContext* dc) {
    return dc && (dc == globalDC() || dc->moduleId == 1);
}

// Whether a word's body may hold a frame of a report: a colon word at or past the lowest
// offset, but for the boot words, whose bodies the report names otherwise.
bool holdsFrames(const Word* w, int32_t lowest) {
    using namespace std::string_view_literals;
    return w && !w->isAxiom() && w->colonCode >= lowest && w->name() != "ColdBoot"sv
        && w->name() != "WarmBoot"sv;
}

// The colon words of one context in entry order, listed once per context for the frames a
// report labels.
class ColonWordIndex {
public:
    // The cache is keyed by the context's address alone, so words added to the same context later
    // are not seen; keep an index only for the length of one listing. The returned reference is
    // refilled by the next call with another context.
    const std::vector<Word*>& of(DictionaryContext* dc) {
        if (dc != dc_) {
            dc_ = dc;
            words_.clear();
            Dictionary* dict = dc->dict.get();
            const int32_t lowest = isGlobal(dc) ? 7 : 0;
            for (int32_t i = 0; i < dict->len(); i++) {
                if (Word* w = dict->wordAt(i); holdsFrames(w, lowest)) words_.push_back(w);
            }
            // Words are mostly entered in the order of their bodies: a sorted list is left so.
            const auto byEntry = [](Word* a, Word* b) { return a->colonCode < b->colonCode; };
            // The stable sort keeps words that share an entry in dictionary order, so the lookup
            // in wordHoldingOffset settles on the last of them.
            if (!std::is_sorted(words_.begin(), words_.end(), byEntry))
                std::stable_sort(words_.begin(), words_.end(), byEntry);
        }
        return words_;
    }

private:
    DictionaryContext* dc_ = nullptr;
    std::vector<Word*> words_;
};

// Returns an empty string when nothing holds the offset, and callers then choose their own
// fallback. In the global context the boot code is named by range before the words are searched:
// with a boot code end of 40 and the first word at 60, offset 12 is "repl", 45 is "WarmBoot" and
// 60 is that first word.
std::string wordHoldingOffset(DictionaryContext* dc, int32_t ip, ColonWordIndex& index) {
    if (!dc || !dc->dict || !dc->ct) return {};
    const int32_t ctLen = dc->ct->len();
    const std::vector<Word*>& words = index.of(dc);
    if (isGlobal(dc)) {
        const int32_t end = bootCodeEnd();
        if (ip >= 7 && ip < end) return "repl";
        if (ip >= end && ip < ctLen && (words.empty() || ip < words.front()->colonCode))
            return "WarmBoot";
    }
    if (ip >= ctLen) return {};
    // The last word whose body starts at or before the offset holds it.
    const auto after = std::upper_bound(words.begin(), words.end(), ip,
        [](int32_t at, const Word* w) { return at < w->colonCode; });
    if (after == words.begin()) return {};
    return (*std::prev(after))->name();
}

std::string resolveWordLabelAtCT(
    DictionaryContext* dc, int32_t ip, int32_t opcode, ColonWordIndex& index) {
    if (!dc || !dc->dict || !dc->ct) return format("<ct:%d>", ip);
    std::string name = wordHoldingOffset(dc, ip, index);
    if (!name.empty()) return name;
    // Caller frames are passed with opcode 0, so one that no word holds shows its offset here
    // instead of being given the name of an axiom.
    if (opcode == 0 || opcode == 1 || opcode == 111 || opcode == 197) return format("<ct:%d>", ip);
    for (int32_t i = 0; i < dc->dict->len(); i++) {
        Word* w = dc->dict->wordAt(i);
        if (w && w->isAxiom() && w->opCode == opcode) return w->name();
    }
    return opCodeName(opcode);
}

std::vector<std::string> shorten(std::vector<std::string> lines, bool emptyLine) {
    if (lines.empty()) {
        if (emptyLine) lines.push_back("(empty)");
        return lines;
    }
    // Ten lines pass whole, and eleven become 8 + "..." + 2. A long return stack arrives already
    // cut to those 11 lines; cutting it again only replaces its "..." with another, so the result
    // is the same.
    if (lines.size() > kShownHead + kShownTail) {
        std::vector<std::string> cut(lines.begin(), lines.begin() + kShownHead);
        cut.push_back("...");
        cut.insert(cut.end(), lines.end() - kShownTail, lines.end());
        return cut;
    }
    return lines;
}

struct StackLines {
    // formatRunFaultReport fills these by position. They share one type, so a changed order would
    // compile and print stacks under the wrong headings.
    std::vector<std::string> rs, ds, ts, xs, ys, zs, os;
};

StackLines collectStackSnapshotLines(
    RunProvider* rp, DictionaryContext* dc, int32_t ip, int32_t opcode) {
    StackLines l;
    if (!rp) return l;
    l.rs = buildFaultReturnStack(&rp->returnStack, dc, ip, opcode);
    l.ds = buildFaultStackSnapshot(&rp->dataStack);
    l.ts = buildFaultStackSnapshot(&rp->tempStack);
    l.xs = buildFaultStackSnapshot(&rp->xStack);
    l.ys = buildFaultStackSnapshot(&rp->yStack);
    l.zs = buildFaultStackSnapshot(&rp->zStack);
    l.os = buildFaultStackSnapshot(&rp->oStack);
    return l;
}

void appendSection(
    std::string& out, std::string_view heading, const std::vector<std::string>& lines) {
    out += heading;
    out += '\n';
    for (const auto& line : lines) {
        out += "  ";
        out += line;
        out += '\n';
    }
}

std::string renderStackReportBody(std::string_view legend, const StackLines& l) {
    std::string out;
    // No "(empty)" line is asked for here, because a captured return stack holds at least the line
    // of the fault site.
    appendSection(
        out, "Return Stack (tos first, " + std::string(legend) + "):", shorten(l.rs, false));
    appendSection(out, "Data Stack (tos first):", shorten(l.ds, true));
    appendSection(out, "Temp Stack (tos first):", shorten(l.ts, true));
    appendSection(out, "X Stack (tos first):", shorten(l.xs, true));
    appendSection(out, "Y Stack (tos first):", shorten(l.ys, true));
    appendSection(out, "Z Stack (tos first):", shorten(l.zs, true));
    appendSection(out, "O Stack (tos first):", shorten(l.os, true));
    return out;
}

} // namespace

void setBootCodeEnd(int32_t end) {
    gBootCodeEnd.store(end, std::memory_order_relaxed);
}

int32_t bootCodeEnd() {
    return gBootCodeEnd.load(std::memory_order_relaxed);
}

void setFaultHook(FaultHook hook) {
    // An empty hook stores null, which turns reporting through it off. Since next is declared
    // before the lock, the previous hook it holds after the swap is destroyed only once the mutex
    // is released, so a destructor that calls back into setFaultHook does not deadlock.
    auto next = hook ? std::make_shared<const FaultHook>(std::move(hook)) : nullptr;
    std::lock_guard lock(gHookMu);
    gFaultHook.swap(next);
}

const RunFault* asRunFault(const Error& e) {
    // The kind stands in for a checked cast, so a class that answers RunFault must derive from
    // RunFault. The pointer is borrowed and lasts only as long as the error.
    return e && e->kind() == ErrorKind::RunFault ? static_cast<const RunFault*>(e.get()) : nullptr;
}

std::string shortModuleLabel(std::string_view text) {
    // "net:http" gives "net", while ":http" stays whole, since cutting at a leading colon would
    // leave an empty label.
    const size_t colon = text.find(':');
    if (colon != std::string_view::npos && colon != 0) return std::string(text.substr(0, colon));
    return std::string(text);
}

std::string dcFaultLabel(DictionaryContext* dc) {
    if (!dc) return "?";
    if (Module* m = Modules::instance().moduleByID(dc->moduleId)) {
        if (!m->prefix.empty()) return m->prefix;
        if (!m->name.empty()) return shortModuleLabel(m->name);
    }
    if (!dc->name.empty()) return shortModuleLabel(dc->name);
    return format("mod%d", dc->moduleId);
}

std::string colonWordContainingOffset(DictionaryContext* dc, int32_t ip) {
    ColonWordIndex index;
    return wordHoldingOffset(dc, ip, index);
}

namespace {

std::string formatEntry(DictionaryContext* dc, int32_t ip, int32_t opcode, std::string_view verb,
    ColonWordIndex& index) {
    if (!dc || !dc->ct || !dc->dict) return format("%s <ct:%d>", verb, ip);
    // An offset outside the table cannot be looked up, so the entry shows it beside the table's
    // length.
    if (ip < 0 || ip >= dc->ct->len())
        return format("%s <%s ct:%d len:%d>", verb, dcFaultLabel(dc), ip, dc->ct->len());
    return format("%s %s (%s ct:%d)", verb, resolveWordLabelAtCT(dc, ip, opcode, index),
        dcFaultLabel(dc), ip);
}

} // namespace

std::string formatReturnStackEntry(
    DictionaryContext* dc, int32_t ip, int32_t opcode, std::string_view verb) {
    ColonWordIndex index;
    return formatEntry(dc, ip, opcode, verb, index);
}

std::vector<std::string> buildFaultReturnStack(
    ReturnStack* rs, DictionaryContext* dc, int32_t ip, int32_t opcode) {
    std::vector<std::string> lines;
    ColonWordIndex index;
    lines.push_back("*: " + formatEntry(dc, ip, opcode, "at", index));
    if (!rs) return lines;
    // A deep recursion leaves a million frames: only those the report shows are labelled, the
    // list already cut as the report cuts it.
    const size_t frames = static_cast<size_t>(rs->len());
    const bool cut = 1 + frames > kShownHead + kShownTail;
    // A frame's context: the one the nearest frame up to it names, else the fault's own.
    auto contextOf = [&](size_t i) {
        // Counts k from i down to 0; the decrement inside the test keeps the unsigned index from
        // wrapping.
        for (size_t k = i + 1; k-- > 0;) {
            if (DictionaryContext* named = rs->at(static_cast<int32_t>(k)).lastDC) return named;
        }
        return dc;
    };
    for (size_t i = 0; i < frames; i++) {
        // With 100 frames, the fault line and frames 0 to 6 make the eight head lines. At i = 7
        // the "..." is added and i jumps to 97, which the loop's increment turns into 98, so the
        // last two frames follow. Their labels run 99 to 93, then 1 and 0.
        if (cut && i + 1 == kShownHead) {
            lines.push_back("...");
            i = frames - kShownTail - 1;
            continue;
        }
        const ColonFrameMark& f = rs->at(static_cast<int32_t>(i));
        lines.push_back(format("%d: %s", static_cast<int32_t>(frames - 1 - i),
            formatEntry(contextOf(i), f.lastIP, 0, "in", index)));
    }
    return lines;
}

std::vector<std::string> buildFaultStackSnapshot(Stack<Value>* stack) {
    std::vector<std::string> lines;
    if (!stack) return lines;
    const int32_t depth = stack->len();
    for (int32_t i = 0; i < depth && i < kMaxValueLines; i++) {
        // Labels count from the bottom: in a stack of depth 5 the first line is 4 and the last 0.
        lines.push_back(format("%d: %s", depth - 1 - i, formatErrorCell(stack->at(i))));
    }
    return lines;
}

std::string elideErrorString(std::string_view s) {
    if (s.empty()) return "\"\"";
    size_t runes = 0;
    size_t cut = 0;
    for (size_t i = 0; i < s.size();) {
        int32_t r;
        i += static_cast<size_t>(decodeUtf8(s, i, r));
        runes++;
        // Remembers the byte offset just after the 40th code point, so a multi-byte character is
        // not split: for 50 two-byte characters cut is 80. A text of exactly 40 is still quoted
        // whole.
        if (runes == 40) cut = i;
    }
    if (runes <= 40) return quote(s);
    std::string out = "\"";
    for (size_t i = 0; i < cut;) {
        int32_t r;
        i += static_cast<size_t>(decodeUtf8(s, i, r));
        // A negative result from decodeUtf8 becomes the replacement character, which keeps the
        // output valid UTF-8.
        appendUtf8(out, r < 0 ? 0xFFFD : r);
    }
    out += "\u2026\"";
    return out;
}

std::string formatErrorCell(const Value& v) {
    switch (v.tag()) {
    case Tag::Null:
        return "nil";
    case Tag::Int:
        return std::to_string(v.asInt());
    case Tag::Bool:
        return v.asBool() ? "true" : "false";
    case Tag::Float:
        return formatNaturalFloat(v.asFloat());
    case Tag::Uint:
        return std::to_string(v.asUint()) + "u";
    case Tag::String:
        return elideErrorString(v.asStr());
    case Tag::Object: {
        std::string s;
        Object* o = v.asObject();
        // The first form that applies wins, so the order matters: an object that can both write
        // and read text shows as TextWriter. A list length of 0 is an empty list, and only a
        // negative one means the object is no list.
        if (o->naturalString(s)) return s;
        if (const int32_t n = o->anyListLength(); n >= 0) return format("List(len=%d)", n);
        if (o->asTextWrite()) return "TextWriter";
        if (o->asTextRead()) return "TextReader";
        return format("<%T>", v);
    }
    }
    return {};
}

RunFaultPtr captureRunFault(
    Task* task, RunProvider* rp, const std::string& message, int32_t opcode, int32_t ip) {
    auto rf = std::make_shared<RunFault>(message);
    rf->taskName = task ? task->name : std::string();
    rf->lastOp = opcode;
    rf->ip = ip;
    if (task) {
        rf->defining = task->isCompiling();
        rf->emittingCT = rf->defining;
    }
    if (rp) {
        // Labels start from the context the run last executed in. Without a run provider the stack
        // lists stay empty.
        StackLines l = collectStackSnapshotLines(rp, rp->lastExecDC, ip, opcode);
        rf->returnStack = std::move(l.rs);
        rf->dataStack = std::move(l.ds);
        rf->tempStack = std::move(l.ts);
        rf->xStack = std::move(l.xs);
        rf->yStack = std::move(l.ys);
        rf->zStack = std::move(l.zs);
        rf->oStack = std::move(l.os);
    }
    return rf;
}

namespace {

const RunFaultPtr& bareOutOfMemoryFault() noexcept {
    // Held through a pointer that is not deleted, so the fault stays usable while static objects
    // are being destroyed.
    static const auto* const made = new RunFaultPtr(std::make_shared<RunFault>("out of memory"));
    return *made;
}

// Made while the program starts, when there is memory to make it.
[[maybe_unused]] const bool gBareFaultMade = (bareOutOfMemoryFault(), true);

} // namespace

RunFaultPtr captureRunFaultOrOutOfMemory(
    Task* task, RunProvider* rp, const std::string& message, int32_t opcode, int32_t ip) noexcept {
    try {
        return captureRunFault(task, rp, message, opcode, ip);
    } catch (...) { }
    // Unwinding has already released the lines of the first attempt, so this one may find room.
    // Any exception from the first attempt leads here, whatever its type, and the original message
    // is given up.
    try {
        return captureRunFault(task, rp, "out of memory", opcode, ip);
    } catch (...) {
        // Copying the shared pointer only raises its count and needs no allocation.
        return bareOutOfMemoryFault();
    }
}

std::string formatRunFaultReport(const RunFault* rf) {
    if (!rf) return {};
    StackLines l {rf->returnStack, rf->dataStack, rf->tempStack, rf->xStack, rf->yStack, rf->zStack,
        rf->oStack};
    const std::string body = renderStackReportBody("* = fault site", l);
    if (!rf->taskName.empty())
        return format("Fatal Error: [%s] %s\n%s", rf->taskName, rf->message, body);
    return format("Fatal Error: %s\n%s", rf->message, body);
}

void writeRunFaultReport(RunProvider* rp, const RunFaultPtr& rf) {
    if (!rf) return;
    if (rp && rp->out()) writeAndFlush(rp->out(), formatRunFaultReport(rf.get()));
    std::shared_ptr<const FaultHook> hook;
    {
        std::lock_guard lock(gHookMu);
        // The copy keeps the hook alive through the call below, even if the hook replaces itself.
        hook = gFaultHook;
    }
    if (hook) (*hook)(rf);
}

std::string formatStackSnapshotReport(
    RunProvider* rp, DictionaryContext* dc, int32_t ip, int32_t opcode) {
    // Renders the live stacks with no fault record, so they must not change while this runs.
    return renderStackReportBody("* = current", collectStackSnapshotLines(rp, dc, ip, opcode));
}

} // namespace orvek
