// The resting output: re-pointing under the lock, writes through a counted hold.
#include "session/resting_output.h"

#include "kernel/builtin_catalog.h"
#include "text/stream_providers.h"

#include <utility>

namespace orvek {

namespace {

Ref<Object> writerOrNull(Ref<Object> stream) {
    if (stream && stream->asTextWrite()) return stream;
    return Ref<Object>(nullTextWriter());
}

} // namespace

RestingOutput::RestingOutput(Ref<Object> stream)
    : stream_(writerOrNull(std::move(stream))) { }

void RestingOutput::point(Ref<Object> stream) {
    Ref<Object> next = writerOrNull(std::move(stream));
    // The stream let go is released after the unlock: its end may flush or close it.
    Ref<Object> old;
    std::lock_guard lock(mu_);
    old = std::exchange(stream_, std::move(next));
}

Ref<Object> RestingOutput::stream() const {
    std::lock_guard lock(mu_);
    return stream_;
}

void RestingOutput::writeLine(std::string_view s) {
    stream()->asTextWrite()->writeLine(s);
}

void RestingOutput::writeRune(int32_t r) {
    stream()->asTextWrite()->writeRune(r);
}

void RestingOutput::writeString(std::string_view s) {
    stream()->asTextWrite()->writeString(s);
}

void RestingOutput::flush() {
    const Ref<Object> s = stream();
    if (auto* f = capabilityOf<Flushable>(s.get())) f->flush();
}

void RestingOutput::close() {
    const Ref<Object> s = stream();
    if (auto* c = capabilityOf<Closeable>(s.get())) c->close();
}

Type* RestingOutput::orvekType() const {
    return builtinType(BuiltinType::TextWrite);
}

std::string RestingOutput::hostTypeName() const {
    return stream()->hostTypeName();
}

} // namespace orvek
