// Compile-time block tokens: one per open control structure on the compiling provider's
// temporary stack, and the structure checks the control words are built from.
#pragma once

#include "kernel/stack.h"
#include "kernel/value.h"

#include <functional>

namespace orvek {

class BlockToken final : public Object {
public:
    BlockToken(int32_t kind, int32_t mark)
        : kind_(kind)
        , mark_(mark) { }
    int32_t kind() const noexcept { return kind_; }
    int32_t mark() const noexcept { return mark_; }
    void setMark(int32_t m) noexcept { mark_ = m; }
    std::string hostTypeName() const override { return "BlockToken"; }

private:
    int32_t kind_;
    int32_t mark_;
};

namespace BlockKind {
inline constexpr int32_t Colon = 1;
inline constexpr int32_t Foreach = 12;
inline constexpr int32_t Switch = 14;
inline constexpr int32_t Case = 15;
inline constexpr int32_t Default = 18;
inline constexpr int32_t Forever = 31;
inline constexpr int32_t Try = 32;
inline constexpr int32_t Subword = 36;
} // namespace BlockKind

void pushBlockToken(ValueStack& ts, int32_t kind);
// The block token an entry holds; a type fault for anything else.
BlockToken* blockTokenOf(const Value& v);
void panicDropBlock(ValueStack& ts, std::string_view message, int32_t kind);
void panicRequireBlock(ValueStack& ts, std::string_view message, int32_t kind);
void panicRequireNKind(ValueStack& ts, int32_t n, std::string_view message, int32_t kind);
void panicRequireOneOfKind(
    ValueStack& ts, std::string_view message, const std::function<bool(int32_t)>& accepts);
void panicIfSwitchNotInArm(ValueStack& ts, std::string_view message);
bool acceptDropBlock(ValueStack& ts, int32_t kind);
// The continue mark of the innermost foreach or forever loop.
int32_t continueMark(ValueStack& ts);

} // namespace orvek
