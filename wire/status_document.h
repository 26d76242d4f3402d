#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The home server's status document (GET /status), which says which of the vendor's roles are
// up, so that a failed check can be told apart from a service that is down:
//   {"version":1,"roles":{"home":"up","tracker":"up","relay":"down"}}
// The reader is strict about what it uses and passes over what it does not: the top level is
// an object with "version" the number 1 and "roles" a flat object whose values are "up" or
// "down"; other keys, at the top level, may hold any JSON value and are ignored.
namespace service_status {

// Larger documents are refused unread: the real one is a few dozen bytes.
constexpr size_t kMaxDocumentSize = 4096;
constexpr size_t kMaxRoles = 32;
// A role's name: 1..32 of a-z, 0-9, '-' and '_'.
constexpr size_t kMaxRoleName = 32;

struct RoleState {
    std::string name;
    bool up = false;
    bool operator==(const RoleState&) const = default;
};

struct Document {
    std::vector<RoleState> roles;  // in the document's order
    // Whether the role is up; nullopt when the document does not name it.
    std::optional<bool> RoleUp(std::string_view name) const;
};

enum class DocumentError {
    None,
    TooLarge,      // more than kMaxDocumentSize bytes
    NotJson,       // not one JSON value (a syntax error, or bytes after it)
    NotAnObject,   // the top level is not an object
    TooDeep,       // values nested too deep to be passed over
    BadKey,        // a key holding an escape, which this reader does not compare
    DuplicateKey,  // a key twice in the same object
    BadVersion,    // "version" missing or not the number 1
    NoRoles,       // "roles" missing or not an object
    BadRoleName,   // empty, too long, or a character outside a-z 0-9 - _
    BadRoleState,  // a value other than "up" or "down"
    TooManyRoles,
};

const char* DocumentErrorName(DocumentError error);

struct ParsedDocument {
    DocumentError error = DocumentError::None;
    Document document;  // when error is None
};

ParsedDocument ParseDocument(std::string_view bytes);

// The document for `roles`, as the reader reads it back.
std::string BuildDocument(const std::vector<RoleState>& roles);

}  // namespace service_status
