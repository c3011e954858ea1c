// The dynamically typed language value and the reference-counted heap object model.
// Scalars live inside the value; strings and every other heap value are Objects with an
// intrusive atomic reference count. Cycles among containers are reclaimed by the cycle
// collector (kernel/cycle_collector.h), which the count's decrements feed with candidates.
#pragma once

#include "kernel/assert.h"
#include "kernel/heap_stats.h"

#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>

namespace orvek {

class Type;
class Iterator;
class Iterable;
class ValueRef;
class TextWrite;
class TextRead;
class Value;
class Object;

// Receives the objects a container holds, one per counted reference (cycle_collector.h).
class HeldVisitor {
public:
    virtual void visit(Object* held) = 0;

protected:
    ~HeldVisitor() = default;
};

// A container whose count is about to drop to a value above zero is a candidate root of a
// cycle; the collector takes it up (cycle_collector.h).
void noteCycleCandidate(const Object* o) noexcept;

// Base of every heap value. A negative count marks a process-lifetime object (types,
// member records, words of the global context, interned literals) that skips counting.
class Object {
public:
    // A few hot classes are recognised by the run loop without a virtual call. The lists take
    // one kind per element kind, the plain ones from PlainListBase on and the atomic ones from
    // AtomicListBase on (kernel/list_items.h numbers the element kinds). The item words by key
    // recognise a map the same way (kernel/map_items.h).
    enum class Kind : uint8_t {
        Other = 0,
        RangeIter,
        Map,
        PlainListBase = 16,
        AtomicListBase = 48
    };

    Object() noexcept { noteHeapValueMade(); }
    explicit Object(Kind k) noexcept
        : kind_(k) {
        noteHeapValueMade();
    }
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;
    // Counted in the destructor, not the deletion, so that an object made inside another (the
    // atomic list's list) is counted out as it was counted in.
    virtual ~Object() { noteHeapValueFreed(); }
    // Deleting an object goes through the thread's ReleaseQueue (kernel/release_queue.h),
    // which destroys it now or, while deletions are nested deep, once the outermost is done:
    // a deep structure is freed without one native frame per level. The hook is the deletion
    // itself, so that release() and its inline uses stay as they were and every way of
    // deleting an object is covered.
    static void operator delete(Object* o, std::destroying_delete_t) noexcept;
    static void operator delete(Object* o, std::destroying_delete_t, std::align_val_t al) noexcept;
    // What a new-expression frees when the constructor raises (a refused allocation inside it):
    // a delete-expression always takes the destroying forms above, but without these the block
    // of an object whose construction failed would be lost.
    static void operator delete(void* p) noexcept { ::operator delete(p); }
    static void operator delete(void* p, std::align_val_t al) noexcept { ::operator delete(p, al); }

    void retain() const noexcept {
        if (refs_.load(std::memory_order_relaxed) >= 0)
            refs_.fetch_add(1, std::memory_order_relaxed);
    }
    void release() const noexcept {
        const int32_t n = refs_.load(std::memory_order_relaxed);
        if (n < 0) return;
        // A container that outlives this release may be left alive by a cycle alone. It is
        // noted while the reference is still held, so no other thread can free it meanwhile.
        if (n > 1 && (gc_.load(std::memory_order_relaxed) & ~kOld) == kHoldsValues) [[unlikely]]
            noteCycleCandidate(this);
        if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }
    // Adds or gives back n references at once, for code that copies one value many times.
    void retain(int32_t n) const noexcept {
        if (refs_.load(std::memory_order_relaxed) >= 0)
            refs_.fetch_add(n, std::memory_order_relaxed);
    }
    void release(int32_t n) const noexcept {
        const int32_t had = refs_.load(std::memory_order_relaxed);
        if (had < 0) return;
        if (had > n && (gc_.load(std::memory_order_relaxed) & ~kOld) == kHoldsValues) [[unlikely]]
            noteCycleCandidate(this);
        if (refs_.fetch_sub(n, std::memory_order_acq_rel) == n) delete this;
    }
    // Takes a reference unless the count already reached 0 (the object is being deleted by
    // another thread); the collector's hold on its candidate roots.
    bool tryRetain() const noexcept {
        int32_t n = refs_.load(std::memory_order_relaxed);
        while (n > 0) {
            if (refs_.compare_exchange_weak(n, n + 1, std::memory_order_acq_rel)) return true;
        }
        return false;
    }
    // Gives back a reference without noting the object as a candidate root: the collector's
    // hold on a root it has just examined.
    void releaseUnnoted() const noexcept {
        if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }
    void makeImmortal() const noexcept { refs_.store(-1, std::memory_order_relaxed); }
    bool isImmortal() const noexcept { return refs_.load(std::memory_order_relaxed) < 0; }
    int32_t refCount() const noexcept { return refs_.load(std::memory_order_relaxed); }
    // Whether the caller holds the only reference: no other thread can reach the object then,
    // and what threads that held it did before they let go is seen.
    bool heldOnce() const noexcept { return refs_.load(std::memory_order_acquire) == 1; }
    Kind kind() const noexcept { return kind_; }

