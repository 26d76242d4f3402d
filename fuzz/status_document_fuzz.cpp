// libFuzzer target for the status document reader, which reads whatever the home server (or
// whoever answers in its place) sends. A document read keeps to the reader's bounds, and what
// it read survives being written and read again.
#include <algorithm>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "wire/status_document.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const service_status::ParsedDocument parsed = service_status::ParseDocument(bytes);
    if (parsed.error != service_status::DocumentError::None) {
        Require(parsed.document.roles.empty(), "a refused document names no role");
        return 0;
    }
    Require(size <= service_status::kMaxDocumentSize, "a document read fits its bound");
    const auto& roles = parsed.document.roles;
    Require(roles.size() <= service_status::kMaxRoles, "at most kMaxRoles roles");
    for (const auto& role : roles) {
        Require(!role.name.empty() && role.name.size() <= service_status::kMaxRoleName &&
                    std::all_of(role.name.begin(), role.name.end(),
                                [](char c) {
                                    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                           c == '-' || c == '_';
                                }),
                "role names are short and plain");
    }
    const service_status::ParsedDocument again =
        service_status::ParseDocument(service_status::BuildDocument(roles));
    Require(again.error == service_status::DocumentError::None && again.document.roles == roles,
            "the roles read are written and read back the same");
    return 0;
}
