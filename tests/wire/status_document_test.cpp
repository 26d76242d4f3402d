// The status document's reader: the document the server writes, what it may carry besides,
// and a table of documents it refuses, each for its own reason.
#include "wire/status_document.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using service_status::DocumentError;
using service_status::RoleState;

TEST(StatusDocument, WrittenDocumentReadsBack) {
    // A vector keeps order, so the equality check below also requires roles to read back in the
    // order they were written.
    const std::vector<RoleState> roles = {{"home", true}, {"tracker", true}, {"relay", false}};
    const std::string text = service_status::BuildDocument(roles);
    EXPECT_EQ(text, R"({"version":1,"roles":{"home":"up","tracker":"up","relay":"down"}})");
    const auto parsed = service_status::ParseDocument(text);
    ASSERT_EQ(parsed.error, DocumentError::None);
    EXPECT_EQ(parsed.document.roles, roles);
    // RoleUp returns false for a role listed as down but std::nullopt for one not listed, so a
    // caller can tell the two apart.
    EXPECT_EQ(parsed.document.RoleUp("relay"), false);
    EXPECT_EQ(parsed.document.RoleUp("home"), true);
    EXPECT_EQ(parsed.document.RoleUp("stun"), std::nullopt);
}

TEST(StatusDocument, UnknownKeysAndSpacingArePassedOver) {
    // Every JSON value kind, escapes, spacing and unknown keys at any depth, with "version" last,
    // so the reader must find its keys anywhere in the object and skip all else; roles keep
    // document order.
    const std::string text = R"( {
        "generated": "2024-05-01T10:00:00Z", "note": "a \"quoted\" \u00e9 text\n",
        "roles" : { "stun" : "down" , "callback_2":"up" },
        "hosts": [1, -2.5e3, 0, true, false, null, {"a": [[], {}]}],
        "version": 1
    } )";
    const auto parsed = service_status::ParseDocument(text);
    // The error is streamed by name, so a failure shows which error came instead of a number.
    ASSERT_EQ(parsed.error, DocumentError::None) << DocumentErrorName(parsed.error);
    EXPECT_EQ(parsed.document.roles,
              (std::vector<RoleState>{{"stun", false}, {"callback_2", true}}));
}

// An empty roles object is still a valid document; it is a missing or non-object roles member that
// gives NoRoles.
TEST(StatusDocument, EmptyRolesAreADocument) {
    const auto parsed = service_status::ParseDocument(R"({"version":1,"roles":{}})");
    EXPECT_EQ(parsed.error, DocumentError::None);
    EXPECT_TRUE(parsed.document.roles.empty());
}

// One row per refused document: its test name, its text and the one error it must give.
struct BadDocument {
    const char* name;
    std::string text;
    DocumentError error;
};

void PrintTo(const BadDocument& row, std::ostream* os) {
    *os << row.name;
}

class RefusedDocument : public testing::TestWithParam<BadDocument> {};

TEST_P(RefusedDocument, SaysWhy) {
    const auto parsed = service_status::ParseDocument(GetParam().text);
    // Errors are compared through DocumentErrorName so a mismatch prints both names.
    EXPECT_EQ(DocumentErrorName(parsed.error), DocumentErrorName(GetParam().error));
    // A refused document leaves no roles behind, even those read before the fault.
    EXPECT_TRUE(parsed.document.roles.empty());
}

// Builds a valid document with an extra key holding depth nested empty arrays; Nested(2) is
// {"version":1,"roles":{},"x":[[]]}. Nested(16) must be accepted and Nested(17) refused, so the
// depth limit lies between them.
std::string Nested(int depth) {
    return R"({"version":1,"roles":{},"x":)" + std::string(depth, '[') + std::string(depth, ']') +
           "}";
}

// Builds count roles named r0, r1 and on, all up; ManyRoles(2) gives
// {"version":1,"roles":{"r0":"up","r1":"up"}}.
std::string ManyRoles(size_t count) {
    std::string roles;
    for (size_t i = 0; i < count; ++i)
        roles += (i ? ",\"r" : "\"r") + std::to_string(i) + "\":\"up\"";
    return R"({"version":1,"roles":{)" + roles + "}}";
}

