// The checks of the blit parameters, their resolution, and the matrix and palette checks of a
// blit source.
#include "graphics/blit_params.h"

#include "graphics/mat2.h"
#include "graphics/mat2i1.h"
#include "graphics/mat2i4.h"
#include "graphics/palette.h"
#include "kernel/builtin_catalog.h"
#include "kernel/error.h"
#include "kernel/thread_sharing.h"

#include <utility>

namespace orvek::graphics {

namespace {

// Checks, stores and merges the settings of a blit, and guards the matrix and palette it draws
// from. Setters test their argument before they take the record's lock, so a refused value leaves
// the record as it was. Readers copy the fields or values out under the same lock and go on with
// the copy. A merge picks each field on its own: over {-1, 0, -1} on base {1, -1, -1} gives mask
// 1, op 0 and cellPx 1.
int32_t resolved(int32_t over, int32_t base, int32_t fallback) {
    if (over != kParamUseDefault) return over;
    if (base != kParamUseDefault) return base;
    return fallback;
}

bool matFits(BlitSrcKind k, const Value& v) {
    switch (k) {
    case BlitSrcKind::Index1:
        return v.as<Mat2i1>() != nullptr;
    case BlitSrcKind::Index4:
        return v.as<Mat2i4>() != nullptr;
    case BlitSrcKind::Index8:
        return v.as<Mat2<MatElem::U8>>() != nullptr;
    case BlitSrcKind::Color:
        return v.as<Mat2<MatElem::Color>>() != nullptr;
    }
    // Reached only by a kind outside the four enumerators, which a cast can produce.
    return false;
}

bool palFits(BlitSrcKind k, const Value& v) {
    switch (k) {
    case BlitSrcKind::Index1:
        return v.as<Palette1>() != nullptr;
    case BlitSrcKind::Index4:
        return v.as<Palette4>() != nullptr;
    case BlitSrcKind::Index8:
        return v.as<Palette8>() != nullptr;
    case BlitSrcKind::Color:
        return false;
    }
    return false;
}

// Both tables are indexed by the kind's number, so their order must follow BlitSrcKind. kPalNames
// has no entry for Color, which setPal refuses before it looks up a name.
constexpr std::string_view kMatNames[] = {"Mat2i1", "Mat2i4", "Mat2u8", "Mat2c"};
constexpr std::string_view kPalNames[] = {"Palette1", "Palette4", "Palette8"};

} // namespace

Value blitTypeValue(int32_t v) {
    // A local static is initialised once even when threads make the first call together. The slots
    // follow the numbers: 0 blend, 1 stomp.
    static BlitTypeValue* const values[2] = {
        [] {
            auto* b = new BlitTypeValue(kBlitBlend);
            b->makeImmortal();
            return b;
        }(),
        [] {
            auto* s = new BlitTypeValue(kBlitStomp);
            s->makeImmortal();
            return s;
        }(),
    };
    return Value::ofObject(values[v == kBlitStomp ? 1 : 0]);
}

Type* BlitTypeValue::orvekType() const {
    return builtinType(BuiltinType::BlitType);
}

Type* BlitParams::orvekType() const {
    return builtinType(BuiltinType::BlitParams);
}

Type* BlitSrc::orvekType() const {
    return builtinType(BuiltinType::BlitSrc);
}

void requireBlitMask(int32_t v) {
    if (v != 0 && v != 1) raisef("BlitParams.mask: want 0 (off) or 1 (on), got %d", v);
}

// The use-default mark -1 fails this check too, so a setter can only give a field a definite
// value.
void requireBlitParamsOp(int32_t v) {
    if (v != 0 && v != 1) raisef("BlitParams.op: want 0 (blend) or 1 (stomp), got %d", v);
}

void requireBlitParamsCellPx(int32_t v) {
    if (v < 1) raisef("BlitParams.cellPx: want >= 1, got %d", v);
}

BlitFields BlitParams::fields() const noexcept {
    ShareGuard g(mu_);
    return fields_;
}

void BlitParams::setMask(int32_t v) {
    requireBlitMask(v);
    ShareGuard g(mu_);
    fields_.mask = v;
}

void BlitParams::setOp(int32_t v) {
    requireBlitParamsOp(v);
    ShareGuard g(mu_);
    fields_.op = v;
}

void BlitParams::setCellPx(int32_t v) {
    requireBlitParamsCellPx(v);
    ShareGuard g(mu_);
    fields_.cellPx = v;
}

Ref<BlitParams> resolveBlitParams(const BlitParams* base, const BlitParams* over) {
    if (!base || !over) raise("resolveBlitParams: base and over are both required");
    // Each record is copied whole under its own lock, one after the other, so the two locks are
    // not held together.
    const BlitFields b = base->fields();
    const BlitFields o = over->fields();
    return makeRef<BlitParams>(BlitFields {resolved(o.mask, b.mask, 0),
        resolved(o.op, b.op, kBlitStomp), resolved(o.cellPx, b.cellPx, 1)});
}

void BlitSrc::setMat(const Value& v) {
    const auto k = static_cast<int32_t>(kind);
    if (k < 0 || k > 3) raisef("BlitSrc.setMat: unknown kind %d", k);
    if (v.isNull()) raise("BlitSrc.setMat: mat required");
    if (!matFits(kind, v))
        raisef("BlitSrc.setMat: need %s, got %T", kMatNames[static_cast<size_t>(k)], v);
    // The matrix replaced is let go after the lock.
    Value old = v;
    ShareGuard g(mu_);
    std::swap(mat_, old);
}

void BlitSrc::setPal(const Value& v) {
    const auto k = static_cast<int32_t>(kind);
    if (kind == BlitSrcKind::Color) raise("BlitSrc.setPal: Mat2c source has no palette");
    if (k < 0 || k > 3) raisef("BlitSrc.setPal: unknown kind %d", k);
    if (v.isNull()) raise("BlitSrc.setPal: pal required");
    if (!palFits(kind, v))
        raisef("BlitSrc.setPal: need %s, got %T", kPalNames[static_cast<size_t>(k)], v);
    // Declared before the guard and so destroyed after it: the swap leaves the former palette in
    // old, which is released once the lock is open.
    Value old = v;
    ShareGuard g(mu_);
    std::swap(pal_, old);
}

Value BlitSrc::mat() const {
    ShareGuard g(mu_);
    return mat_;
}

Value BlitSrc::pal() const {
    ShareGuard g(mu_);
    return pal_;
}

BlitSrcParts BlitSrc::parts() const {
    const auto k = static_cast<int32_t>(kind);
    if (k < 0 || k > 3) raisef("BlitSrc: unknown kind %d", k);
    // One lock covers both copies, so a setter on another thread cannot change one between them.
    // The shape is read from the matrix being returned; mat_ must hold a matrix here, since the
    // cast result is used untested.
    ShareGuard g(mu_);
    return {mat_, pal_, mat_.as<MatBase>()->shape};
}

Ref<BlitSrc> newBlitSrc(BlitSrcKind kind, Value mat, Value pal) {
    static constexpr const char* kMakers[] = {"new1", "new4", "new8"};
    if (kind == BlitSrcKind::Color) {
        if (mat.isNull()) raise("BlitSrc.newC: mat required");
        return makeRef<BlitSrc>(kind, std::move(mat), Value());
    }
    // Color has returned by now, so the kind indexes the three maker names. Only null is tested;
    // matching the types to the kind is the caller's part.
    if (mat.isNull() || pal.isNull())
        raisef("BlitSrc.%s: pal and mat required", kMakers[static_cast<size_t>(kind)]);
    return makeRef<BlitSrc>(kind, std::move(mat), std::move(pal));
}

} // namespace orvek::graphics
