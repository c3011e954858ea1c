// The language types Palette1, Palette4 and Palette8: the length, the entries as items and the
// constructors of each.
#include "collections/list.h"
#include "graphics/graphics_types.h"
#include "graphics/mat_shape.h"
#include "graphics/member_support.h"
#include "graphics/palette.h"
#include "kernel/arg_checks.h"
#include "kernel/frame_stacks.h"
#include "kernel/run_loop.h"
#include "types/builtin_creators.h"
#include "types/member_table.h"

namespace orvek::graphics {

namespace {

// Exposes the three palettes to the language through templates for what they share and plain
// functions for their special constructors. Item access turns the language's index and colour into
// native ones and leaves the range check to the palette's at and put. Constructors pop their
// arguments, fill a fresh palette and push it last, so a fault on the way leaves no palette on the
// stack. paletteType gathers the shared rows and each type's own rows into one type.
template <class P> Value lenOf(const Value& recv, int32_t) {
    return Value::ofInt(recordOf<P>(recv).len());
}

template <class P> Value getEntry(const Value& recv, const Value& i, int32_t) {
    const int32_t k = itemIndexOf(i);
    return colorValue(recordOf<P>(recv).at(k));
}

// The colour is checked before the index, so a store that faults writes nothing.
template <class P> void setEntry(const Value& recv, const Value& i, const Value& v, int32_t) {
    // This yields the index as a number; whether it fits the palette's length is tested in put,
    // after the colour has been converted.
    const int32_t k = itemIndexOf(i);
    const ColorFields c = colorFieldsOf(v);
    recordOf<P>(recv).put(k, c);
}

template <class P>
constexpr ItemRow kPaletteItemRows[] = {getByOrdinalRow(getEntry<P>), setByOrdinalRow(setEntry<P>)};

// Every entry of the new palette is transparent until it is set.
template <class P> void paletteNew(RunFrame& f, const TypeObjPair&, int32_t) {
    ds(f).push(Value::of(makeRef<P>()));
}

void newWithColors(RunFrame& f, const TypeObjPair&, int32_t) {
    constexpr std::string_view who = "Palette1.newWithColors";
    // The second colour is on top of the stack, so it is popped first. The first argument thus
    // becomes entry 0, used for clear bits, and the second entry 1.
    const Ref<Color> c1 = popObjectArg<Color>(ds(f), who, "Color");
    const Ref<Color> c0 = popObjectArg<Color>(ds(f), who, "Color");
    auto p = makeRef<Palette1>();
    p->put(0, c0->fields);
    p->put(1, c1->fields);
    ds(f).push(Value::of(p));
}

// A list longer than sixteen fails on its item 16, with no palette made.
void newFromList(RunFrame& f, const TypeObjPair&, int32_t) {
    const Ref<AnyList> list = popObjectArg<AnyList>(ds(f), "Palette4.newFromList", "List");
    auto p = makeRef<Palette4>();
    // The loop works on a copy of the items, so a change to the list meanwhile cannot disturb it.
    // A list shorter than sixteen leaves the remaining entries transparent.
    const std::vector<Value> items = list->itemsCopy();
    for (size_t i = 0; i < items.size(); i++)
        p->put(static_cast<int32_t>(i), colorFieldsOf(items[i]));
    ds(f).push(Value::of(p));
}

void newWebPalette(RunFrame& f, const TypeObjPair&, int32_t) {
    const int32_t alpha = popIntArg(ds(f), "Palette4.newWebPalette");
    std::array<ColorFields, kWebColorCount> web;
    for (int32_t i = 0; i < kWebColorCount; i++)
        web[static_cast<size_t>(i)] = webColorFields(i);
    // The given alpha replaces whatever alpha the web colours carry, as newPalette4FromSlice takes
    // just their red, green and blue.
    ds(f).push(Value::of(newPalette4FromSlice(web, alpha)));
}

void new332Palette(RunFrame& f, const TypeObjPair&, int32_t) {
    const int32_t alpha = popIntArg(ds(f), "Palette8.new332Palette");
    ds(f).push(Value::of(new332Palette8(alpha)));
}

template <class P>
constexpr MemberRow kCommonRows[] = {
    propertyRow("len", "Int", lenOf<P>),
};

template <class P> constexpr MemberRow kPaletteNewRow[] = {classMethodRow("new", paletteNew<P>)};

constexpr MemberRow kPalette1Rows[] = {classMethodRow("newWithColors", newWithColors)};
constexpr MemberRow kPalette4Rows[] = {
    classMethodRow("newFromList", newFromList),
    classMethodRow("newWebPalette", newWebPalette),
};
constexpr MemberRow kPalette8Rows[] = {classMethodRow("new332Palette", new332Palette)};

// P selects the shared getters, item rows and plain constructor, while own brings the constructors
// that differ between palettes. The item type is registered as Color for all three.
template <class P> Ref<Type> paletteType(std::string_view name, std::span<const MemberRow> own) {
    auto t = pointerRecordType<P>(name);
    registerMembers(*t, kCommonRows<P>);
    registerItems(*t, "Color", kPaletteItemRows<P>);
    registerMembers(*t, kPaletteNewRow<P>);
    registerMembers(*t, own);
    return t;
}

} // namespace

Ref<Type> createPalette1Type(std::string_view name) {
    return paletteType<Palette1>(name, kPalette1Rows);
}
Ref<Type> createPalette4Type(std::string_view name) {
    return paletteType<Palette4>(name, kPalette4Rows);
}
Ref<Type> createPalette8Type(std::string_view name) {
    return paletteType<Palette8>(name, kPalette8Rows);
}

} // namespace orvek::graphics