INSTANTIATE_TEST_SUITE_P(
    Table, RefusedDocument,
    testing::Values(
        BadDocument{"Empty", "", DocumentError::NotJson},
        BadDocument{"NotJson", "roles: home up", DocumentError::NotJson},
        BadDocument{"Array", R"([{"version":1,"roles":{}}])", DocumentError::NotAnObject},
        BadDocument{"Unclosed", R"({"version":1,"roles":{"home":"up"})", DocumentError::NotJson},
        BadDocument{"TrailingComma", R"({"version":1,"roles":{"home":"up",}})",
                    DocumentError::NotJson},
        BadDocument{"BytesAfter", R"({"version":1,"roles":{}} x)", DocumentError::NotJson},
        BadDocument{"TwoDocuments", R"({"version":1,"roles":{}}{"version":1,"roles":{}})",
                    DocumentError::NotJson},
        BadDocument{"ControlInString", "{\"version\":1,\"roles\":{},\"x\":\"a\tb\"}",
                    DocumentError::NotJson},
        BadDocument{"BadEscape", R"({"version":1,"roles":{},"x":"\q"})", DocumentError::NotJson},
        BadDocument{"LeadingZero", R"({"version":1,"roles":{},"x":01})", DocumentError::NotJson},
        BadDocument{"NoVersion", R"({"roles":{"home":"up"}})", DocumentError::BadVersion},
        BadDocument{"VersionTwo", R"({"version":2,"roles":{}})", DocumentError::BadVersion},
        BadDocument{"VersionText", R"({"version":"1","roles":{}})", DocumentError::BadVersion},
        BadDocument{"VersionFraction", R"({"version":1.0,"roles":{}})", DocumentError::BadVersion},
        BadDocument{"NoRoles", R"({"version":1})", DocumentError::NoRoles},
        BadDocument{"RolesArray", R"({"version":1,"roles":["home"]})", DocumentError::NoRoles},
        BadDocument{"NestedRoles", R"({"version":1,"roles":{"home":{"state":"up"}}})",
                    DocumentError::BadRoleState},
        BadDocument{"StateTrue", R"({"version":1,"roles":{"home":true}})",
                    DocumentError::BadRoleState},
        BadDocument{"StateUpperCase", R"({"version":1,"roles":{"home":"UP"}})",
                    DocumentError::BadRoleState},
        BadDocument{"StateEscaped", R"({"version":1,"roles":{"home":"\u0075p"}})",
                    DocumentError::BadRoleState},
        BadDocument{"RoleNameUpperCase", R"({"version":1,"roles":{"Home":"up"}})",
                    DocumentError::BadRoleName},
        BadDocument{"RoleNameEmpty", R"({"version":1,"roles":{"":"up"}})",
                    DocumentError::BadRoleName},
        BadDocument{"RoleNameLong",
                    R"({"version":1,"roles":{")" + std::string(33, 'a') + R"(":"up"}})",
                    DocumentError::BadRoleName},
        BadDocument{"DuplicateRole", R"({"version":1,"roles":{"home":"up","home":"down"}})",
                    DocumentError::DuplicateKey},
        BadDocument{"DuplicateRoles",
                    R"({"version":1,"roles":{"home":"up"},"roles":{"home":"down"}})",
                    DocumentError::DuplicateKey},
        // "roles" written with an escape is "roles" to other readers: refused, not ignored.
        BadDocument{"EscapedKey", R"({"version":1,"roles":{},"rol\u0065s":{"home":"down"}})",
                    DocumentError::BadKey},
        BadDocument{"TooManyRoles", ManyRoles(service_status::kMaxRoles + 1),
                    DocumentError::TooManyRoles},
        BadDocument{"TooDeep", Nested(17), DocumentError::TooDeep},
        BadDocument{"TooLarge",
                    R"({"version":1,"roles":{},"x":")" +
                        std::string(service_status::kMaxDocumentSize, 'a') + "\"}",
                    DocumentError::TooLarge}),
    [](const auto& info) { return std::string(info.param.name); });

// At exactly kMaxRoles roles and 16 levels the document is accepted, so with the table above each
// limit is held from both sides.
TEST(StatusDocument, BoundsHoldUpToTheirLimit) {
    EXPECT_EQ(service_status::ParseDocument(ManyRoles(service_status::kMaxRoles)).error,
              DocumentError::None);
    EXPECT_EQ(service_status::ParseDocument(Nested(16)).error, DocumentError::None);
}

}  // namespace
