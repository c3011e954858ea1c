// Word values as the language sees them: a live word, or the empty reference that reading a
// missing name or an empty building stack gives.
#pragma once

#include "kernel/stack.h"
#include "kernel/word.h"

namespace orvek {

// A Word value that holds no word. It answers as a Word, reads false for its flag tests and
// 0 for its token, and faults on every other field.
class EmptyWordRef final : public Object {
public:
    std::string hostTypeName() const override { return "Word"; }
    bool naturalString(std::string& out) const override {
        out = "Word(nil)";
        return true;
    }
    bool isTyped() const override { return true; }
    Type* orvekType() const override;
};

// The one empty reference, shared.
Value emptyWordRef();
// A Word value for the word, or the empty reference for none.
Value wordValue(Word* w);
// The live word of a value popped from a stack: the empty reference and other kinds fault.
Ref<Word> popLiveWord(ValueStack& s);
// The live word of a Word value, or none for the empty reference; other kinds fault.
Word* wordOrNone(const Value& v);
// The same, faulting on the empty reference as well.
Word& liveWord(const Value& v);
// Refuses a change to a word that belongs to a sealed or locked context ("change word").
void guardWordWrite(const Word& w);
// Pops the flags of a new word, an Int or a Uint by their bits; the message names the maker.
WordFlag popWordFlags(ValueStack& s, const char* maker);

} // namespace orvek
