// ModuleFile: a read-only view of a module or project manifest held in a dynamic object
// under the member names "name", "description", "orvek", "version", "requires" and "files".
// No word makes one; host code hands them to language code.
#pragma once

#include "types/dynamic_object.h"

namespace orvek {

class ModuleFile final : public Object {
public:
    explicit ModuleFile(Ref<DynamicObject> record = nullptr)
        : data(std::move(record)) { }
    Ref<DynamicObject> data;

    // A text field, or the empty text when the field is absent or holds another type.
    std::string getName() const { return textField("name"); }
    std::string getDescription() const { return textField("description"); }
    std::string getOrvek() const { return textField("orvek"); }
    std::string getVersion() const { return textField("version"); }
    // A field holding a generic list of any values, or null for anything else.
    Value getRequires() const { return listField("requires"); }
    Value getFiles() const { return listField("files"); }

    bool isTyped() const override { return true; }
    Type* orvekType() const override;
    std::string hostTypeName() const override { return "ModuleFile"; }

private:
    std::string textField(std::string_view name) const;
    Value listField(std::string_view name) const;
};

Ref<Type> createModuleFileType(std::string_view name);

} // namespace orvek
