#include "platform/loadable_module.h"

#include <dlfcn.h>

namespace platform {

LoadableModule::LoadableModule(const std::string& path) {
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr)
        error_ = dlerror();
}

void* LoadableModule::Find(const char* name) {
    if (handle_ == nullptr)
        return nullptr;
    dlerror();  // a null symbol is no failure by itself; only a fresh error says so
    void* address = dlsym(handle_, name);
    if (address == nullptr) {
        const char* text = dlerror();
        error_ = text != nullptr ? text : std::string(name) + " is null";
    }
    return address;
}

}  // namespace platform
