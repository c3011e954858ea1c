// Number and string literals: the input as a number literal on its own, then as source text
// through the tokenizer, token by token, which reads quoted strings, runes and their escapes.
#include "frontend/parser.h"

#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace orvek;
    const std::string text(reinterpret_cast<const char*>(data), size);
    TokenType type {};
    Value value;
    (void)parseNumberLiteral(text, type, value);
    uint64_t integral = 0;
    (void)parseIntegralLiteral(text, integral);
    std::vector<Token> tokens;
    bool open = false;
    (void)makeRef<Parser>()->parseLine(text, tokens, open);
    return 0;
}