    // The cycle collector's marks: whether the object can hold other values (set once, by the
    // container's constructor), whether it waits among the candidate roots, whether a
    // collection claimed it as garbage to take apart, and whether it survived a collection
    // (old: a minor collection walks no further than it).
    static constexpr uint8_t kHoldsValues = 1;
    static constexpr uint8_t kBuffered = 2;
    static constexpr uint8_t kClaimed = 4;
    static constexpr uint8_t kOld = 8;
    bool holdsValues() const noexcept {
        return (gc_.load(std::memory_order_relaxed) & kHoldsValues) != 0;
    }
    // Marks the candidate as waiting; false when it already was.
    bool markBuffered() const noexcept {
        return (gc_.fetch_or(kBuffered, std::memory_order_relaxed) & kBuffered) == 0;
    }
    void clearBuffered() const noexcept { gc_.fetch_and(~kBuffered, std::memory_order_relaxed); }
    bool isBuffered() const noexcept {
        return (gc_.load(std::memory_order_relaxed) & kBuffered) != 0;
    }
    bool isOld() const noexcept { return (gc_.load(std::memory_order_relaxed) & kOld) != 0; }
    void markOld() const noexcept { gc_.fetch_or(kOld, std::memory_order_relaxed); }
    // Claims garbage for one share of a collection; false when another share already did.
    bool markClaimed() const noexcept {
        return (gc_.fetch_or(kClaimed, std::memory_order_relaxed) & kClaimed) == 0;
    }
    bool isClaimed() const noexcept {
        return (gc_.load(std::memory_order_relaxed) & kClaimed) != 0;
    }
    // Both the candidate mark and the claim go, once the garbage has given up what it holds.
    void clearCollectorMarks() const noexcept {
        gc_.fetch_and(static_cast<uint8_t>(~(kBuffered | kClaimed)), std::memory_order_relaxed);
    }
    // Every object the container holds a counted reference to, each once per reference; the
    // container's own lock, if it has one, is taken meanwhile. Only containers answer.
    virtual void visitHeld(HeldVisitor& /*v*/) const { }
    // Gives up every value the container holds; the collector's way to take a cycle apart.
    virtual void dropHeld() { }
    // Whether the container holds no value at all now, asked without waiting for its lock:
    // false whenever it cannot tell at once. One that holds nothing lies on no cycle, and is
    // not taken as a candidate root (candidate_buffers.cpp).
    virtual bool holdsNothing() const noexcept { return false; }

    // Whether the value reports its own language type (Typed), and that type.
    virtual bool isTyped() const { return false; }
    virtual Type* orvekType() const { return nullptr; }
    // The value's own natural text (NaturalStringer); false when it has none.
    virtual bool naturalString(std::string& /*out*/) const { return false; }
    // The name "%T" prints for this value.
    virtual std::string hostTypeName() const = 0;

