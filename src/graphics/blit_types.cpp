// The language types BlitType, BlitParams and BlitSrc: the two operations, the parameter
// record's checked properties and constants, the four source constructors, and the pixmap's
// blit members that take them.
#include "graphics/blit.h"
#include "graphics/blit_params.h"
#include "graphics/geometry.h"
#include "graphics/graphics_types.h"
#include "graphics/mat2.h"
#include "graphics/mat2i1.h"
#include "graphics/mat2i4.h"
#include "graphics/palette.h"
#include "kernel/arg_checks.h"
#include "kernel/frame_stacks.h"
#include "kernel/run_loop.h"
#include "types/builtin_creators.h"
#include "types/member_table.h"

namespace orvek::graphics {

namespace {

// Binds the blit records to the language. Tables of member rows pair each name with a handler and
// often a number, by which one handler serves several names. Constructors and pixmap methods pop
// their arguments from the value stack, last one first, check each against its record type, and
// pass them to newBlitSrc, resolveBlitParams or blitInner. The create functions at the end attach
// the tables to their types, while the pixmap's rows are handed out as a span.
Value blitTypeConstant(const Value&, int32_t v) {
    return blitTypeValue(v);
}

// A BlitType's zero is the shared blend record, not a null.
Value zeroBlitType() {
    return blitTypeValue(kBlitBlend);
}

constexpr MemberRow kBlitTypeRows[] = {
    classPropertyRow("blend", "BlitType", blitTypeConstant, nullptr, kBlitBlend),
    classPropertyRow("stomp", "BlitType", blitTypeConstant, nullptr, kBlitStomp),
};

// The reference points into the object v holds, so it must not outlive that object.
BlitParams& paramsOf(const Value& v) {
    auto* p = v.as<BlitParams>();
    if (!p) raiseTypeMismatch(BlitParams::kTypeName, v);
    return *p;
}

// The numbers index the array in paramGet and choose the setter in paramSet, so the order here and
// there must stay the same.
enum ParamField : int32_t { MaskField, OpField, CellPxField };

Value paramGet(const Value& recv, int32_t which) {
    // One locked copy of all three fields. A field not yet set reads back as -1, not as the value
    // a blit would end up using.
    const BlitFields f = paramsOf(recv).fields();
    const int32_t v[] = {f.mask, f.op, f.cellPx};
    return Value::ofInt(v[which]);
}

void paramSet(const Value& recv, const Value& v, int32_t which) {
    // Only the type is tested here; the range is left to the setter, which faults before it
    // changes the field.
    if (!v.isInt()) raiseTypeMismatch("Int", v);
    BlitParams& p = paramsOf(recv);
    if (which == MaskField) p.setMask(v.asInt());
    if (which == OpField) p.setOp(v.asInt());
    if (which == CellPxField) p.setCellPx(v.asInt());
}

Value intConstant(const Value&, int32_t v) {
    return Value::ofInt(v);
}

void paramsNew(RunFrame& f, const TypeObjPair&, int32_t) {
    // The new record has all three fields at -1, so as an override it changes nothing until a
    // program sets a field.
    ds(f).push(Value::of(makeRef<BlitParams>()));
}

constexpr MemberRow kBlitParamsRows[] = {
    propertyRow("mask", "Int", paramGet, paramSet, MaskField),
    propertyRow("op", "Int", paramGet, paramSet, OpField),
    propertyRow("cellPx", "Int", paramGet, paramSet, CellPxField),
    classPropertyRow("ParamUseDefault", "Int", intConstant, nullptr, kParamUseDefault),
    classPropertyRow("MaskOn", "Int", intConstant, nullptr, 1),
    classPropertyRow("MaskOff", "Int", intConstant, nullptr, 0),
    classPropertyRow("OpStomp", "Int", intConstant, nullptr, kBlitStomp),
    classPropertyRow("OpBlend", "Int", intConstant, nullptr, kBlitBlend),
    classMethodRow("new", paramsNew),
};

BlitSrc& srcOf(const Value& v) {
    auto* s = v.as<BlitSrc>();
    if (!s) raiseTypeMismatch(BlitSrc::kTypeName, v);
    return *s;
}

Value srcMat(const Value& recv, int32_t) {
    return srcOf(recv).mat();
}

Value srcPal(const Value& recv, int32_t) {
    return srcOf(recv).pal();
}

void srcSetMat(const Value& recv, const Value& v, int32_t) {
    srcOf(recv).setMat(v);
}

void srcSetPal(const Value& recv, const Value& v, int32_t) {
    srcOf(recv).setPal(v);
}

// A value of the wanted record, or none, which the constructor refuses by its own message.
template <class T> Value popOrNone(ValueStack& s, std::string_view who, std::string_view want) {
    // The value leaves the stack before its type is tested, so a refused argument has already been
    // popped.
    Value v = s.pop();
    if (!v.isNull() && !v.as<T>()) raiseArgMismatch(who, want, v);
    return v;
}

template <class M, class P>
void newIndexSrc(ValueStack& s, BlitSrcKind kind, std::string_view who, std::string_view matName,
    std::string_view palName) {
    // The matrix is on top and the palette beneath it, so the palette is the first argument and
    // the matrix the second. Swapping these two lines would test each value against the other's
    // type.
    Value mat = popOrNone<M>(s, who, matName);
    Value pal = popOrNone<P>(s, who, palName);
    s.push(Value::of(newBlitSrc(kind, std::move(mat), std::move(pal))));
}

// The kind comes from the row in kBlitSrcRows and selects the template's matrix and palette types,
// which must agree with what matFits and palFits accept for that kind.
void srcNew(RunFrame& f, const TypeObjPair&, int32_t kind) {
    switch (static_cast<BlitSrcKind>(kind)) {
    case BlitSrcKind::Index1:
        return newIndexSrc<Mat2i1, Palette1>(
            ds(f), BlitSrcKind::Index1, "BlitSrc.new1", "Mat2i1", "Palette1");
    case BlitSrcKind::Index4:
        return newIndexSrc<Mat2i4, Palette4>(
            ds(f), BlitSrcKind::Index4, "BlitSrc.new4", "Mat2i4", "Palette4");
    case BlitSrcKind::Index8:
        return newIndexSrc<Mat2<MatElem::U8>, Palette8>(
            ds(f), BlitSrcKind::Index8, "BlitSrc.new8", "Mat2u8", "Palette8");
    case BlitSrcKind::Color: {
        // A colour source has no palette argument, so just one value is popped.
        Value mat = popOrNone<Mat2<MatElem::Color>>(ds(f), "BlitSrc.newC", "Mat2c");
        ds(f).push(Value::of(newBlitSrc(BlitSrcKind::Color, std::move(mat), Value())));
        return;
    }
    }
}

// Both properties are declared Any because the type allowed depends on the source's kind; setMat
// and setPal make that check.
constexpr MemberRow kBlitSrcRows[] = {
    propertyRow("mat", "Any", srcMat, srcSetMat),
    propertyRow("pal", "Any", srcPal, srcSetPal),
    classMethodRow("new1", srcNew, static_cast<int32_t>(BlitSrcKind::Index1)),
    classMethodRow("new4", srcNew, static_cast<int32_t>(BlitSrcKind::Index4)),
    classMethodRow("new8", srcNew, static_cast<int32_t>(BlitSrcKind::Index8)),
    classMethodRow("newC", srcNew, static_cast<int32_t>(BlitSrcKind::Color)),
};

Pixmap& blitTarget(const TypeObjPair& self) {
    auto* p = self.obj.as<Pixmap>();
    if (!p) raiseTypeMismatch(Pixmap::kTypeName, self.obj);
    return *p;
}

void blitSrcAt(RunFrame& f, const TypeObjPair& self, int32_t) {
    // The point was pushed last and comes off first, then the source.
    const PointXY pt = popPoint(ds(f));
    // Kept in a local for the whole call, because blitInner works through a bare pointer to the
    // source. A null is let through to blitInner's own checks.
    const Value src = popOrNone<BlitSrc>(ds(f), "Pixmap.blit", "BlitSrc");
    Pixmap& p = blitTarget(self);
    blitInner(p, src.as<BlitSrc>(), p.params().get(), pt.x, pt.y);
}

void blitWithOverrides(RunFrame& f, const TypeObjPair& self, int32_t) {
    // Popped in reverse order of the arguments: point, overrides, source.
    const PointXY pt = popPoint(ds(f));
    const Value over = popOrNone<BlitParams>(ds(f), "Pixmap.blitWithOverrides", "BlitParams");
    const Value src = popOrNone<BlitSrc>(ds(f), "Pixmap.blitWithOverrides", "BlitSrc");
    Pixmap& p = blitTarget(self);
    if (!over.isNull()) {
        // The pixmap's own parameters are the base. With op 0 there and -1 in the overrides the
        // blit blends; an override of 1 makes it stomp, for this call alone, since the result is a
        // new record. The Ref keeps that record alive while blitInner reads it.
        const Ref<BlitParams> params = resolveBlitParams(p.params().get(), over.as<BlitParams>());
        return blitInner(p, src.as<BlitSrc>(), params.get(), pt.x, pt.y);
    }
    // With null overrides the pixmap's parameters are not used in their place: blitInner receives
    // a null and decides.
    blitInner(p, src.as<BlitSrc>(), nullptr, pt.x, pt.y);
}

template <class M, class P>
void blitIndexed(RunFrame& f, const TypeObjPair& self, BlitSrcKind kind, std::string_view who,
    std::string_view matName, std::string_view palName) {
    // Point first, then matrix, then palette: the same order as newIndexSrc with the point on top.
    const PointXY pt = popPoint(ds(f));
    Value mat = popOrNone<M>(ds(f), who, matName);
    Value pal = popOrNone<P>(ds(f), who, palName);
    Pixmap& p = blitTarget(self);
    // A source made for this one blit and dropped afterwards, so all kinds go through the same
    // blitInner. A null matrix or palette faults here, under the constructor's name, before any
    // pixel is touched.
    const Ref<BlitSrc> src = newBlitSrc(kind, std::move(mat), std::move(pal));
    blitInner(p, src.get(), p.params().get(), pt.x, pt.y);
}

void blitMade(RunFrame& f, const TypeObjPair& self, int32_t kind) {
    switch (static_cast<BlitSrcKind>(kind)) {
    case BlitSrcKind::Index1:
        return blitIndexed<Mat2i1, Palette1>(
            f, self, BlitSrcKind::Index1, "Pixmap.blit1", "Mat2i1", "Palette1");
    case BlitSrcKind::Index4:
        return blitIndexed<Mat2i4, Palette4>(
            f, self, BlitSrcKind::Index4, "Pixmap.blit4", "Mat2i4", "Palette4");
    case BlitSrcKind::Index8:
        return blitIndexed<Mat2<MatElem::U8>, Palette8>(
            f, self, BlitSrcKind::Index8, "Pixmap.blit8", "Mat2u8", "Palette8");
    case BlitSrcKind::Color: {
        // Only a point and a matrix are popped, as a colour matrix carries its own colours.
        const PointXY pt = popPoint(ds(f));
        Value mat = popOrNone<Mat2<MatElem::Color>>(ds(f), "Pixmap.blitC", "Mat2c");
        Pixmap& p = blitTarget(self);
        const Ref<BlitSrc> src = newBlitSrc(BlitSrcKind::Color, std::move(mat), Value());
        return blitInner(p, src.get(), p.params().get(), pt.x, pt.y);
    }
    }
}

constexpr MemberRow kPixmapBlitRows[] = {
    methodRow("blit", blitSrcAt),
    methodRow("blitWithOverrides", blitWithOverrides),
    methodRow("blit1", blitMade, static_cast<int32_t>(BlitSrcKind::Index1)),
    methodRow("blit4", blitMade, static_cast<int32_t>(BlitSrcKind::Index4)),
    methodRow("blit8", blitMade, static_cast<int32_t>(BlitSrcKind::Index8)),
    methodRow("blitC", blitMade, static_cast<int32_t>(BlitSrcKind::Color)),
};

} // namespace

// Built by hand, unlike the two record types below, so that the type can be given zeroBlitType as
// its zero.
Ref<Type> createBlitTypeType(std::string_view name) {
    auto t = makeRef<Type>(std::string(name), &zeroBlitType,
        makePointerTypeCheckCoerce<BlitTypeValue>(std::string(name)));
    return withMembers(std::move(t), kBlitTypeRows);
}

Ref<Type> createBlitParamsType(std::string_view name) {
    return withMembers(pointerRecordType<BlitParams>(name), kBlitParamsRows);
}

Ref<Type> createBlitSrcType(std::string_view name) {
    return withMembers(pointerRecordType<BlitSrc>(name), kBlitSrcRows);
}

// The rows have static storage, so the span stays valid for the life of the process.
std::span<const MemberRow> pixmapBlitMembers() {
    return kPixmapBlitRows;
}

} // namespace orvek::graphics
