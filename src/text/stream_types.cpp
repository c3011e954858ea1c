// The language stream types: the abstract StreamReadWrite, TextWrite, ByteWrite, TextRead and
// ByteRead, which accept any value that offers the operations, and the record types
// TextReader, TextWriter, ByteReader and ByteWriter with the class methods that open them.
#include "kernel/ops.h"
#include "kernel/run_loop.h"
#include "kernel/store_room.h"
#include "text/restriction_bits.h"
#include "text/stream_providers.h"
#include "text/stream_type_support.h"

#include <array>

namespace orvek {

namespace {

// ---- Acceptance of the abstract types ----

bool offersAnyStream(Object* o) {
    // One capability is enough here, so a value that can only be read passes just as one that can
    // only be written does.
    return o->asTextRead() || o->asTextWrite() || asByteRead(o) || asByteWrite(o);
}
bool offersTextWrite(Object* o) {
    return o->asTextWrite() != nullptr;
}
bool offersByteWrite(Object* o) {
    return asByteWrite(o) != nullptr;
}
bool offersTextRead(Object* o) {
    return o->asTextRead() != nullptr;
}
bool offersByteRead(Object* o) {
    return asByteRead(o) != nullptr;
}

// Null, or the value itself whatever record stands behind it when it offers the operations.
Ref<Type> interfaceType(std::string_view name, bool (*offers)(Object*), std::string message) {
    // The closure is stored in the type and runs long after this call has returned, so it owns the
    // message and holds the predicate by value. Null is let through before the object test, and
    // the object pointer is tested before `offers` runs, because the predicates dereference it
    // unchecked.
    CheckCoerceFn coerce = [offers, message = std::move(message)](const Value& v) -> Value {
        if (v.isNull()) return v;
        if (Object* o = v.asObject(); o && offers(o)) return v;
        // The message doubles as the format and needs exactly one %T for the refused value. The
        // lambda has no return after this line, so it relies on raisef not coming back.
        raisef(message, v);
    };
    return makeRef<Type>(std::string(name), &zeroNull, std::move(coerce));
}

// Looks the receiver up by what it can do, where streamReceiver asks for one record class. This is
// what lets the members of the abstract types run on any record that offers the operations.
template <class C> C& capabilityReceiver(const Value& v, std::string_view want) {
    C* c = capabilityOf<C>(v.asObject());
    if (!c) raisef("%s: receiver is %T, want %s", want, v, want);
    return *c;
}

// ---- StreamReadWrite ----

void streamClose(RunFrame&, const TypeObjPair& p, int32_t) {
    // A stream with nothing to close is left alone without a fault, so a program can close any
    // stream it holds without asking its kind first.
    if (auto* c = capabilityOf<Closeable>(p.obj.asObject())) c->close();
}

void streamFlush(RunFrame&, const TypeObjPair& p, int32_t) {
    // As with close, a stream that has no flush operation makes this a silent no-op.
    if (auto* fl = capabilityOf<Flushable>(p.obj.asObject())) fl->flush();
}

constexpr MemberRow kStreamReadWriteMembers[] = {
    methodRow("close", streamClose),
    methodRow("flush", streamFlush),
};

// ---- TextWrite and ByteWrite ----

enum TextWriteOp : int32_t { kTextWriteRune, kTextWriteLine, kTextWriteString };

// One handler serves the three rows, told apart by the sub-code. The receiver is checked before
// the operand is popped, so a wrong receiver faults with the data stack untouched. The operand's
// type depends on the operation: an Int for a rune, a String for the other two.
void textWriteMember(RunFrame& f, const TypeObjPair& p, int32_t op) {
    TextWrite& w = capabilityReceiver<TextWrite>(p.obj, "TextWrite");
    ValueStack& ds = streamDataStack(f);
    if (op == kTextWriteRune) {
        w.writeRune(popInt(ds));
        return;
    }
    const std::string s = popString(ds);
    if (op == kTextWriteLine) {
        w.writeLine(s);
    } else {
        w.writeString(s);
    }
}

constexpr MemberRow kTextWriteMembers[] = {
    methodRow("writeRune", textWriteMember, kTextWriteRune),
    methodRow("writeLine", textWriteMember, kTextWriteLine),
    methodRow("writeString", textWriteMember, kTextWriteString),
};

void byteWriteNextByte(RunFrame& f, const TypeObjPair& p, int32_t) {
    ByteWrite& w = capabilityReceiver<ByteWrite>(p.obj, "ByteWrite");
    const int32_t b = popIntegralInt(streamDataStack(f), "writeNextByte");
    // A byte list the writer grows may need the room that garbage cycles hold.
    const StoreRoom room(1);
    // Only the low eight bits are written and an Int out of range does not fault: 256 writes 0,
    // 300 writes 44 and -1 writes 255.
    w.writeNextByte(static_cast<uint8_t>(b & 0xFF));
}

// The returned reference is taken while the popped value still holds the list, so the list stays
// alive after that value goes out of scope.
Ref<ByteList> popByteList(ValueStack& ds) {
    Value v = ds.pop();
    auto* l = v.as<ByteList>();
    if (!l) raiseTypeMismatch("ByteList", v);
    return Ref<ByteList>(l);
}

// The bytes are copied first: a writer appending to the very list being written would
// otherwise read storage that its own growth moves.
void byteWriteBytes(RunFrame& f, const TypeObjPair& p, int32_t) {
    ByteWrite& w = capabilityReceiver<ByteWrite>(p.obj, "ByteWrite");
    const Ref<ByteList> l = popByteList(streamDataStack(f));
    const std::string bytes = askWithRoom([&] {
        return l->withItems([](const std::vector<uint8_t>& items) {
            return std::string(items.begin(), items.end());
        });
    });
    // The room is sized by the copy, so it can only be asked for once the copy exists, and it has
    // to be held while the writer may be growing a list.
    const StoreRoom room(bytes.size());
    w.writeBytes(bytes);
}

constexpr MemberRow kByteWriteMembers[] = {
    methodRow("writeNextByte", byteWriteNextByte),
    methodRow("writeBytes", byteWriteBytes),
};

// ---- TextRead and ByteRead ----

// The value read and true, or false alone at the end of input.
void pushReadResult(RunFrame& f, Value v, bool eof) {
    ValueStack& ds = streamDataStack(f);
    // The flag goes on last and so lies on top: a caller pops it first and takes a value only when
    // it is true. At the end of input the value passed in is dropped, which lets callers build it
    // without testing for the end themselves.
    if (!eof) ds.push(std::move(v));
    ds.push(Value::ofBool(!eof));
}

void textReadNextRune(RunFrame& f, const TypeObjPair& p, int32_t) {
    // The read finishes before anything is pushed, so a read that faults leaves no half result on
    // the stack.
    const RuneResult r = capabilityReceiver<TextRead>(p.obj, "TextRead").getNextRune();
    pushReadResult(f, Value::ofInt(r.rune), r.eof);
}

constexpr MemberRow kTextReadMembers[] = {
    methodRow("getNextRune", textReadNextRune),
};

void byteReadNextByte(RunFrame& f, const TypeObjPair& p, int32_t) {
    const ByteResult r = capabilityReceiver<ByteRead>(p.obj, "ByteRead").getNextByte();
    pushReadResult(f, Value::ofInt(r.byte), r.eof);
}

void byteReadBytes(RunFrame& f, const TypeObjPair& p, int32_t) {
    ByteRead& r = capabilityReceiver<ByteRead>(p.obj, "ByteRead");
    ValueStack& ds = streamDataStack(f);
    const int32_t n = popIntegralInt(ds, "readBytes");
    // No flag follows the list, unlike getNextByte, so a program has only the list itself to judge
    // the end of input by.
    ds.push(Value::of(bytesToByteList(r.readBytes(n))));
}

constexpr MemberRow kByteReadMembers[] = {
    methodRow("getNextByte", byteReadNextByte),
    methodRow("readBytes", byteReadBytes),
};

// ---- The record types ----

// The openers by sub-code: the row's sub-code halved picks the constructor, its low bit says
// whether the member answers ("?") or faults.
using Opener = Outcome<Value> (*)(const std::string& path);

// Taking the constructor as a template argument makes each instantiation a plain function of the
// Opener shape, so constructors of four different record classes fit in one constant table. An
// error passes through unchanged.
template <class R, Outcome<Ref<R>> (*Make)(const std::string&)>
Outcome<Value> openAs(const std::string& path) {
    Outcome<Ref<R>> r = Make(path);
    if (!r) return r.error();
    return Value::of(r.value());
}

// These values index kOpeners, so both lists must keep the same order; a new opener goes into the
// same place in each.
enum OpenerId : int32_t {
    kTextReaderFile,
    kByteReaderFile,
    kTextWriterAppend,
    kTextWriterTruncate,
    kByteWriterAppend,
    kByteWriterTruncate
};

constexpr Opener kOpeners[] = {
    openAs<TextReader, newFileTextReader>,
    openAs<ByteReader, newFileByteReader>,
    openAs<TextWriter, newFileTextWriterAppendOrCreate>,
    openAs<TextWriter, newFileTextWriterTruncateOrCreate>,
    openAs<ByteWriter, newFileByteWriterAppendOrCreate>,
    openAs<ByteWriter, newFileByteWriterTruncateOrCreate>,
};

// For ByteReader's `newFromFile?` the sub-code is 3: shifted right it gives 1, the byte reader's
// opener, and its low bit 1 selects the answering form. `newFromFile` has sub-code 2, which picks
// the same opener but goes through mustStreamOpen.
void openStream(RunFrame& f, const TypeObjPair&, int32_t sub) {
    ValueStack& ds = streamDataStack(f);
    Outcome<Value> r = kOpeners[sub >> 1](popString(ds));
    // A failed open leaves an empty value here; the error passed beside it is what tells the two
    // outcomes apart.
    const Value v = r ? r.value() : Value();
    if (sub & 1) {
        pushStreamOpenResult(f, v, r.error());
    } else {
        ds.push(mustStreamOpen(v, r.error()));
    }
}

// Packs what openStream unpacks: kTextWriterTruncate is 3, so its rows carry 6 for the faulting
// form and 7 for the answering one. The restriction bits are given per row, so both forms of a
// name must be given the same ones.
constexpr MemberRow openRows(std::string_view name, OpenerId id, bool answers, uint32_t bits) {
    return classMethodRow(name, openStream, id * 2 + (answers ? 1 : 0), bits);
}

void textReaderReadLine(RunFrame& f, const TypeObjPair& p, int32_t) {
    bool eof = false;
    // The read has its own statement because it sets `eof` through the reference. Inside the call
    // below, the flag could be copied before the read had set it, as the order of arguments is
    // unspecified.
    const std::string line = streamReceiver<TextReader>(p.obj, "TextReader").readLine(eof);
    pushReadResult(f, Value::ofStr(line, "TextReader.readLine"), eof);
}

void textReaderNewFromString(RunFrame& f, const TypeObjPair&, int32_t) {
    ValueStack& ds = streamDataStack(f);
    // Making a reader over a string yields a record and no error, so a null error is passed, and
    // the results take the same form as those of the answering openers.
    pushStreamOpenResult(f, Value::of(newTextReaderFromString(popString(ds))), nullptr);
}

// The two file rows carry the file-read restriction; `newFromString` carries none, since it
// touches only text the program already holds.
constexpr MemberRow kTextReaderMembers[] = {
    methodRow("readLine", textReaderReadLine),
    openRows("newFromFile", kTextReaderFile, false, kFileRead),
    openRows("newFromFile?", kTextReaderFile, true, kFileRead),
    classMethodRow("newFromString", textReaderNewFromString),
};

constexpr MemberRow kTextWriterMembers[] = {
    openRows("newFromFileAppendOrCreate", kTextWriterAppend, false, kFileWrite),
    openRows("newFromFileAppendOrCreate?", kTextWriterAppend, true, kFileWrite),
    openRows("newFromFileTruncateOrCreate", kTextWriterTruncate, false, kFileWrite),
    openRows("newFromFileTruncateOrCreate?", kTextWriterTruncate, true, kFileWrite),
};

// Over the popped list itself, not a copy; these cannot fail once the list is there.
template <class R, Outcome<Ref<R>> (*Make)(Ref<ByteList>)>
void newFromBytes(RunFrame& f, const TypeObjPair&, int32_t) {
    // The opener table cannot serve here, since its functions take a path; the constructor is a
    // template argument instead, giving one handler per record class.
    Outcome<Ref<R>> r = Make(popByteList(streamDataStack(f)));
    pushStreamOpenResult(f, r ? Value::of(r.value()) : Value(), r.error());
}

constexpr MemberRow kByteReaderMembers[] = {
    openRows("newFromFile", kByteReaderFile, false, kFileRead),
    openRows("newFromFile?", kByteReaderFile, true, kFileRead),
    classMethodRow("newFromBytes", newFromBytes<ByteReader, newByteReaderFromBytes>),
};

constexpr MemberRow kByteWriterMembers[] = {
    openRows("newFromFileAppendOrCreate", kByteWriterAppend, false, kFileWrite),
    openRows("newFromFileAppendOrCreate?", kByteWriterAppend, true, kFileWrite),
    openRows("newFromFileTruncateOrCreate", kByteWriterTruncate, false, kFileWrite),
    openRows("newFromFileTruncateOrCreate?", kByteWriterTruncate, true, kFileWrite),
    classMethodRow("newFromBytes", newFromBytes<ByteWriter, newByteWriterFromBytes>),
};

// One of the four operation types under StreamReadWrite; its refusal names the type.
Ref<Type> operationType(
    std::string_view name, bool (*offers)(Object*), std::span<const MemberRow> rows) {
    // The name appears twice in the message, as in "TextRead.checkCoerceType: expected TextRead,
    // got %T". It becomes part of a format, so a type name must not contain a percent sign.
    const std::string n(name);
    Ref<Type> t = withMembers(
        interfaceType(name, offers, n + ".checkCoerceType: expected " + n + ", got %T"), rows);
    // Through this parent the four types get close and flush, which their own rows leave out.
    addClassResolution(t.get(), "StreamReadWrite");
    return t;
}

} // namespace

Ref<Type> createStreamReadWriteType(std::string_view name) {
    // The message is spelled out instead of built from the name, because this type accepts any of
    // four capabilities.
    return withMembers(interfaceType(name, offersAnyStream,
                           "StreamReadWrite.checkCoerceType: expected TextRead, TextWrite, "
                           "ByteRead, or ByteWrite, got %T"),
        kStreamReadWriteMembers);
}

Ref<Type> createTextWriteType(std::string_view name) {
    return operationType(name, offersTextWrite, kTextWriteMembers);
}

Ref<Type> createByteWriteType(std::string_view name) {
    return operationType(name, offersByteWrite, kByteWriteMembers);
}

Ref<Type> createTextReadType(std::string_view name) {
    return operationType(name, offersTextRead, kTextReadMembers);
}

Ref<Type> createByteReadType(std::string_view name) {
    return operationType(name, offersByteRead, kByteReadMembers);
}

// Unlike TextRead, this type takes only TextReader records. Its rows add readLine and the openers;
// getNextRune is found through the parent TextRead, and close and flush one step further up.
Ref<Type> createTextReaderType(std::string_view name) {
    return streamRecordType<TextReader>(name, "TextRead", kTextReaderMembers);
}

// The rows hold nothing but openers, so all writing on a TextWriter goes through the members of
// TextWrite.
Ref<Type> createTextWriterType(std::string_view name) {
    return streamRecordType<TextWriter>(name, "TextWrite", kTextWriterMembers);
}

Ref<Type> createByteReaderType(std::string_view name) {
    return streamRecordType<ByteReader>(name, "ByteRead", kByteReaderMembers);
}

Ref<Type> createByteWriterType(std::string_view name) {
    return streamRecordType<ByteWriter>(name, "ByteWrite", kByteWriterMembers);
}

} // namespace orvek