    // Optional capabilities, answered by asking the object.
    virtual Iterator* asIterator() { return nullptr; }
    virtual Iterable* asIterable() { return nullptr; }
    virtual ValueRef* asValueRef() { return nullptr; }
    virtual TextWrite* asTextWrite() { return nullptr; }
    virtual TextRead* asTextRead() { return nullptr; }
    // Membership test of the language lists: 1 or 0, or -1 for an object that is no list.
    virtual int hasItemFromAny(const Value& /*item*/) const { return -1; }
    // The length of the generic list of untyped values; -1 for every other object.
    virtual int32_t anyListLength() const { return -1; }

protected:
    // For the constructors of the kinds that can hold values.
    void markHoldsValues() noexcept { gc_.store(kHoldsValues, std::memory_order_relaxed); }

private:
    mutable std::atomic<int32_t> refs_ {0};
    Kind kind_ = Kind::Other;
    mutable std::atomic<uint8_t> gc_ {0};
};

// Intrusive owning pointer to an Object.
template <class T> class Ref {
public:
    Ref() noexcept = default;
    Ref(std::nullptr_t) noexcept { }
    explicit Ref(T* p) noexcept
        : p_(p) {
        if (p_) p_->retain();
    }
    Ref(const Ref& o) noexcept
        : p_(o.p_) {
        if (p_) p_->retain();
    }
    Ref(Ref&& o) noexcept
        : p_(std::exchange(o.p_, nullptr)) { }
    template <class U>
    Ref(const Ref<U>& o) noexcept
        : p_(o.get()) {
        if (p_) p_->retain();
    }
    ~Ref() {
        if (p_) p_->release();
    }
    Ref& operator=(Ref o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    T* get() const noexcept { return p_; }
    // Gives up the reference without releasing it: the caller now owns it.
    [[nodiscard]] T* disown() noexcept { return std::exchange(p_, nullptr); }
    T* operator->() const noexcept { return p_; }
    T& operator*() const noexcept { return *p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    bool operator==(const Ref& o) const noexcept { return p_ == o.p_; }

private:
    T* p_ = nullptr;
};

template <class T, class... A> Ref<T> makeRef(A&&... args) {
    return Ref<T>(new T(std::forward<A>(args)...));
}

// The most bytes a text holds: a String counts its bytes in an Int, so a longer one would
// have a negative length.
inline constexpr uint64_t kMaxTextBytes = INT32_MAX;

// Faults "WHO: the result would be longer than 2147483647 bytes".
[[noreturn]] __attribute__((cold)) void raiseTextTooLong(std::string_view who);

// Refuses a text of n bytes past the bound, naming who would make it. Words that make texts
// ask before they build the text (the lengths added in 64 bits, so that they cannot wrap on a
// 32-bit board); a String refuses one that got past them as a last resort.
inline void checkTextLength(uint64_t n, std::string_view who) {
    if (n > kMaxTextBytes) [[unlikely]]
        raiseTextTooLong(who);
}

// An immutable byte string, one allocation: the bytes follow the header.
class StrObj final : public Object {
public:
    static StrObj* create(std::string_view s);
    // A text of n bytes that `fill` writes (given where they go) before anything else can see
    // it, so that a text made of parts needs no buffer of its own; `fill` must not throw.
    template <class F> static StrObj* createFilled(size_t n, F&& fill) {
        checkTextLength(n, "String");
        auto* obj = new (::operator new(sizeof(StrObj) + n)) StrObj(n);
        fill(obj->data());
        return obj;
    }
    std::string_view view() const noexcept { return {data(), size_}; }
    std::string hostTypeName() const override { return "string"; }
    static void operator delete(void* p) { ::operator delete(p); }
    // A hash of the bytes, made on first use and kept, since the text never changes: maps and
    // sets ask for it on every look-up of a String key. Threads that race to make it store
    // the same number.
    uint32_t hash() const noexcept {
        const uint32_t h = hash_.load(std::memory_order_relaxed);
        return h != 0 ? h : makeHash();
    }

private:
    explicit StrObj(size_t n)
        : size_(n) { }
    const char* data() const noexcept { return reinterpret_cast<const char*>(this + 1); }
    char* data() noexcept { return reinterpret_cast<char*>(this + 1); }
    uint32_t makeHash() const noexcept;
    size_t size_;
    // 0 until the hash is made; a text whose hash comes out 0 keeps 1 instead.
    mutable std::atomic<uint32_t> hash_ {0};
};

enum class Tag : uint8_t { Null = 0, Bool, Int, Uint, Float, String, Object };

// A language value: a tag and a payload. Scalars never allocate. Copying a heap value
// adds a reference; moving leaves the source null.
class Value {
public:
    Value() noexcept { bits_ = 0; }
    Value(const Value& o) noexcept
        : bits_(o.bits_)
        , tag_(o.tag_) {
        if (isHeap()) p_.o->retain();
    }
    Value(Value&& o) noexcept
        : bits_(o.bits_)
        , tag_(o.tag_) {
        o.tag_ = Tag::Null;
        o.bits_ = 0;
    }
    ~Value() {
        if (isHeap()) p_.o->release();
    }
    __attribute__((always_inline)) Value& operator=(const Value& o) noexcept {
        if (o.isHeap()) o.p_.o->retain();
        if (isHeap()) p_.o->release();
        bits_ = o.bits_;
        tag_ = o.tag_;
        return *this;
    }
    __attribute__((always_inline)) Value& operator=(Value&& o) noexcept {
        if (this != &o) {
            if (isHeap()) p_.o->release();
            bits_ = o.bits_;
            tag_ = o.tag_;
            o.tag_ = Tag::Null;
            o.bits_ = 0;
        }
        return *this;
    }
    // Moves a value into a slot known to be empty (null), as the stacks' spare slots are.
    __attribute__((always_inline)) void moveIntoEmpty(Value&& o) noexcept {
        bits_ = o.bits_;
        tag_ = o.tag_;
        o.tag_ = Tag::Null;
        o.bits_ = 0;
    }
    // Copies a value into a slot known to be empty, adding a reference to a heap value.
    __attribute__((always_inline)) void copyIntoEmpty(const Value& o) noexcept {
        bits_ = o.bits_;
        tag_ = o.tag_;
        if (isHeap()) p_.o->retain();
    }
    // Copies a value into an empty slot without adding its reference: the caller adds the
    // references of all such copies at once (Object::retain(n)) before any of them can be
    // released.
    __attribute__((always_inline)) void copyIntoEmptyUncounted(const Value& o) noexcept {
        bits_ = o.bits_;
        tag_ = o.tag_;
    }
    // Releases the references of n values and leaves them null. Values that share an object
    // give it back with one change of its count per run of them, which makes dropping a list
    // of many copies of a few texts (the pieces of a split) cheap.
    static void releaseAll(Value* vs, size_t n) noexcept;
    // Replace a value known to hold no heap object by a scalar, in place.
    void setScalarInt(int32_t i) noexcept {
        bits_ = payloadBits(static_cast<uint32_t>(i));
        tag_ = Tag::Int;
    }
    // A scalar from its tag (Null to Float) and payload word, as a table keeps them; the
    // setter is for a value known to hold no reference.
    static Value ofScalarBits(Tag tag, uintptr_t bits) noexcept { return Value(tag, bits); }
    void setScalarBits(Tag tag, uintptr_t bits) noexcept {
        bits_ = bits;
        tag_ = tag;
    }
    void setScalarNull() noexcept {
        bits_ = 0;
        tag_ = Tag::Null;
    }
    // The payload of a value known to hold an Int.
    void setIntPayload(int32_t i) noexcept { bits_ = payloadBits(static_cast<uint32_t>(i)); }
    // Empties a stack slot above the top that holds a scalar: only the tag changes, since
    // nothing reads the payload of an empty slot before a value is moved in.
    void emptyScalarSlot() noexcept { tag_ = Tag::Null; }
    void setScalarBool(bool b) noexcept {
        bits_ = payloadBits(b ? 1u : 0u);
        tag_ = Tag::Bool;
    }

    static Value null() noexcept { return Value(); }
    static Value ofBool(bool b) noexcept { return Value(Tag::Bool, payloadBits(b ? 1u : 0u)); }
    static Value ofInt(int32_t i) noexcept {
        return Value(Tag::Int, payloadBits(static_cast<uint32_t>(i)));
    }
    static Value ofUint(uint32_t u) noexcept { return Value(Tag::Uint, payloadBits(u)); }
    static Value ofFloat(float f) noexcept {
        return Value(Tag::Float, payloadBits(std::bit_cast<uint32_t>(f)));
    }
    static Value ofStr(std::string_view s);
    // The text, or the fault naming who made it when it is longer than a String may be.
    static Value ofStr(std::string_view s, std::string_view who) {
        checkTextLength(s.size(), who);
        return ofStr(s);
    }
    // A text of n bytes written by `fill` in place (StrObj::createFilled).
    template <class F> static Value ofStrFilled(size_t n, F&& fill) {
        Value v;
        StrObj* o = StrObj::createFilled(n, std::forward<F>(fill));
        o->retain();
        v.tag_ = Tag::String;
        v.p_.o = o;
        return v;
    }
    // Takes a new reference to the object (null pointer gives the null value).
    static Value ofObject(Object* o) noexcept {
        Value v;
        if (o) {
            v.tag_ = Tag::Object;
            v.p_.o = o;
            o->retain();
        }
        return v;
    }
    template <class T> static Value of(const Ref<T>& r) noexcept { return ofObject(r.get()); }
    // Takes over the reference, so that a new container is not released from a second
    // reference (which would note it for the cycle collector) as it is handed on.
    template <class T> static Value of(Ref<T>&& r) noexcept {
        Value v;
        if (Object* o = r.disown()) {
            v.tag_ = Tag::Object;
            v.p_.o = o;
        }
        return v;
    }

    Tag tag() const noexcept { return tag_; }
    bool isNull() const noexcept { return tag_ == Tag::Null; }
    bool isBool() const noexcept { return tag_ == Tag::Bool; }
    bool isInt() const noexcept { return tag_ == Tag::Int; }
    bool isUint() const noexcept { return tag_ == Tag::Uint; }
    bool isFloat() const noexcept { return tag_ == Tag::Float; }
    bool isStr() const noexcept { return tag_ == Tag::String; }
    bool isObject() const noexcept { return tag_ == Tag::Object; }
    bool isHeap() const noexcept { return tag_ >= Tag::String; }
    bool isScalar() const noexcept { return tag_ <= Tag::String; }
    bool isIntegral() const noexcept { return tag_ == Tag::Int || tag_ == Tag::Uint; }
    bool isNumeric() const noexcept { return tag_ >= Tag::Int && tag_ <= Tag::Float; }

    // The payload of a value known to hold that kind; callers test first.
    bool asBool() const noexcept {
        ORVEK_DEBUG_ASSERT(isBool());
        return p_.b;
    }
    int32_t asInt() const noexcept {
        ORVEK_DEBUG_ASSERT(isInt());
        return p_.i;
    }
    uint32_t asUint() const noexcept {
        ORVEK_DEBUG_ASSERT(isUint());
        return p_.u;
    }
    float asFloat() const noexcept {
        ORVEK_DEBUG_ASSERT(isFloat());
        return p_.f;
    }
    std::string_view asStr() const noexcept {
        ORVEK_DEBUG_ASSERT(isStr());
        return static_cast<StrObj*>(p_.o)->view();
    }
    Object* asObject() const noexcept { return tag_ == Tag::Object ? p_.o : nullptr; }
    // The object of a heap value (strings included), for identity and capability tests.
    Object* heapObject() const noexcept { return isHeap() ? p_.o : nullptr; }

    // The object as T when the value holds one of that class, else null. Nothing derives
    // from a final class, so its test is one comparison of the dynamic type instead of a
    // walk of the class graph, which member dispatch makes on most of its values.
    template <class T> T* as() const noexcept {
        if (tag_ != Tag::Object) return nullptr;
        if constexpr (std::is_final_v<T>) {
            return typeid(*p_.o) == typeid(T) ? static_cast<T*>(p_.o) : nullptr;
        } else {
            return dynamic_cast<T*>(p_.o);
        }
    }

    // Raw 32-bit payload of an Int, Uint, Float or Bool (used by code cells).
    uint32_t bits32() const noexcept {
        uint32_t b;
        std::memcpy(&b, &p_, sizeof b);
        return b;
    }

    // Identity of the payload: same tag and same bits (objects by address).
    bool sameAs(const Value& o) const noexcept { return tag_ == o.tag_ && bits_ == o.bits_; }

private:
    friend class DataTable;
    // A scalar's payload as the whole word, written in one store: a word built field by
    // field is half-written when the next full-width read of it comes, and that read stalls.
    static constexpr uintptr_t payloadBits(uint32_t b) noexcept { return b; }
    Value(Tag tag, uintptr_t bits) noexcept
        : bits_(bits)
        , tag_(tag) { }
    union Payload {
        int32_t i;
        uint32_t u;
        float f;
        bool b;
        Object* o;
    };
    union {
        Payload p_;
        uintptr_t bits_;
    };
    Tag tag_ = Tag::Null;
};

// Scalars are written as the low half of the payload word and read through the union.
static_assert(std::endian::native == std::endian::little, "Value assumes a little-endian host");
static_assert(sizeof(void*) != 8 || sizeof(Value) == 16, "Value is 16 bytes on 64-bit hosts");
static_assert(sizeof(void*) != 4 || sizeof(Value) == 8, "Value is 8 bytes on 32-bit targets");

// "%T" name of a value: "int", "uint", "float32", "bool", "string", "<nil>", or the object's.
std::string typeNameOf(const Value& v);

} // namespace orvek
