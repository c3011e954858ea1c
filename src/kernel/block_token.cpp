// Structure checks over the block-token stack, searching from the top token down.
#include "kernel/block_token.h"

#include "kernel/error.h"

namespace orvek {

// Keeps the open blocks as BlockToken objects on a ValueStack and checks from them whether a word
// may stand where it does. Some checks look at the top token only, while the others walk down from
// it and stop at the nearest Colon, so blocks below that one never count.
void pushBlockToken(ValueStack& ts, int32_t kind) {
    ts.push(Value::ofObject(new BlockToken(kind, -1)));
}

BlockToken* blockTokenOf(const Value& v) {
    auto* t = v.as<BlockToken>();
    if (!t) raisef("block-token stack holds %T, want BlockToken", v);
    return t;
}

// On a mismatch the token stays on the stack; the empty test precedes the peek.
void panicDropBlock(ValueStack& ts, std::string_view message, int32_t kind) {
    if (ts.empty() || blockTokenOf(ts.peek())->kind() != kind) raise(std::string(message));
    ts.pop();
}

void panicRequireBlock(ValueStack& ts, std::string_view message, int32_t kind) {
    if (ts.empty() || blockTokenOf(ts.peek())->kind() != kind) raise(std::string(message));
}

// A Subword above the nearest Colon waives the requirement. Otherwise tokens of the kind are
// counted down to that Colon, which itself counts if it is the kind wanted.
void panicRequireNKind(ValueStack& ts, int32_t n, std::string_view message, int32_t kind) {
    for (int32_t i = 0; i < ts.len(); i++) {
        const int32_t k = blockTokenOf(ts.at(i))->kind();
        if (k == BlockKind::Subword) return;
        if (k == BlockKind::Colon) break;
    }
    int32_t found = 0;
    for (int32_t i = 0; i < ts.len() && found < n; i++) {
        const int32_t k = blockTokenOf(ts.at(i))->kind();
        if (k == kind) found++;
        if (k == BlockKind::Colon) break;
    }
    if (found < n) raise(std::string(message));
}

void panicRequireOneOfKind(
    ValueStack& ts, std::string_view message, const std::function<bool(int32_t)>& accepts) {
    for (int32_t i = 0; i < ts.len(); i++) {
        const int32_t k = blockTokenOf(ts.at(i))->kind();
        // Tested before accepts, which therefore never sees a Colon.
        if (k == BlockKind::Colon) break;
        if (accepts(k)) return;
    }
    raise(std::string(message));
}

// The nearest of these kinds decides: a Case above its Switch passes, a Switch met first faults.
void panicIfSwitchNotInArm(ValueStack& ts, std::string_view message) {
    for (int32_t i = 0; i < ts.len(); i++) {
        const int32_t k = blockTokenOf(ts.at(i))->kind();
        if (k == BlockKind::Colon || k == BlockKind::Case || k == BlockKind::Default) return;
        if (k == BlockKind::Switch) raise(std::string(message));
    }
}

// The optional form of panicDropBlock, reporting a mismatch as false.
bool acceptDropBlock(ValueStack& ts, int32_t kind) {
    if (ts.empty() || blockTokenOf(ts.peek())->kind() != kind) return false;
    ts.pop();
    return true;
}

int32_t continueMark(ValueStack& ts) {
    for (int32_t i = 0; i < ts.len(); i++) {
        BlockToken* t = blockTokenOf(ts.at(i));
        if (t->kind() == BlockKind::Colon) break;
        if (t->kind() == BlockKind::Foreach || t->kind() == BlockKind::Forever) {
            // Tokens from pushBlockToken start with mark -1, so a negative mark means none was
            // set.
            if (t->mark() < 0) raise("continueMark: loop block has no continue mark");
            return t->mark();
        }
    }
    raise("'continue' requires 'foreach' or 'forever'");
}

} // namespace orvek
