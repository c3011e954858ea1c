// Cells into language values and list items into statement arguments.
#include "services/db_cells.h"

#include "collections/list_makers.h"

#include <atomic>
#include <bit>

namespace orvek::services {

namespace {

std::atomic<const DbCellCoercers*> gMysqlCellCoercers {nullptr};

int32_t low32(uint64_t v) {
    // Keeps the low 32 bits and reads them as two's complement, so 4294967298 gives 2 and
    // 4294967295 gives -1.
    return std::bit_cast<int32_t>(static_cast<uint32_t>(v));
}

} // namespace

Value coerceCellLayerA(const DbCell& c) {
    switch (c.kind) {
    case DbCell::Kind::Null:
        return Value();
    case DbCell::Kind::Int8:
    case DbCell::Kind::Int16:
    case DbCell::Kind::Int32:
    case DbCell::Kind::Int64:
        return Value::ofInt(low32(static_cast<uint64_t>(c.i)));
    case DbCell::Kind::Uint8:
    case DbCell::Kind::Uint16:
    case DbCell::Kind::Uint32:
        // An unsigned 32-bit cell above 2147483647 turns negative: 4000000000 becomes -294967296.
        return Value::ofInt(low32(c.u));
    case DbCell::Kind::Uint64:
        // Of the unsigned kinds only this one stays unsigned, yet it loses its high half:
        // 4294967301 becomes 5.
        return Value::ofUint(static_cast<uint32_t>(c.u));
    case DbCell::Kind::Float32:
    case DbCell::Kind::Float64:
        // A Float64 is rounded to the nearest float here, so 16777217 arrives as 16777216.
        return Value::ofFloat(static_cast<float>(c.f));
    case DbCell::Kind::Bool:
        return Value::ofBool(c.i != 0);
    case DbCell::Kind::Bytes:
        return Value::of(newByteListFromString(c.data));
    case DbCell::Kind::Text:
        return Value::ofStr(c.data);
    }
    return Value();
}

Value coerceDbTypeToOrvekType(const Value& cell) {
    // Stage one makes a ByteList only from Bytes cells, so a column the driver scanned as Text, a
    // number or NULL passes through unchanged.
    if (const ByteList* b = cell.as<ByteList>()) {
        return b->withItems([](const std::vector<uint8_t>& items) {
            return Value::ofStr({reinterpret_cast<const char*>(items.data()), items.size()});
        });
    }
    return cell;
}

void applyCellCoercers(
    const DbCellCoercers& coercers, std::span<const std::string> typeNames, std::span<Value> row) {
    // The row can be longer than the type names, since DbIter::getNext widens it for fields added
    // to the prototype: with 3 names and 4 values, row[3] is left as it is.
    const size_t n = std::min(typeNames.size(), row.size());
    for (size_t i = 0; i < n; i++) {
        if (auto it = coercers.find(typeNames[i]); it != coercers.end())
            row[i] = it->second(row[i]);
    }
}

const DbCellCoercers* mysqlCellCoercers() noexcept {
    return gMysqlCellCoercers.load(std::memory_order_acquire);
}

void buildMysqlCellCoercers() {
    if (mysqlCellCoercers()) return;
    // Made once and kept for the life of the process.
    static const DbCellCoercers table {
        {"VARCHAR", coerceDbTypeToOrvekType},
        {"CHAR", coerceDbTypeToOrvekType},
        {"TEXT", coerceDbTypeToOrvekType},
        {"DECIMAL", coerceDbTypeToOrvekType},
        {"TIME", coerceDbTypeToOrvekType},
        {"JSON", coerceDbTypeToOrvekType},
    };
    // Release pairs with the acquire in mysqlCellCoercers: a thread that sees the pointer also
    // sees the filled table.
    gMysqlCellCoercers.store(&table, std::memory_order_release);
}

std::vector<DbArg> listAsSQLArgs(const AnyList& list) {
    // Works on a copy, so the argument count and the items agree even if the list changes
    // meanwhile.
    const std::vector<Value> items = list.itemsCopy();
    std::vector<DbArg> args(items.size());
    for (size_t i = 0; i < args.size(); i++) {
        const Value& v = items[i];
        DbArg& a = args[i];
        switch (v.tag()) {
        case Tag::Null:
            a.kind = DbArg::Kind::Null;
            break;
        case Tag::Bool:
            a.kind = DbArg::Kind::Bool;
            a.i = v.asBool() ? 1 : 0;
            break;
        case Tag::Int:
            a.kind = DbArg::Kind::Int;
            a.i = v.asInt();
            break;
        case Tag::Uint:
            a.kind = DbArg::Kind::Uint;
            // Shares the signed field with Int; its 64 bits hold the largest 32-bit value,
            // 4294967295, without a sign change.
            a.i = v.asUint();
            break;
        case Tag::Float:
            a.kind = DbArg::Kind::Float;
            a.f = dbArgFloatAsDouble(v.asFloat());
            break;
        case Tag::String:
            a.kind = DbArg::Kind::Text;
            a.data = v.asStr();
            break;
        case Tag::Object:
            if (const ByteList* b = v.as<ByteList>()) {
                a.kind = DbArg::Kind::Bytes;
                b->withItems([&a](const std::vector<uint8_t>& bytes) {
                    a.data.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
                });
            } else {
                a.kind = DbArg::Kind::Unsupported;
                // No error can be returned from here, so the type's name travels in data until
                // checkDbArgTypes reports it with the argument's number.
                a.data = format("%T", v);
            }
            break;
        }
    }
    return args;
}

} // namespace orvek::services
