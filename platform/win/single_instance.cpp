#include "platform/single_instance.h"

#include <windows.h>

namespace platform {

// Windows's guard is a named mutex in the session's namespace; the system closes it when its
// owner dies, however it dies. `directory` has nothing to name.
SingleInstanceLock::SingleInstanceLock(const std::string& name, const std::string& directory)
    : path_(name) {
    (void)directory;
}

SingleInstanceLock::~SingleInstanceLock() {
    if (handle_ != nullptr)
        CloseHandle(handle_);
}

bool SingleInstanceLock::TryAcquire() {
    if (handle_ != nullptr || path_.empty())
        return true;
    const HANDLE mutex = CreateMutexA(nullptr, FALSE, path_.c_str());
    const DWORD error = GetLastError();
    if (mutex == nullptr)
        return true;  // as on Linux: only "another copy has it" stops the start
    if (error == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        return false;
    }
    handle_ = mutex;
    return true;
}

std::string UserLockDirectory() {
    return {};
}

}  // namespace platform
