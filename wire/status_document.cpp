/*
 * Parses and builds a small JSON status document of a version and role states. ParseDocument first
 * refuses oversized input. A Reader then makes one pass with a single position, checking the full
 * JSON syntax but keeping only two top-level members. These are "version", which must be the
 * number text 1, and "roles", an object that maps role names to "up" or "down". Other keys are
 * syntax-checked and dropped, and any failure empties the document. BuildDocument writes the same
 * shape back, and Document::RoleUp finds a role by name.
 */
#include "wire/status_document.h"

#include <algorithm>

#include "platform/ascii.h"

namespace service_status {
namespace {

// Objects and arrays inside an ignored value, the top level's own object not counted.
constexpr int kMaxDepth = 16;

// Only lower-case letters, digits, '-' and '_' pass, so upper case is refused.
bool IsRoleNameChar(char c) {
    return (c >= 'a' && c <= 'z') || platform::IsAsciiDigit(c) || c == '-' || c == '_';
}

// One pass over the document. Each step returns false with error_ set; a failed step leaves
// the position wherever it stopped.
class Reader {
public:
    // text_ only views the bytes. Role names are copied into std::string before they are stored,
    // so the caller's bytes need to live only through Read.
    explicit Reader(std::string_view text) : text_(text) {}

    // A partly filled document is dropped on failure, so a caller never gets some roles of a bad
    // document.
    ParsedDocument Read() {
        ParsedDocument parsed;
        if (!ReadTop(parsed.document)) {
            parsed.error = error_;
            parsed.document = {};
        }
        return parsed;
    }

private:
    bool Fail(DocumentError error) {
        error_ = error;
        return false;
    }

