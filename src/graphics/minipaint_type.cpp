// The language type Minipaint: its state as properties, the drawing and text methods with the
// current ink, and `new` on a blit source.
#include "graphics/graphics_types.h"
#include "graphics/minipaint.h"
#include "kernel/arg_checks.h"
#include "kernel/frame_stacks.h"
#include "kernel/run_loop.h"
#include "types/builtin_creators.h"
#include "types/member_table.h"

#include <array>

namespace orvek::graphics {

namespace {

// Binds Minipaint records to the language through a table whose rows pair a member name with a
// shared handler and a tag saying which property or shape is meant. Property rows go to one getter
// and one setter. Shape rows go to one method that pops the arguments, builds a canvas for the
// running frame and picks the drawing call in a switch. Handlers given an existing record check
// its type first, then hold its lock while they use it. Shape tags also index the name and
// argument count arrays, so all three must stay in step.
Minipaint& minipaintOf(const Value& v) {
    auto* p = v.as<Minipaint>();
    if (!p) raiseTypeMismatch(Minipaint::kTypeName, v);
    return *p;
}

// Tags the property rows hand to field and setField. They are only compared, so their order is
// free, but field returns the height by default: a new tag without a case there would read as the
// height.
enum Field : int32_t { Src, Ink, Bg, CursorX, CursorY, TextSize, Wrap, Width, Height };

// The lock is held until the result is built, so a read cannot fall in the middle of a setField on
// the same record.
Value field(const Value& recv, int32_t which) {
    const Minipaint& p = minipaintOf(recv);
    const ShareHold held(p.lock());
    switch (which) {
    case Src:
        return Value::of(p.blitSrc());
    case Ink:
        return Value::ofInt(p.ink);
    case Bg:
        return Value::ofInt(p.bg);
    case CursorX:
        return Value::ofInt(p.cursorX);
    case CursorY:
        return Value::ofInt(p.cursorY);
    case TextSize:
        return Value::ofInt(p.textSize());
    case Wrap:
        return Value::ofBool(p.wrap);
    case Width:
        return Value::ofInt(p.width());
    default:
        return Value::ofInt(p.height());
    }
}

// Src, Width and Height have no setter in the table and match none of the tests here, so a new
// writable property needs both a setter in its row and a test below.
void setField(const Value& recv, const Value& v, int32_t which) {
    Minipaint& p = minipaintOf(recv);
    const ShareHold held(p.lock());
    // The one Bool property is dealt with first, because the Int check below would reject its
    // value.
    if (which == Wrap) {
        if (!v.isBool()) raiseTypeMismatch("Bool", v);
        p.wrap = v.asBool();
        return;
    }
    if (!v.isInt()) raiseTypeMismatch("Int", v);
    const int32_t n = v.asInt();
    if (which == Ink) p.ink = n;
    if (which == Bg) p.bg = n;
    if (which == CursorX) p.cursorX = n;
    if (which == CursorY) p.cursorY = n;
    if (which == TextSize) p.setTextSize(n);
}

// The shapes by their argument counts, the last argument on top of the stack.
enum MiniShape : int32_t {
    // Values count up from 0 and index both arrays below: FillRect is 6, and entry 6 holds its
    // name and its count of 4. A shape added in the middle must be added at the same place in each
    // array.
    PutPixel,
    Pixel,
    DrawLine,
    VLine,
    HLine,
    DrawRect,
    FillRect,
    FillScreen,
    DrawCircle,
    FillCircle,
    DrawEllipse,
    FillEllipse,
    DrawTriangle,
    FillTriangle,
    DrawRoundRect,
    FillRoundRect,
    SetCursor,
    DrawChar,
    WriteChar
};

// The full member names handed to popIntArg along with the stack, in MiniShape order. They follow
// the language's names, so VLine appears as drawFastVLine.
constexpr std::array<const char*, 19> kMiniShapeNames = {"Minipaint.putPixel", "Minipaint.pixel",
    "Minipaint.drawLine", "Minipaint.drawFastVLine", "Minipaint.drawFastHLine",
    "Minipaint.drawRect", "Minipaint.fillRect", "Minipaint.fillScreen", "Minipaint.drawCircle",
    "Minipaint.fillCircle", "Minipaint.drawEllipse", "Minipaint.fillEllipse",
    "Minipaint.drawTriangle", "Minipaint.fillTriangle", "Minipaint.drawRoundRect",
    "Minipaint.fillRoundRect", "Minipaint.setCursor", "Minipaint.drawChar", "Minipaint.writeChar"};
// No count may exceed 6, the size of the array shapeMethod pops into; the triangles use all of it.
constexpr std::array<int32_t, 19> kArgCounts
    = {3, 2, 4, 3, 3, 4, 4, 0, 3, 3, 4, 4, 6, 6, 5, 5, 2, 3, 1};

// Expects the caller to hold the record's lock. Each case reads only as many slots of `a` as
// kArgCounts gives its shape; the rest are zero.
void drawMiniShape(MiniCanvas& cv, Minipaint& p, int32_t shape, const std::array<int64_t, 6>& a) {
    const int32_t ink = p.ink;
    switch (static_cast<MiniShape>(shape)) {
    case PutPixel:
        // The colour comes from the third argument here, and the current ink is left unused.
        return cv.putPixel(a[0], a[1], static_cast<int32_t>(a[2]));
    case Pixel:
        return cv.putPixel(a[0], a[1], ink);
    case DrawLine:
        return cv.drawLine(a[0], a[1], a[2], a[3], ink);
    case VLine:
        return cv.vSpan(a[0], a[1], a[2], ink);
    case HLine:
        return cv.hSpan(a[0], a[1], a[2], ink);
    case DrawRect:
        return cv.drawRect(a[0], a[1], a[2], a[3], ink);
    case FillRect:
        return cv.fillRect(a[0], a[1], a[2], a[3], ink);
    case FillScreen:
        return cv.fillScreen(ink);
    case DrawCircle:
        return cv.drawCircle(a[0], a[1], a[2], ink);
    case FillCircle:
        return cv.fillCircle(a[0], a[1], a[2], ink);
    case DrawEllipse:
        return cv.drawEllipse(a[0], a[1], a[2], a[3], ink);
    case FillEllipse:
        return cv.fillEllipse(a[0], a[1], a[2], a[3], ink);
    case DrawTriangle:
        return cv.drawTriangle(a[0], a[1], a[2], a[3], a[4], a[5], ink);
    case FillTriangle:
        return cv.fillTriangle(a[0], a[1], a[2], a[3], a[4], a[5], ink);
    case DrawRoundRect:
        return cv.drawRoundRect(a[0], a[1], a[2], a[3], a[4], ink);
    case FillRoundRect:
        return cv.fillRoundRect(a[0], a[1], a[2], a[3], a[4], ink);
    case SetCursor:
        // Nothing is drawn: this sets the same two fields as the cursorX and cursorY properties,
        // but both under one hold of the lock.
        p.cursorX = static_cast<int32_t>(a[0]);
        p.cursorY = static_cast<int32_t>(a[1]);
        return;
    case DrawChar:
        // The cast keeps the low eight bits of the code, so 321 draws the same character as 65. No
        // ink is passed, unlike for the shapes above.
        return cv.drawChar(a[0], a[1], static_cast<uint8_t>(a[2]));
    case WriteChar:
        return cv.writeChar(static_cast<uint8_t>(a[0]));
    }
}

void shapeMethod(RunFrame& f, const TypeObjPair& self, int32_t shape) {
    const auto k = static_cast<size_t>(shape);
    std::array<int64_t, 6> a {};
    // The last argument is on top, so the slots fill from the end: drawLine(1, 2, 3, 4) pops 4
    // into a[3] first and 1 into a[0] last. With a count of 0, as for fillScreen, nothing is
    // popped.
    for (int32_t i = kArgCounts[k] - 1; i >= 0; i--)
        a[static_cast<size_t>(i)] = popIntArg(ds(f), kMiniShapeNames[k]);
    Minipaint& p = minipaintOf(self.obj);
    // Taken after the arguments are popped, so an error over an argument arises without the lock
    // held. The canvas is declared later and therefore destroyed before the lock is released.
    const ShareHold held(p.lock());
    MiniCanvas cv(p, &f);
    drawMiniShape(cv, p, shape, a);
}

void printText(RunFrame& f, const TypeObjPair& self, int32_t) {
    // The text is kept as a string of its own for the whole call, so printing does not depend on
    // the stack entry it came from.
    const std::string text = popStringArg(ds(f), "Minipaint.print");
    Minipaint& p = minipaintOf(self.obj);
    const ShareHold held(p.lock());
    MiniCanvas(p, &f).print(text);
}

// A class method, so the receiver is ignored: one blit source comes off the stack and the new
// record takes its place.
void minipaintNew(RunFrame& f, const TypeObjPair&, int32_t) {
    const Ref<BlitSrc> src = popObjectArg<BlitSrc>(ds(f), "Minipaint.new", "BlitSrc");
    ds(f).push(Value::of(Minipaint::make(src)));
}

// Every shape shares shapeMethod; the tag stored in the row comes back as its `shape` argument.
constexpr MemberRow shapeRow(std::string_view name, MiniShape s) {
    return methodRow(name, shapeMethod, s);
}

// A null setter leaves blitSrc, width and height without a way to be written. Each shape name must
// be paired with the tag whose entry in kMiniShapeNames carries the same name, or errors would
// name another member.
constexpr MemberRow kMinipaintRows[] = {
    propertyRow("blitSrc", "BlitSrc", field, nullptr, Src),
    propertyRow("ink", "Int", field, setField, Ink),
    propertyRow("bg", "Int", field, setField, Bg),
    propertyRow("cursorX", "Int", field, setField, CursorX),
    propertyRow("cursorY", "Int", field, setField, CursorY),
    propertyRow("textSize", "Int", field, setField, TextSize),
    propertyRow("wrap", "Bool", field, setField, Wrap),
    propertyRow("width", "Int", field, nullptr, Width),
    propertyRow("height", "Int", field, nullptr, Height),
    shapeRow("putPixel", PutPixel),
    shapeRow("pixel", Pixel),
    shapeRow("drawLine", DrawLine),
    shapeRow("drawFastVLine", VLine),
    shapeRow("drawFastHLine", HLine),
    shapeRow("drawRect", DrawRect),
    shapeRow("fillRect", FillRect),
    shapeRow("fillScreen", FillScreen),
    shapeRow("drawCircle", DrawCircle),
    shapeRow("fillCircle", FillCircle),
    shapeRow("drawEllipse", DrawEllipse),
    shapeRow("fillEllipse", FillEllipse),
    shapeRow("drawTriangle", DrawTriangle),
    shapeRow("fillTriangle", FillTriangle),
    shapeRow("drawRoundRect", DrawRoundRect),
    shapeRow("fillRoundRect", FillRoundRect),
    shapeRow("setCursor", SetCursor),
    shapeRow("drawChar", DrawChar),
    shapeRow("writeChar", WriteChar),
    methodRow("print", printText),
    classMethodRow("new", minipaintNew),
};

} // namespace

Ref<Type> createMinipaintType(std::string_view name) {
    return withMembers(pointerRecordType<Minipaint>(name), kMinipaintRows);
}

} // namespace orvek::graphics
