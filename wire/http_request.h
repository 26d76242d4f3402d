#pragma once

#include <cstddef>

// The second P2P check's wire form: each step message as the body of a POST to "/service".
// The Host line always names 127.0.0.1:8080, whichever relay the check talks to; relays and
// middleboxes in the field have seen exactly these heads for years.
constexpr int kRequestBufferBytes = 1024;

// Prints the head for a body of `length` bytes into `request` and copies the body behind it.
// Returns the request's size, or 0 when head and body do not fit into `capacity` bytes.
int FormHttpRequest(char* request, size_t capacity, const char* message, int length);
