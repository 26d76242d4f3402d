#pragma once

// Winsock's errors as the errno values the engine reads: every socket call of the Windows
// platform layer leaves errno set as its Linux twin does.
namespace platform::win {

// The errno value of the same meaning as a Winsock error (EIO for one with no match).
int ErrnoFromWinsock(int winsockError);

// errno from WSAGetLastError(); for the failure paths of the socket calls.
void SetErrnoFromWinsock();

}  // namespace platform::win
