// What a form needs of its items (text inputs and check boxes): a label whose column the form
// lines up across its items.
#pragma once

#include <string>

namespace orvek::tui {

class FormItem {
public:
    virtual ~FormItem() = default;
    virtual const std::string& label() const = 0;
    // The cells the label takes; 0: its own width.
    virtual void setLabelWidth(int cells) = 0;
};

} // namespace orvek::tui
