// The unit of compilation and execution of one module: dictionary, code table, data table
// and type registrar, with a sealed flag and a count of the live pips that lock it. Every
// change is preceded by one lock test.
#pragma once

#include "kernel/code_data_table.h"
#include "kernel/context_types.h"
#include "kernel/dictionary.h"

#include <atomic>
#include <map>
#include <memory>

namespace orvek {

class DictionaryContext final : public Object {
    // A registrar the context owns (a session's); declared first so that it goes last, after
    // the tables whose words and types point into it.
    std::unique_ptr<ContextTypes> ownedTypes_;

public:
    DictionaryContext(std::string name, int32_t dictMax, int32_t dictRoom, int32_t ctMax,
        int32_t ctRoom, int32_t dtMax, int32_t dtRoom, ContextTypes* tr);

    std::string name;
    ModuleID moduleId = 0;
    Ref<Dictionary> dict;
    Ref<CodeTable> ct;
    Ref<DataTable> dt;
    // The context's type registrar.
    ContextTypes* tr = nullptr;

    bool isSealed() const noexcept { return sealed_.load(std::memory_order_acquire); }
    void seal() noexcept { sealed_.store(true, std::memory_order_release); }
    void unseal() noexcept { sealed_.store(false, std::memory_order_release); }
    // The pips alive in every task tree that compiles into the context (two sessions of the
    // global context are two trees); the context is locked while any lives. Each tree adds
    // its pips as they are made and takes them away as they are removed, on their threads.
    void addLivePips(int64_t delta) noexcept {
        livePips_.fetch_add(delta, std::memory_order_acq_rel);
    }
    int64_t livePips() const noexcept { return livePips_.load(std::memory_order_acquire); }
    bool isLockedOrSealed() const noexcept { return isSealed() || livePips() > 0; }
    // Faults "DictionaryContext %q is %s: cannot %s" when sealed or locked.
    void panicIfLockedOrSealed(std::string_view operation) const;

    // The lock that every change of the context's tables is made under.
    WriterLock& writerLock() const noexcept { return *lock_; }
    // Cuts the four tables back to the given lengths, as one change under the writer lock, and
    // forgets the shared literal cells it cut off.
    void rollbackTables(int32_t dictKeep, int32_t ctKeep, int32_t dtKeep, int32_t typeKeep);

    int32_t allotDTIndex();
    Word* findWordByName(std::string_view n) const { return dict ? dict->getByName(n) : nullptr; }
    bool hasName(std::string_view n) const { return findWordByName(n) != nullptr; }
    uint32_t wordXT(const Word* w) const;
    // Makes the context the owner of its registrar, which then lives as long as the context.
    void adoptTypes(std::unique_ptr<ContextTypes> types) noexcept {
        ownedTypes_ = std::move(types);
    }
    // Number of types in this context's own catalog (0 without one).
    int32_t typeCount() const;

    // Compiled literals share one data-table cell per distinct value; the compiler names a
    // value by a key of its kind and bits, or its text. The cell of an earlier equal literal,
    // or -1; changed only by the thread that compiles into the context.
    int32_t literalCell(std::string_view key) const;
    void noteLiteralCell(std::string key, int32_t cell);

    std::string hostTypeName() const override { return "DictionaryContext"; }
    bool isTyped() const override { return true; }
    Type* orvekType() const override;

private:
    WriterLockRef lock_;
    std::atomic<bool> sealed_ {false};
    std::atomic<int64_t> livePips_ {0};
    // A roll-back that cuts the data table to dtLen drops the shared cells it removed, so a
    // later literal never shares a cell that now holds something else.
    void dropLiteralCellsFrom(int32_t dtLen);

    std::map<std::string, int32_t, std::less<>> literalCells_;
};

void initializeCoreReservedDTSlots(DataTable& dt);

} // namespace orvek
