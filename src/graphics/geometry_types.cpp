// The language types Point, Point3, Size and Rect: read-only properties, `new` and the zero
// points.
#include "graphics/geometry.h"
#include "graphics/graphics_types.h"
#include "graphics/member_support.h"
#include "kernel/frame_stacks.h"
#include "kernel/run_loop.h"
#include "types/builtin_creators.h"
#include "types/member_table.h"
#include "types/scalar_types.h"

namespace orvek::graphics {

namespace {

// A coordinate narrowed to the language's Float.
Value asFloat(double v) {
    return Value::ofFloat(nearestFloat(v));
}

// The numbers of `new` are taken as Floats and widened.
double popCoordinate(ValueStack& s) {
    // The record's double therefore holds no more than Float precision: 0.1 given to new is stored
    // as about 0.10000000149.
    return static_cast<double>(checkCoerceNumericToFloat(s.pop()));
}

// The order carries meaning: each Int form sits three after its Float form, so which % 3 picks the
// axis and which >= XInt picks the form. YInt is 4, and 4 % 3 is 1, which is Y.
enum Coordinate : int32_t { X, Y, Z, XInt, YInt, ZInt };

// Whatever is not X reads as y, so Z and ZInt must not appear in kPointMembers.
double pointCoordinate(const Point& p, int32_t which) {
    return which % 3 == X ? p.x : p.y;
}

Value pointProperty(const Value& recv, int32_t which) {
    const double v = pointCoordinate(recordOf<Point>(recv), which);
    // The Int form rounds the stored 64-bit value, not the narrowed Float: 2.5 gives 3 and -2.5
    // gives -3, and a value beyond the Int range saturates.
    return which >= XInt ? Value::ofInt(roundToInt(v)) : asFloat(v);
}

Value point3Property(const Value& recv, int32_t which) {
    const Point3& p = recordOf<Point3>(recv);
    // The array must keep the order X, Y, Z of the enum, since the remainder indexes it directly.
    const double v[] = {p.x, p.y, p.z};
    const double c = v[which % 3];
    return which >= XInt ? Value::ofInt(roundToInt(c)) : asFloat(c);
}

// The same layout as Coordinate with two axes: HInt is 3, and 3 % 2 is 1, which is H.
enum Extent : int32_t { W, H, WInt, HInt };

Value sizeProperty(const Value& recv, int32_t which) {
    const Size& s = recordOf<Size>(recv);
    const double v = which % 2 == W ? s.w : s.h;
    return which >= WInt ? Value::ofInt(roundToInt(v)) : asFloat(v);
}

// Makes a new Point at each read, because the Rect holds plain coordinates and no Point object.
Value rectTopLeft(const Value& recv, int32_t) {
    return Value::of(makeRef<Point>(recordOf<Rect>(recv).topLeft));
}

Value rectSize(const Value& recv, int32_t) {
    return Value::of(makeRef<Size>(recordOf<Rect>(recv).extent));
}

// The zero of each type: one all-zero record for the process, shared by every zero value.
template <class T> Value zeroRecord() {
    // A function-local static is initialised once even when threads race to it, and each T has its
    // own. The record is made immortal before anyone can receive it, and sharing it works because
    // its coordinates are const.
    static T* zero = [] {
        T* r = nullptr;
        // The constructors take different arguments, so the choice is made at compile time and
        // only the branch that fits T is instantiated.
        if constexpr (std::is_same_v<T, Point3>)
            r = new T(0.0, 0.0, 0.0);
        else if constexpr (std::is_same_v<T, Rect>)
            r = new T(PointXY {}, SizeWH {});
        else
            r = new T({});
        r->makeImmortal();
        return r;
    }();
    return Value::ofObject(zero);
}

Value zeroPoint(const Value&, int32_t) {
    return zeroRecord<Point>();
}

Value zeroPoint3(const Value&, int32_t) {
    return zeroRecord<Point3>();
}

void pointNew(RunFrame& f, const TypeObjPair&, int32_t) {
    const double y = popCoordinate(ds(f));
    const double x = popCoordinate(ds(f));
    ds(f).push(Value::of(makeRef<Point>(PointXY {x, y})));
}

void point3New(RunFrame& f, const TypeObjPair&, int32_t) {
    // Arguments come off in reverse, z first. Each pop is its own statement because C++ leaves the
    // evaluation order of a call's arguments open, and pops written inside makeRef could swap the
    // axes.
    const double z = popCoordinate(ds(f));
    const double y = popCoordinate(ds(f));
    const double x = popCoordinate(ds(f));
    ds(f).push(Value::of(makeRef<Point3>(x, y, z)));
}

void sizeNew(RunFrame& f, const TypeObjPair&, int32_t) {
    const double h = popCoordinate(ds(f));
    const double w = popCoordinate(ds(f));
    ds(f).push(Value::of(makeRef<Size>(SizeWH {w, h})));
}

// The size is taken first, so a point, two numbers or a size, and two numbers are all allowed.
void rectNew(RunFrame& f, const TypeObjPair&, int32_t) {
    // With 1, 2, 3, 4 pushed in that order, popSize takes h = 4 and w = 3, then popPoint takes y =
    // 2 and x = 1. A negative extent is stored as given.
    const SizeWH s = popSize(ds(f));
    const PointXY p = popPoint(ds(f));
    ds(f).push(Value::of(makeRef<Rect>(p, s)));
}

constexpr MemberRow kPointMembers[] = {
    propertyRow("x", "Float", pointProperty, nullptr, X),
    propertyRow("y", "Float", pointProperty, nullptr, Y),
    propertyRow("xi", "Int", pointProperty, nullptr, XInt),
    propertyRow("yi", "Int", pointProperty, nullptr, YInt),
    classPropertyRow("zero", "Point", zeroPoint),
    classMethodRow("new", pointNew),
};

constexpr MemberRow kPoint3Members[] = {
    propertyRow("x", "Float", point3Property, nullptr, X),
    propertyRow("y", "Float", point3Property, nullptr, Y),
    propertyRow("z", "Float", point3Property, nullptr, Z),
    propertyRow("xi", "Int", point3Property, nullptr, XInt),
    propertyRow("yi", "Int", point3Property, nullptr, YInt),
    propertyRow("zi", "Int", point3Property, nullptr, ZInt),
    classPropertyRow("zero", "Point3", zeroPoint3),
    classMethodRow("new", point3New),
};

constexpr MemberRow kSizeMembers[] = {
    propertyRow("w", "Float", sizeProperty, nullptr, W),
    propertyRow("h", "Float", sizeProperty, nullptr, H),
    propertyRow("wi", "Int", sizeProperty, nullptr, WInt),
    propertyRow("hi", "Int", sizeProperty, nullptr, HInt),
    classMethodRow("new", sizeNew),
};

constexpr MemberRow kRectMembers[] = {
    propertyRow("topLeft", "Point", rectTopLeft),
    propertyRow("size", "Size", rectSize),
    classMethodRow("new", rectNew),
};

template <class T>
Ref<Type> valueRecordType(std::string_view name, std::span<const MemberRow> rows) {
    // One kind serves both the zero maker and the coercion check, so the two agree on what the
    // type holds. Size and Rect have no zero member, and their zero records are reached only
    // through here.
    const HostKind kind = valueKind<T>(name, &zeroRecord<T>);
    auto t = makeRef<Type>(std::string(name), makeHostTypeZero(kind),
        makeHostTypeCheckCoerce(std::string(name), kind));
    return withMembers(std::move(t), rows);
}

} // namespace

// The type is looked up among the built-in ones at each call, so a record carries no pointer to
// it; the result is a plain pointer, not a Ref.
Type* Point::orvekType() const {
    return builtinType(BuiltinType::Point);
}
Type* Point3::orvekType() const {
    return builtinType(BuiltinType::Point3);
}
Type* Size::orvekType() const {
    return builtinType(BuiltinType::Size);
}
Type* Rect::orvekType() const {
    return builtinType(BuiltinType::Rect);
}

Ref<Type> createPointType(std::string_view name) {
    return valueRecordType<Point>(name, kPointMembers);
}
Ref<Type> createPoint3Type(std::string_view name) {
    return valueRecordType<Point3>(name, kPoint3Members);
}
Ref<Type> createSizeType(std::string_view name) {
    return valueRecordType<Size>(name, kSizeMembers);
}
Ref<Type> createRectType(std::string_view name) {
    return valueRecordType<Rect>(name, kRectMembers);
}

} // namespace orvek::graphics
