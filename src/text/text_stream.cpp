// The stream records: their lock, forwarding to the held provider, the line reader, the rune
// iterator and the pushed outcomes of the "?" members.
#include "text/text_stream.h"

#include "kernel/builtin_catalog.h"
#include "kernel/error.h"
#include "kernel/lock_wait.h"
#include "kernel/run_provider.h"

namespace orvek {

ByteRead* asByteRead(Object* o) noexcept {
    return capabilityOf<ByteRead>(o);
}

ByteWrite* asByteWrite(Object* o) noexcept {
    return capabilityOf<ByteWrite>(o);
}

// ---- The lock of a record ----

// A holder that keeps the lock for a few instructions is waited for awake, one that waits on
// its source is waited for asleep, and a break of the waiting run ends the wait.
void StreamLock::lockSlowly() {
    waitToTake([this] { return tryLock(); }, "a stream");
}

// ---- TextReader ----

namespace {

// The lock is needed unless the provider may be used by several threads at once.
template <class Provider> RecordLock recordLockFor(const Provider& p) {
    return RecordLock(capabilityOf<ThreadSafeProvider>(p.get()) == nullptr);
}

} // namespace

TextReader::TextReader(std::unique_ptr<TextReadProvider> p)
    : p_(std::move(p))
    , closer_(capabilityOf<Closeable>(p_.get()))
    , lock_(recordLockFor(p_)) { }

void TextReader::close() {
    if (closer_) lock_.with([this] { closer_->close(); });
}

namespace {

std::string readLineFrom(TextReadProvider& p, bool& eof) {
    std::string line;
    bool readAny = false;
    for (;;) {
        const RuneResult r = p.getNextRune();
        if (r.eof) {
            // A carriage return just before the end of input stays in the line.
            eof = !readAny;
            return line;
        }
        if (r.rune == '\n') {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            eof = false;
            return line;
        }
        appendUtf8(line, r.rune);
        // A line endless on its input stops at the bound of a text; a carriage return may yet
        // go before a line feed, so one past the bound waits for the next rune.
        if (line.size() > kMaxTextBytes + (r.rune == '\r')) [[unlikely]]
            raiseTextTooLong("TextReader.readLine");
        readAny = true;
    }
}

} // namespace

// The whole line is read under one hold of the lock, so a line goes to one reader whole.
std::string TextReader::readLine(bool& eof) {
    return lock_.with([&] { return readLineFrom(*p_, eof); });
}

Value TextReader::getIter() {
    return Value::ofObject(new TextReaderIter(Ref<TextReader>(this)));
}

Type* TextReader::orvekType() const {
    return builtinType(BuiltinType::TextReader);
}

bool TextReaderIter::getNext() {
    const RuneResult r = r_->getNextRune();
    if (r.eof) return false;
    curr_ = r.rune;
    return true;
}

// ---- TextWriter ----

TextWriter::TextWriter(std::unique_ptr<TextWriteProvider> p)
    : p_(std::move(p))
    , closer_(capabilityOf<Closeable>(p_.get()))
    , flusher_(capabilityOf<Flushable>(p_.get()))
    , lock_(recordLockFor(p_)) { }

void TextWriter::close() {
    if (closer_) lock_.with([this] { closer_->close(); });
}

void TextWriter::flush() {
    if (flusher_) lock_.with([this] { flusher_->flush(); });
}

Type* TextWriter::orvekType() const {
    return builtinType(BuiltinType::TextWriter);
}

// ---- ByteReader and ByteWriter ----

ByteReader::ByteReader(std::unique_ptr<ByteReadProvider> p)
    : p_(std::move(p))
    , closer_(capabilityOf<Closeable>(p_.get()))
    , lock_(recordLockFor(p_)) { }

void ByteReader::close() {
    if (closer_) lock_.with([this] { closer_->close(); });
}

Type* ByteReader::orvekType() const {
    return builtinType(BuiltinType::ByteReader);
}

ByteWriter::ByteWriter(std::unique_ptr<ByteWriteProvider> p)
    : p_(std::move(p))
    , closer_(capabilityOf<Closeable>(p_.get()))
    , flusher_(capabilityOf<Flushable>(p_.get()))
    , lock_(recordLockFor(p_)) { }

void ByteWriter::close() {
    if (closer_) lock_.with([this] { closer_->close(); });
}

void ByteWriter::flush() {
    if (flusher_) lock_.with([this] { flusher_->flush(); });
}

Type* ByteWriter::orvekType() const {
    return builtinType(BuiltinType::ByteWriter);
}

// ---- Pushed outcomes ----

void pushStreamOpenResult(RunFrame& f, const Value& v, const Error& err) {
    ValueStack& ds = f.rp->dataStack;
    if (err) {
        ds.push(Value::ofStr(err->text()));
        ds.push(Value::ofBool(false));
        return;
    }
    ds.push(v);
    ds.push(Value::ofBool(true));
}

void pushStreamWriteResult(RunFrame& f, const Error& err) {
    ValueStack& ds = f.rp->dataStack;
    if (err) ds.push(Value::ofStr(err->text()));
    ds.push(Value::ofBool(!err));
}

Value mustStreamOpen(const Value& v, const Error& err) {
    raiseIf(err);
    return v;
}

} // namespace orvek