    void SkipSpace() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                       text_[pos_] == '\n' || text_[pos_] == '\r')) {
            ++pos_;
        }
    }

    bool Peek(char c) {
        SkipSpace();
        return pos_ < text_.size() && text_[pos_] == c;
    }

    bool Expect(char c) {
        if (!Peek(c))
            return Fail(DocumentError::NotJson);
        ++pos_;
        return true;
    }

    // A string at the position; its raw bytes between the quotes go to `raw` and whether it
    // held an escape to `escaped`.
    bool ReadString(std::string_view* raw, bool* escaped) {
        if (!Expect('"'))
            return false;
        const size_t start = pos_;
        *escaped = false;
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c == '"') {
                *raw = text_.substr(start, pos_ - start);
                ++pos_;
                return true;
            }
            // Raw bytes below 0x20 are not allowed inside a JSON string, so a literal newline
            // fails.
            if (static_cast<unsigned char>(c) < 0x20)
                return Fail(DocumentError::NotJson);
            // Escapes are checked but not decoded, and raw keeps the escaped form. That is why
            // keys and role states that hold an escape are refused instead of being compared.
            if (c == '\\') {
                *escaped = true;
                if (!SkipEscape())
                    return false;
                continue;
            }
            ++pos_;
        }
        return Fail(DocumentError::NotJson);
    }

    // At a backslash: one escape of JSON's set.
    bool SkipEscape() {
        ++pos_;
        if (pos_ >= text_.size())
            return Fail(DocumentError::NotJson);
        const char c = text_[pos_++];
        if (std::string_view("\"\\/bfnrt").find(c) != std::string_view::npos)
            return true;
        if (c != 'u' || pos_ + 4 > text_.size())
            return Fail(DocumentError::NotJson);
        for (int i = 0; i < 4; ++i) {
            if (platform::AsciiHexValue(text_[pos_++]) < 0)
                return Fail(DocumentError::NotJson);
        }
        return true;
    }

    bool SkipDigits() {
        const size_t start = pos_;
        while (pos_ < text_.size() && platform::IsAsciiDigit(text_[pos_]))
            ++pos_;
        return pos_ > start;
    }

    // A JSON number; its text goes to `raw`.
    bool ReadNumber(std::string_view* raw) {
        SkipSpace();
        const size_t start = pos_;
        if (pos_ < text_.size() && text_[pos_] == '-')
            ++pos_;
        // Leading zeros are refused. "0" and "-0" pass, but "01" and "-01" fail, because more than
        // one digit follows the optional minus when the first is 0; for "-01", 3 > 1 + 1.
        const bool leadingZero = pos_ < text_.size() && text_[pos_] == '0';
        if (!SkipDigits() || (leadingZero && pos_ - start > 1 + (text_[start] == '-')))
            return Fail(DocumentError::NotJson);
        // A fraction and an exponent each need at least one digit, so "1." and "1e+" fail while
        // "1.5e-3" passes.
        if (pos_ < text_.size() && text_[pos_] == '.') {
            ++pos_;
            if (!SkipDigits())
                return Fail(DocumentError::NotJson);
        }
        if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
            ++pos_;
            if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-'))
                ++pos_;
            if (!SkipDigits())
                return Fail(DocumentError::NotJson);
        }
        *raw = text_.substr(start, pos_ - start);
        return true;
    }

    bool SkipWord(std::string_view word) {
        // substr stops at the text's end, so a cut-off "tru" compares unequal instead of being
        // read past the end.
        if (text_.substr(pos_, word.size()) != word)
            return Fail(DocumentError::NotJson);
        pos_ += word.size();
        return true;
    }

    // `{"key": value, ...}` with the position after the '{'; `member` reads each value after
    // its key and colon. Duplicate keys (compared raw, none holds an escape) are refused.
    template <typename Member>
    bool ReadMembers(Member member) {
        // keys holds views of the raw keys of this object only. Each object has its own list, so
        // the same key may appear in two nested objects.
        std::vector<std::string_view> keys;
        // An empty object is accepted. After a comma another key must follow, so a trailing comma
        // fails in ReadString.
        if (Peek('}')) {
            ++pos_;
            return true;
        }
        for (;;) {
            std::string_view key;
            bool escaped = false;
            if (!ReadString(&key, &escaped))
                return false;
            if (escaped)
                return Fail(DocumentError::BadKey);
            if (std::find(keys.begin(), keys.end(), key) != keys.end())
                return Fail(DocumentError::DuplicateKey);
            keys.push_back(key);
            if (!Expect(':') || !member(key))
                return false;
            if (Peek('}')) {
                ++pos_;
                return true;
            }
            if (!Expect(','))
                return false;
        }
    }

    // Any JSON value, read only for its syntax.
    bool SkipValue(int depth) {
        SkipSpace();
        if (pos_ >= text_.size())
            return Fail(DocumentError::NotJson);
        const char c = text_[pos_];
        if (c == '{' || c == '[') {
            // depth counts the enclosing objects and arrays, which bounds the recursion. A value
            // nested 16 levels below a top-level member is read, and a further '{' or '[' fails
            // with TooDeep.
            if (depth >= kMaxDepth)
                return Fail(DocumentError::TooDeep);
            ++pos_;
            if (c == '{')
                return ReadMembers([&](std::string_view) { return SkipValue(depth + 1); });
            if (Peek(']')) {
                ++pos_;
                return true;
            }
            for (;;) {
                if (!SkipValue(depth + 1))
                    return false;
                if (Peek(']')) {
                    ++pos_;
                    return true;
                }
                if (!Expect(','))
                    return false;
            }
        }
        if (c == '"') {
            std::string_view ignored;
            bool escaped = false;
            return ReadString(&ignored, &escaped);
        }
        if (c == 't')
            return SkipWord("true");
        if (c == 'f')
            return SkipWord("false");
        if (c == 'n')
            return SkipWord("null");
        std::string_view number;
        return ReadNumber(&number);
    }

    bool ReadRoles(Document& document) {
        if (!Peek('{'))
            return Fail(DocumentError::NoRoles);
        ++pos_;
        return ReadMembers([&](std::string_view name) {
            // The name is checked before the state is read. The role after kMaxRoles already
            // stored fails with TooManyRoles.
            if (name.empty() || name.size() > kMaxRoleName ||
                !std::all_of(name.begin(), name.end(), IsRoleNameChar)) {
                return Fail(DocumentError::BadRoleName);
            }
            if (document.roles.size() >= kMaxRoles)
                return Fail(DocumentError::TooManyRoles);
            std::string_view state;
            bool escaped = false;
            // Peeking first makes a state that is not a string a BadRoleState; ReadString would
            // report it as NotJson.
            if (!Peek('"'))
                return Fail(DocumentError::BadRoleState);
            if (!ReadString(&state, &escaped))
                return false;
            if (escaped || (state != "up" && state != "down"))
                return Fail(DocumentError::BadRoleState);
            document.roles.push_back({std::string(name), state == "up"});
            return true;
        });
    }

    bool ReadVersion(bool* seen) {
        SkipSpace();
        // The value is syntax-checked and then its exact text is compared, so only 1 passes. 1.0,
        // 1e0 and "1" are valid JSON but fail with BadVersion.
        const size_t start = pos_;
        if (!SkipValue(0))
            return false;
        if (text_.substr(start, pos_ - start) != "1")
            return Fail(DocumentError::BadVersion);
        *seen = true;
        return true;
    }

    bool ReadTop(Document& document) {
        if (!Peek('{')) {
            // Tell a value of another kind from bytes that are no JSON at all.
            return SkipValue(0) && AtEnd() ? Fail(DocumentError::NotAnObject)
                                           : Fail(DocumentError::NotJson);
        }
        ++pos_;
        bool version = false;
        bool roles = false;
        // Errors inside version and roles show at once. Whether each is present is checked only
        // after the object closes and nothing but whitespace follows it.
        const bool read = ReadMembers([&](std::string_view key) {
            if (key == "version")
                return ReadVersion(&version);
            if (key == "roles") {
                roles = true;
                return ReadRoles(document);
            }
            return SkipValue(0);
        });
        if (!read)
            return false;
        // Bytes after the closing brace, as in "{...} x", make the whole text NotJson even when
        // version and roles were fine. That check comes before the one for a missing version,
        // which comes before the one for missing roles.
        if (!AtEnd())
            return Fail(DocumentError::NotJson);
        if (!version)
            return Fail(DocumentError::BadVersion);
        if (!roles)
            return Fail(DocumentError::NoRoles);
        return true;
    }

    bool AtEnd() {
        SkipSpace();
        return pos_ == text_.size();
    }

    std::string_view text_;
    size_t pos_ = 0;
    DocumentError error_ = DocumentError::NotJson;
};

}  // namespace

