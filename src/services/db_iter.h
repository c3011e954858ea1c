// The rows of a query as an iterator: each row is a StaticObject over one prototype that holds
// the column names, its cells converted to language values. While it has rows left the
// iterator holds what the driver reads them from (a connection of the pool); its last row, or
// its release, gives that back.
#pragma once

#include "kernel/iterator.h"
#include "services/db_access.h"
#include "services/db_cells.h"
#include "types/static_object.h"

namespace orvek::services {

class DbIter final : public Object, public Iterator {
public:
    DbIter(std::unique_ptr<DbRows> rows, Ref<DynamicObject> proto, const DbCellCoercers* coercers,
        std::vector<std::string> dbTypeNames);

    // Advances to the next row; false once the rows are done. A failed fetch, or a break of the
    // run, is raised.
    bool getNext() override;
    Value current() override { return currObj_ ? Value::of(currObj_) : Value(); }
    // Rows a loop leaves unread are ended here, and their failure (or a break that cut them
    // short) is raised.
    void leaveLoop() override;
    // Asked of the driver each time, so it faults once the rows are done.
    Value getColumnNames() const;
    const Ref<DynamicObject>& protoObj() const noexcept { return protoObj_; }

    Iterator* asIterator() override { return this; }
    std::string hostTypeName() const override { return "DbIter"; }
    bool isTyped() const override { return true; }
    Type* orvekType() const override;
    // The prototype and the current row, which a program can make refer back to the iterator.
    void visitHeld(HeldVisitor& v) const override {
        if (protoObj_) v.visit(protoObj_.get());
        if (currObj_) v.visit(currObj_.get());
    }
    void dropHeld() override {
        Ref<DynamicObject> proto = std::move(protoObj_);
        Ref<StaticObject> row = std::move(currObj_);
    }

private:
    std::unique_ptr<DbRows> rows_;
    Ref<DynamicObject> protoObj_;
    Ref<StaticObject> currObj_;
    const DbCellCoercers* coercers_;
    // One per column, filled only when there are coercers.
    std::vector<std::string> dbTypeNames_;
    int32_t columns_;
};

// NewDbIter: the prototype of the rows' column names, and with coercers the columns' type
// names. An unnamed column or a name given twice is refused ("SFM.Add: ...").
Ref<DbIter> newDbIter(std::unique_ptr<DbRows> rows, const DbCellCoercers* coercers);

} // namespace orvek::services
