// Placeholder of the tokenizer until its implementation lands.
#include "frontend/parser.h"

#include "text/text_stream.h"

namespace orvek {

Parser::Parser(Ref<Object> src, std::string fileName) : file(std::move(fileName)), srcObj_(std::move(src)) {
    src_ = srcObj_ ? srcObj_->asTextRead() : nullptr;
    streamEOF_ = src_ == nullptr;
}
Ref<Parser> Parser::overString(std::string text) {
    return makeRef<Parser>(newStringTextReader(std::move(text)));
}
Error Parser::next(Value&, int32_t&) { return makeError("tokenizer not implemented"); }
Error Parser::pushNext(ValueStack&) { return makeError("tokenizer not implemented"); }
void Parser::drainToEndOfLine() { }
void Parser::drainToStreamEOF() { }

} // namespace orvek
