/*
 * Checks when IsCompleteHttpAnswer counts an answer as fully received: the blank line ending the
 * head must be in, and at least Content-Length bytes must follow it. Surplus bytes, a lower-case
 * name and a zero length still count; a missing or non-numeric length, or one only in the body,
 * does not.
 */
#include <gtest/gtest.h>

#include <string>

#include "wire/http_answer.h"

namespace {

TEST(HttpAnswerTest, CompleteWhenHeadersAndContentLengthBytesAreIn) {
    struct Row {
        const char* name;
        // The bytes read so far, head and body together, as the reading loop would hold them.
        std::string received;
        bool complete;
    } rows[] = {
        {"Whole", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", true},
        {"MoreThanAnnounced", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhello", true},
        {"BodyShort", "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nhello", false},
        {"HeadersOpen", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n", false},
        {"EmptyBody", "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n", true},
        {"NameCase", "HTTP/1.1 200 OK\r\ncontent-length:5\r\n\r\nhello", true},
        {"NoLength", "HTTP/1.1 200 OK\r\nServer: x\r\n\r\nhello", false},
        {"LengthOnlyInBody", "HTTP/1.1 200 OK\r\n\r\nContent-Length: 0\r\n\r\n", false},
        {"NotANumber", "HTTP/1.1 200 OK\r\nContent-Length: x\r\n\r\n", false},
        {"Nothing", "", false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(upnp::IsCompleteHttpAnswer(row.received), row.complete) << row.name;
    }
}

}  // namespace
