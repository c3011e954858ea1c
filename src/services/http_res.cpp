// The language type HttpRes: the status, the headers and the four views of the body. The two
// reader views read the body list itself from its first byte.
#include "services/http_res.h"

#include "kernel/builtin_catalog.h"
#include "kernel/run_loop.h"
#include "text/stream_providers.h"
#include "types/builtin_creators.h"
#include "types/member_table.h"

#include <algorithm>
#include <cstring>

namespace orvek::services {

namespace {

// The member name only goes into the error text, so a wrong receiver is reported under the call
// the program made. The reference is valid only while the value keeps the response alive.
HttpRes& resOf(const Value& v, std::string_view member) {
    auto* r = v.as<HttpRes>();
    if (!r) raisef("%s: receiver is %T, want HttpRes", member, v);
    return *r;
}

// Reads the list as it holds its bytes at each read.
class ByteListSource final : public ByteSource {
public:
    // The source holds its own reference to the list, so a reader can outlive the response it came
    // from.
    explicit ByteListSource(Ref<ByteList> list)
        : list_(std::move(list)) { }
    IoResult read(char* buf, size_t len) override {
        if (len == 0) return {};
        return list_->withItems([this, buf, len](const std::vector<uint8_t>& items) -> IoResult {
            // The list may have shrunk since the last read, so the offset can lie past its end;
            // testing with >= also keeps the subtraction below from wrapping. The end is not
            // remembered: if items are appended later, the next read returns them.
            if (off_ >= items.size()) return {0, true, nullptr};
            // With 10 items, an offset of 8 and room for 4, this copies 2 bytes and moves the
            // offset to 10; the read after that reports the end.
            const size_t n = std::min(len, items.size() - off_);
            std::memcpy(buf, items.data() + off_, n);
            off_ += n;
            return {n, false, nullptr};
        });
    }

private:
    Ref<ByteList> list_;
    size_t off_ = 0;
};

enum ResField : int32_t { kResStatus, kResHeaders };

Value resGet(const Value& recv, int32_t field) {
    const HttpRes& r = resOf(recv, "HttpRes");
    if (field == kResStatus) return Value::ofInt(r.status);
    return Value::of(r.headers);
}

// These values index kNames in resBody, so the order here and the order there must stay the same.
enum BodyView : int32_t { kBytes, kString, kTextRead, kByteRead };

// ( -- view ): the sub-code names the view.
void resBody(RunFrame& f, const TypeObjPair& p, int32_t view) {
    static constexpr std::string_view kNames[] = {"HttpRes.getBodyAsBytes",
        "HttpRes.getBodyAsString", "HttpRes.getBodyAsTextRead", "HttpRes.getBodyAsByteRead"};
    const HttpRes& r = resOf(p.obj, kNames[view]);
    ValueStack& ds = f.rp->dataStack;
    switch (view) {
    case kBytes:
        ds.push(Value::of(r.body));
        return;
    case kString: {
        // The bytes go into the string as they stand, with no check of their encoding here.
        ds.push(r.body->withItems([](const std::vector<uint8_t>& items) {
            return Value::ofStr(
                std::string_view(reinterpret_cast<const char*>(items.data()), items.size()));
        }));
        return;
    }
    case kTextRead: {
        // Each call makes a new source with its own offset, so readers of one response do not
        // advance each other.
        Outcome<Ref<TextReader>> reader
            = newTextReaderFromReader(std::make_shared<ByteListSource>(r.body));
        if (!reader) raise(reader.error());
        ds.push(Value::of(std::move(reader).value()));
        return;
    }
    default: {
        Outcome<Ref<ByteReader>> reader
            = newByteReaderFromReader(std::make_shared<ByteListSource>(r.body));
        if (!reader) raise(reader.error());
        ds.push(Value::of(std::move(reader).value()));
        return;
    }
    }
}

// The last argument of a row comes back to resGet or resBody as its sub-code; the null setter
// leaves both properties read-only.
constexpr MemberRow kResMembers[] = {
    propertyRow("status", "Int", resGet, nullptr, kResStatus),
    propertyRow("headers", "StringKeyValueList", resGet, nullptr, kResHeaders),
    methodRow("getBodyAsBytes", resBody, kBytes),
    methodRow("getBodyAsString", resBody, kString),
    methodRow("getBodyAsTextRead", resBody, kTextRead),
    methodRow("getBodyAsByteRead", resBody, kByteRead),
};

} // namespace

HttpRes::HttpRes(int32_t s, Ref<StringKeyValueList> h, Ref<ByteList> b)
    : status(s)
    , headers(std::move(h))
    , body(std::move(b)) { }

Type* HttpRes::orvekType() const {
    return builtinType(BuiltinType::HttpRes);
}

Ref<Type> createHttpResType(std::string_view name) {
    return withMembers(pointerRecordType<HttpRes>(name), kResMembers);
}

} // namespace orvek::services
