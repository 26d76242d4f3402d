/*
 * Fills a cache with the UTF-16 form of every non-empty catalogue text when built; Find returns
 * the cached copy, and widens and stores any unseen text on first use.
 */
#include "app/win/wide_texts.h"

#include "check/catalogue.h"
#include "platform/win/wide_text.h"

WideTexts::WideTexts() {
    for (unsigned id = catalogue::kFirstId; id <= catalogue::kLastId; ++id) {
        const std::string_view text = catalogue::Text(id);
        if (!text.empty() && texts_.find(text) == texts_.end())
            texts_.emplace(text, platform::win::Widen(text));
    }
}

const std::wstring& WideTexts::Find(std::string_view utf8) {
    if (auto found = texts_.find(utf8); found != texts_.end())
        return found->second;
    return texts_.emplace(utf8, platform::win::Widen(utf8)).first->second;
}
