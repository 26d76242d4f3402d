#pragma once

#include <string_view>

#include "report/catalogue_ids.h"

// The message catalogue: the numbered texts 101..163, the only words the tool ever shows in
// its log. Stored as UTF-8, so lengths count UTF-8 bytes.
namespace catalogue {

// The text of entry `id`; the empty text when there is no such entry.
std::string_view Text(unsigned id);

}  // namespace catalogue