// The search is linear, by exact name. ReadMembers refuses repeated keys, so a parsed document
// holds each name once. A name that is not listed gives no value, not false.
std::optional<bool> Document::RoleUp(std::string_view name) const {
    for (const RoleState& role : roles) {
        if (role.name == name)
            return role.up;
    }
    return std::nullopt;
}

const char* DocumentErrorName(DocumentError error) {
    switch (error) {
        case DocumentError::None:
            return "none";
        case DocumentError::TooLarge:
            return "too_large";
        case DocumentError::NotJson:
            return "not_json";
        case DocumentError::NotAnObject:
            return "not_an_object";
        case DocumentError::TooDeep:
            return "too_deep";
        case DocumentError::BadKey:
            return "bad_key";
        case DocumentError::DuplicateKey:
            return "duplicate_key";
        case DocumentError::BadVersion:
            return "bad_version";
        case DocumentError::NoRoles:
            return "no_roles";
        case DocumentError::BadRoleName:
            return "bad_role_name";
        case DocumentError::BadRoleState:
            return "bad_role_state";
        case DocumentError::TooManyRoles:
            return "too_many_roles";
    }
    return "?";
}

ParsedDocument ParseDocument(std::string_view bytes) {
    if (bytes.size() > kMaxDocumentSize)
        return {DocumentError::TooLarge, {}};
    return Reader(bytes).Read();
}

// Names go in unescaped; a name taken from a parsed document passes the role-name rule and needs
// no escaping. An empty list gives {"version":1,"roles":{}}, which ParseDocument accepts with no
// roles.
std::string BuildDocument(const std::vector<RoleState>& roles) {
    std::string text = "{\"version\":1,\"roles\":{";
    for (size_t i = 0; i < roles.size(); ++i) {
        if (i > 0)
            text += ',';
        text += '"' + roles[i].name + "\":\"" + (roles[i].up ? "up" : "down") + '"';
    }
    text += "}}";
    return text;
}

}  // namespace service_status
