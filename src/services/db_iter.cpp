// The DbIter record and its language type: the rows' prototype and their column names.
#include "services/db_iter.h"

#include "collections/list_makers.h"
#include "kernel/run_provider.h"
#include "kernel/task.h"
#include "services/data_types.h"
#include "session/pipe.h"
#include "types/builtin_creators.h"
#include "types/member_table.h"

namespace orvek::services {

namespace {

template <class T> T value(Outcome<T> o) {
    raiseIf(o.error());
    return std::move(o).value();
}

DbIter& iterOf(const Value& v) {
    DbIter* it = v.as<DbIter>();
    if (!it) raisef("DbIter: receiver is %T, want DbIter", v);
    return *it;
}

Value dbIterProtoObj(const Value& recv, int32_t) {
    return Value::of(iterOf(recv).protoObj());
}

void dbIterGetColumnNames(RunFrame& f, const TypeObjPair& p, int32_t) {
    f.rp->dataStack.push(iterOf(p.obj).getColumnNames());
}

constexpr MemberRow kDbIterMembers[] = {
    propertyRow("protoObj", "DynamicObject", dbIterProtoObj),
    methodRow("getColumnNames", dbIterGetColumnNames),
};

} // namespace

DbIter::DbIter(std::unique_ptr<DbRows> rows, Ref<DynamicObject> proto,
    const DbCellCoercers* coercers, std::vector<std::string> dbTypeNames)
    : rows_(std::move(rows))
    , protoObj_(std::move(proto))
    , coercers_(coercers)
    , dbTypeNames_(std::move(dbTypeNames))
    , columns_(protoObj_->len()) {
    markHoldsValues();
}

bool DbIter::getNext() {
    // 1. Advance; at the end the driver has closed the rows.
    if (!value(rows_->next(runStopToken()))) {
        currObj_ = nullptr;
        return false;
    }
    // 2 to 4. A fresh row of the prototype's length, each cell through stage one; names the
    // program added to the prototype since start as Null.
    std::vector<Value> row(static_cast<size_t>(std::max(columns_, protoObj_->len())));
    for (int32_t c = 0; c < columns_; c++)
        row[static_cast<size_t>(c)] = coerceCellLayerA(rows_->cell(c));
    // 5. Stage two, by the columns' type names.
    if (coercers_) applyCellCoercers(*coercers_, dbTypeNames_, row);
    currObj_ = makeRef<StaticObject>(protoObj_, std::move(row));
    return true;
}

void DbIter::leaveLoop() {
    currObj_ = nullptr;
    raiseIf(rows_->leave(runStopToken()));
}

Value DbIter::getColumnNames() const {
    std::vector<std::string> names = value(rows_->columnNames());
    std::vector<Value> texts;
    texts.reserve(names.size());
    for (const std::string& n : names)
        texts.push_back(Value::ofStr(n));
    return Value::of(initNewStringList(std::move(texts)));
}

Type* DbIter::orvekType() const {
    return builtinType(BuiltinType::DbIter);
}

Ref<DbIter> newDbIter(std::unique_ptr<DbRows> rows, const DbCellCoercers* coercers) {
    // 1 to 3. The prototype: every column name in order, each with Null.
    const std::vector<std::string> names = value(rows->columnNames());
    Ref<DynamicObject> proto = newDynamicObject();
    for (const std::string& n : names) {
        if (n.empty()) raise("SFM.Add: empty name");
        if (proto->hasField(n)) raisef("SFM.Add: duplicate name %q", n);
        proto->set(n, Value());
    }
    // 4. The type names, only where stage two will ask for them.
    std::vector<std::string> typeNames;
    if (coercers) typeNames = value(rows->columnTypeNames());
    return makeRef<DbIter>(std::move(rows), std::move(proto), coercers, std::move(typeNames));
}

Ref<Type> createDbIterType(std::string_view name) {
    return withMembers(pointerRecordType<DbIter>(name), kDbIterMembers);
}

} // namespace orvek::services
