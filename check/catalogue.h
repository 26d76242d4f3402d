#pragma once

#include <string_view>

// The message catalogue: the numbered texts 101..163, the only words the tool ever shows in
// its log. Stored as UTF-8, so lengths count UTF-8 bytes.
namespace catalogue {

constexpr unsigned kFirstId = 101;
constexpr unsigned kLastId = 163;
constexpr unsigned kAboutMenu = 101;
constexpr unsigned kBlankLine = 163;  // a single space: the separator closing a check's block

// The text of entry `id`; the empty text when there is no such entry.
std::string_view Text(unsigned id);

}  // namespace catalogue
