// The text-only build: there is no dialog to open.
#include "app/dialog_entry.h"

DialogEntry DialogFrontEnd() {
    return nullptr;
}
