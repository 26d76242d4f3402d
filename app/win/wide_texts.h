#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

// The log's texts in UTF-16, for the list box. The catalogue's texts are converted once, as
// the dialog is made, and every later line is a look-up; a text from outside the catalogue is
// converted the first time it comes and kept as well. Used on the UI thread only.
class WideTexts {
public:
    WideTexts();

    const std::wstring& Find(std::string_view utf8);

private:
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view text) const {
            return std::hash<std::string_view>{}(text);
        }
    };
    std::unordered_map<std::string, std::wstring, Hash, std::equal_to<>> texts_;
};
