// The class-only members of the language type File. The "?" members and delete, move, copy
// and info push their outcome; the plain reads and writes raise their error as the fault.
#include "kernel/frame_stacks.h"
#include "kernel/run_loop.h"
#include "kernel/run_provider.h"
#include "text/dir.h"
#include "text/file.h"
#include "text/file_info.h"
#include "text/path.h"
#include "text/restriction_bits.h"
#include "text/text_stream.h"
#include "types/builtin_creators.h"
#include "types/member_table.h"

namespace orvek {

namespace {

// Sub-code bits of the read and write families.
constexpr int32_t kAnswers = 1;
// The two bits combine into the sub-code a table row hands to its handler: "readBytes" passes 0,
// "readBytes?" 1, "readText" 2 and "readText?" 3, so one function serves four members.
constexpr int32_t kText = 2;

void fileExists(RunFrame& f, const TypeObjPair&, int32_t) {
    ValueStack& ds = f.rp->dataStack;
    ds.push(Value::ofBool(filePathExists(popString(ds))));
}

// The value is taken out only when the outcome holds one; on failure an empty Value goes along
// with the error.
void fileInfo(RunFrame& f, const TypeObjPair&, int32_t) {
    auto fi = fileInfoFromPath(popString(ds(f)));
    pushStreamOpenResult(f, fi ? Value::of(fi.value()) : Value(), fi.error());
}

void fileDeleteMember(RunFrame& f, const TypeObjPair&, int32_t) {
    pushStreamWriteResult(f, fileDelete(popString(ds(f))));
}

// Operands come off in reverse: the destination was pushed last, so it is popped first. Swapping
// the two pops would move the wrong way round.
void fileMoveMember(RunFrame& f, const TypeObjPair&, int32_t) {
    ValueStack& ds = f.rp->dataStack;
    const std::string to = popString(ds);
    const std::string from = popString(ds);
    pushStreamWriteResult(f, fileMove(from, to));
}

// The operand on top is the directory to copy into, not a full target path.
void fileCopyMember(RunFrame& f, const TypeObjPair&, int32_t) {
    ValueStack& ds = f.rp->dataStack;
    const std::string dir = popString(ds);
    const std::string from = popString(ds);
    pushStreamWriteResult(f, fileCopyToDir(from, dir));
}

// The base is pushed before the extension, leaving the extension on top. That is the order
// fileMakeName pops, so the two results can go straight into it.
void fileGetBaseExt(RunFrame& f, const TypeObjPair&, int32_t) {
    ValueStack& ds = f.rp->dataStack;
    BaseExt be = pathBaseExt(popString(ds));
    ds.push(Value::ofStr(be.base));
    ds.push(Value::ofStr(be.ext));
}

void fileMakeName(RunFrame& f, const TypeObjPair&, int32_t) {
    ValueStack& ds = f.rp->dataStack;
    const std::string ext = popString(ds);
    const std::string base = popString(ds);
    ds.push(Value::ofStr(makeFileName(base, ext)));
}

// Both branches reduce to one value and one error, so the choice between pushing the outcome and
// raising it is made once, at the end. On failure v stays empty.
void fileRead(RunFrame& f, const TypeObjPair&, int32_t mode) {
    const std::string path = popString(ds(f));
    Value v;
    Error err;
    if (mode & kText) {
        auto text = fileReadText(path);
        if (text) v = Value::ofStr(text.value());
        err = text.error();
    } else {
        auto bytes = fileReadBytes(path);
        if (bytes) v = Value::of(bytes.value());
        err = bytes.error();
    }
    if (mode & kAnswers) {
        pushStreamOpenResult(f, v, err);
    } else {
        ds(f).push(mustStreamOpen(v, err));
    }
}

void fileWrite(RunFrame& f, const TypeObjPair&, int32_t mode) {
    ValueStack& ds = f.rp->dataStack;
    // The content lies above the path, so it is popped and type-checked first. A wrong type raises
    // even in the "?" forms, which answer only with the error of the write itself.
    const Value content = ds.pop();
    // This is only a view: it points into content for text and into copy for bytes, so both are
    // declared out here to outlive the write.
    std::string_view bytes;
    std::vector<uint8_t> copy;
    if (mode & kText) {
        if (!content.isStr()) raiseTypeMismatch("string", content);
        bytes = content.asStr();
    } else {
        const ByteList* list = content.as<ByteList>();
        if (!list) raiseTypeMismatch("ByteList", content);
        // Written from a copy: the file is written without the list's guard.
        copy = list->itemsCopy();
        bytes = {reinterpret_cast<const char*>(copy.data()), copy.size()};
    }
    const std::string path = popString(ds);
    Error err = fileWriteBytes(path, bytes);
    if (mode & kAnswers) {
        pushStreamWriteResult(f, err);
    } else {
        raiseIf(err);
    }
}

// A copy reads one file and writes another, so it carries both bits, where move and delete carry
// the write bit alone.
constexpr uint32_t kCopyBits = kFileRead | kFileWrite;

// After the handler come its sub-code and its restriction bits. getBaseExt and makeName give
// neither, as they only take apart and join names.
constexpr MemberRow kFileMembers[] = {
    classMethodRow("exists?", fileExists, 0, kFileSystemRead),
    classMethodRow("fileExists?", fileExists, 0, kFileSystemRead),
    classMethodRow("info", fileInfo, 0, kFileSystemRead),
    classMethodRow("delete", fileDeleteMember, 0, kFileWrite),
    classMethodRow("move", fileMoveMember, 0, kFileWrite),
    classMethodRow("copy", fileCopyMember, 0, kCopyBits),
    classMethodRow("getBaseExt", fileGetBaseExt),
    classMethodRow("makeName", fileMakeName),
    classMethodRow("readBytes", fileRead, 0, kFileRead),
    classMethodRow("readBytes?", fileRead, kAnswers, kFileRead),
    classMethodRow("writeBytes", fileWrite, 0, kFileWrite),
    classMethodRow("writeBytes?", fileWrite, kAnswers, kFileWrite),
    classMethodRow("readText", fileRead, kText, kFileRead),
    classMethodRow("readText?", fileRead, kText | kAnswers, kFileRead),
    classMethodRow("writeText", fileWrite, kText, kFileWrite),
    classMethodRow("writeText?", fileWrite, kText | kAnswers, kFileWrite),
};

} // namespace

Type* File::orvekType() const {
    return builtinType(BuiltinType::File);
}

Ref<Type> createFileType(std::string_view name) {
    return withMembers(pointerRecordType<File>(name), kFileMembers);
}

} // namespace orvek
