// The Load page's entry point, standing in until the file browser is part of the shell.
#include "tui/app_ui.h"

namespace orvek::tui {

// Without a browser there is nothing to open.
void AppUI::showBrowseLoad() { }

} // namespace orvek::tui
