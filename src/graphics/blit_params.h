// What describes a blit besides its destination and position: the parameters (mask, operation,
// cell size, each possibly "use the default") and the source (an index matrix with its palette,
// or a colour matrix).
#pragma once

#include "graphics/mat_shape.h"
#include "kernel/spin_lock.h"
#include "kernel/value.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace orvek::graphics {

inline constexpr int32_t kParamUseDefault = -1;
inline constexpr int32_t kBlitBlend = 0;
inline constexpr int32_t kBlitStomp = 1;

// A BlitType value: one of two records made once for the process, so a BlitType is never
// mistaken for an Int.
class BlitTypeValue final : public Object {
public:
    explicit BlitTypeValue(int32_t v) noexcept
        : value(v) { }
    const int32_t value;
    static constexpr std::string_view kTypeName = "BlitType";
    std::string hostTypeName() const override { return std::string(kTypeName); }
    bool isTyped() const override { return true; }
    Type* orvekType() const override;
};
// blend (0) or stomp (1).
Value blitTypeValue(int32_t v);

// The three fields of a blit's parameters; -1 means "take it from elsewhere".
struct BlitFields {
    int32_t mask = kParamUseDefault;
    int32_t op = kParamUseDefault;
    int32_t cellPx = kParamUseDefault;
    friend bool operator==(const BlitFields&, const BlitFields&) = default;
};

// A pixmap's own parameters and the ones a program keeps for blitWithOverrides: shared by
// reference, changed only through the checked setters. The fields are read and written under a
// lock of their own once threads may share values, so a blit reads them whole.
class BlitParams final : public Object {
public:
    explicit BlitParams(BlitFields f = {}) noexcept
        : fields_(f) { }
    BlitFields fields() const noexcept;
    void setMask(int32_t v);
    void setOp(int32_t v);
    void setCellPx(int32_t v);

    static constexpr std::string_view kTypeName = "BlitParams";
    std::string hostTypeName() const override { return std::string(kTypeName); }
    bool isTyped() const override { return true; }
    Type* orvekType() const override;

private:
    BlitFields fields_;
    mutable SpinLock mu_;
};

void requireBlitMask(int32_t v);
void requireBlitParamsOp(int32_t v);
void requireBlitParamsCellPx(int32_t v);

// Each field is over's unless -1, else base's unless -1, else the default {0, 1, 1}; neither
// argument changes. A missing one faults "resolveBlitParams: base and over are both required".
Ref<BlitParams> resolveBlitParams(const BlitParams* base, const BlitParams* over);

enum class BlitSrcKind : int32_t { Index1 = 0, Index4 = 1, Index8 = 2, Color = 3 };

// What a blit or a mini painter works on: a source's matrix and palette at one moment (null for
// a colour source's), and the matrix's shape.
struct BlitSrcParts {
    Value mat;
    Value pal;
    RowCol shape;
};

// A matrix and its palette, held by reference, so later changes to either show in later blits.
// Both are read and replaced under a lock of their own once threads may share values: a blit or
// a mini painter works on the matrix and palette it read, which it holds, while another pip
// gives the source new ones.
class BlitSrc final : public Object {
public:
    BlitSrc(BlitSrcKind k, Value m, Value p) noexcept
        : kind(k)
        , mat_(std::move(m))
        , pal_(std::move(p)) { }
    const BlitSrcKind kind;
    Value mat() const;
    Value pal() const;
    void setMat(const Value& v);
    void setPal(const Value& v);
    // The matrix's row and column counts; "BlitSrc: unknown kind %d" for a kind outside 0..3.
    RowCol rowsCols() const { return parts().shape; }
    // The matrix and palette, read together; the same fault as rowsCols.
    BlitSrcParts parts() const;

    static constexpr std::string_view kTypeName = "BlitSrc";
    std::string hostTypeName() const override { return std::string(kTypeName); }
    bool isTyped() const override { return true; }
    Type* orvekType() const override;

private:
    Value mat_;
    Value pal_;
    mutable SpinLock mu_;
};

// NewBlitSrc1, 4, 8 and C: the values are of the kind's types or null; a null one faults
// "BlitSrc.new1: pal and mat required" (and its siblings) or "BlitSrc.newC: mat required".
Ref<BlitSrc> newBlitSrc(BlitSrcKind kind, Value mat, Value pal);

} // namespace orvek::graphics
