// The language type ModuleFile: six read-only properties over the manifest's record.
#include "session/module_file.h"

#include "collections/list.h"
#include "kernel/builtin_catalog.h"
#include "types/builtin_creators.h"
#include "types/member_table.h"

namespace orvek {

// Serves getName and its three sisters. A view without a record, an absent member and a value that
// is no string all read as the empty text, so a caller cannot tell these cases apart.
std::string ModuleFile::textField(std::string_view name) const {
    Value v;
    if (!data || !data->tryGet(name, v) || !v.isStr()) return "";
    return std::string(v.asStr());
}

// Gives back the stored value itself once it proves to be an AnyList; a null Value stands for
// every other case, including a list of another type.
Value ModuleFile::listField(std::string_view name) const {
    Value v;
    if (!data || !data->tryGet(name, v) || !v.as<AnyList>()) return Value();
    return v;
}

Type* ModuleFile::orvekType() const {
    return builtinType(BuiltinType::ModuleFile);
}

namespace {

// A null receiver reads as a view of no record at all.
const ModuleFile& viewOf(const Value& recv) {
    // One shared instance is enough, since its data is null: the text fields read as empty and the
    // list fields as null.
    static const ModuleFile empty;
    const auto* m = recv.as<ModuleFile>();
    return m ? *m : empty;
}

// Each number travels in a property's row and comes back as the field argument: the row of
// "requires" carries 4, which selects getRequires.
enum Field : int32_t { Name, Description, Orvek, Version, Requires, Files };

Value moduleFileField(const Value& recv, int32_t field) {
    const ModuleFile& m = viewOf(recv);
    switch (field) {
    case Name:
        return Value::ofStr(m.getName());
    case Description:
        return Value::ofStr(m.getDescription());
    case Orvek:
        return Value::ofStr(m.getOrvek());
    case Version:
        return Value::ofStr(m.getVersion());
    case Requires:
        return m.getRequires();
    // Files lands here, and so would a new field without a case of its own.
    default:
        return m.getFiles();
    }
}

constexpr MemberRow kModuleFileMembers[] = {
    propertyRow("name", "String", moduleFileField, nullptr, Name),
    propertyRow("description", "String", moduleFileField, nullptr, Description),
    propertyRow("orvek", "String", moduleFileField, nullptr, Orvek),
    propertyRow("version", "String", moduleFileField, nullptr, Version),
    propertyRow("requires", "List", moduleFileField, nullptr, Requires),
    propertyRow("files", "List", moduleFileField, nullptr, Files),
};

} // namespace

Ref<Type> createModuleFileType(std::string_view name) {
    return withMembers(pointerRecordType<ModuleFile>(name), kModuleFileMembers);
}

} // namespace orvek
