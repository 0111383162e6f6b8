// Opening a plug-in file, as the editor does: by path, then GetFilterTable.
#include "editor/editor_host.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace velkaro {

std::unique_ptr<PluginModule> PluginModule::open(const std::string &path, std::string *error,
                                                 ModuleLoading loading) {
    std::unique_ptr<PluginModule> m(new PluginModule);
    m->path_ = path;
    m->loading_ = loading;
#ifdef _WIN32
    if (loading == ModuleLoading::OwnCopy) {
        *error = "cannot load a copy of its own of plug-in " + path + " on this system";
        return nullptr;
    }
    // A bare name would send LoadLibrary searching the system's folders: load
    // exactly the file named.
    char full[MAX_PATH];
    DWORD n = GetFullPathNameA(path.c_str(), MAX_PATH, full, nullptr);
    if (n == 0 || n >= MAX_PATH) {
        *error = "cannot load plug-in " + path + ": path too long";
        return nullptr;
    }
    HMODULE h = LoadLibraryA(full);
    if (h == nullptr) {
        *error = "cannot load plug-in " + path + " (error " + std::to_string(GetLastError()) + ")";
        return nullptr;
    }
    m->handle_ = reinterpret_cast<void *>(h);
    auto get = reinterpret_cast<GET_FILTER_TABLE_FN>(reinterpret_cast<void *>(GetProcAddress(h, "GetFilterTable")));
#else
    // A name without a slash would send dlopen searching the library path:
    // load exactly the file named.
    const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
#ifdef __SANITIZE_ADDRESS__
    // The address sanitizer's runtime cannot be loaded a second time in
    // another namespace.
    if (loading == ModuleLoading::OwnCopy) {
        *error = "cannot load a copy of its own of plug-in " + path + " in an address-sanitizer build";
        return nullptr;
    }
#endif
    // A copy of its own: a new namespace, in which the file's own libraries
    // (the Windows stand-in, the C and C++ libraries) are loaded anew.
    void *h = loading == ModuleLoading::OwnCopy ? dlmopen(LM_ID_NEWLM, file.c_str(), RTLD_NOW | RTLD_LOCAL)
                                                : dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) {
        const char *why = dlerror();
        *error = std::string(loading == ModuleLoading::OwnCopy ? "cannot load a copy of its own of plug-in "
                                                               : "cannot load plug-in ") +
                 path + ": " + (why ? why : "unknown error");
        return nullptr;
    }
    m->handle_ = h;
    auto get = reinterpret_cast<GET_FILTER_TABLE_FN>(dlsym(h, "GetFilterTable"));
#endif
    if (get == nullptr) {
        *error = path + " is not a filter plug-in (it has no GetFilterTable)";
        return nullptr;
    }
    m->definition_ = get();
    if (m->definition_ == nullptr) {
        *error = path + " gave no filter definition";
        return nullptr;
    }
    return m;
}

PluginModule::~PluginModule() {
    if (handle_ == nullptr) return;
#ifdef _WIN32
    FreeLibrary(reinterpret_cast<HMODULE>(handle_));
#else
    dlclose(handle_);
#endif
}

}  // namespace velkaro
