#pragma once

// in_addr and sockaddr_in, and the byte-order functions, from wherever the system declares
// them: Winsock on Windows, <netinet/in.h> elsewhere.
#ifdef _WIN32
#include <winsock2.h>
#else
#include <netinet/in.h>
#endif
