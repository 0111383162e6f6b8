// Finding and loading the plug-in file (control/plugin_file.h).  The
// program's own path is read into 32,768 characters on Windows (its longest
// path) and 4096 bytes on Linux (PATH_MAX).
#include "control/plugin_file.h"

#include <sys/stat.h>

#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

#include "common/errors.h"

namespace velkaro {

#ifdef _WIN32
const char *const kPluginFileName = "Velkaro.auf";
#else
const char *const kPluginFileName = "Velkaro.so";
#endif

namespace {

// Follows symbolic links, so a link to a regular file counts. Whatever makes stat fail, a missing
// file or an unreadable folder, gives false.
bool is_file(const std::string &p) {
    struct stat st {};
    return stat(p.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == S_IFREG;
}

// Both separators are accepted on either system. "/usr/bin/melt" gives "/usr/bin", a bare "melt"
// gives ".", and "/melt" gives an empty string, which still works once find_plugin_file puts the
// separator after it.
std::string folder_of(const std::string &path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string checked(const std::string &path, const std::string &how) {
    const std::string said = how.empty() ? "" : " (" + how + ")";
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) throw UserError("no plug-in file " + path + said);
    if (!is_file(path)) throw UsageError("the plug-in " + path + said + " is not a regular file");
    return path;
}

}  // namespace

std::string program_folder() {
    std::string path;
#ifdef _WIN32
    std::vector<char> buf(32768);
    const DWORD n = GetModuleFileNameA(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    // A result that fills the buffer means the path was cut short. It is dropped like a failure,
    // and the empty path makes folder_of return ".".
    if (n > 0 && n < buf.size()) path.assign(buf.data(), n);
#else
    std::vector<char> buf(4096);
    const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    // readlink writes no terminating null, so the length it returned has to bound the copy.
    if (n > 0) path.assign(buf.data(), static_cast<size_t>(n));
#endif
    return folder_of(path);
}

std::string library_folder(const void *address) {
#ifdef _WIN32
    (void)address;
    return program_folder();
#else
    Dl_info info{};
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return ".";
    return folder_of(info.dli_fname);
#endif
}

std::string find_plugin_file(const PluginSearch &search) {
    // A named file is final: if it fails the check, the exception ends the search instead of
    // falling back to the environment or the folders.
    if (!search.named.empty()) return checked(search.named, search.named_how);
    if (search.read_environment) {
        // An empty variable counts as unset. One with a value is as final as a named file.
        if (const char *env = std::getenv("VELKARO_PLUGIN"); env != nullptr && *env != '\0')
            return checked(env, "VELKARO_PLUGIN");
    }
#ifdef _WIN32
    const char sep = '\\';
#else
    const char sep = '/';
#endif
    for (const std::string &folder : search.folders) {
        const std::string candidate = folder + sep + kPluginFileName;
        // A directory that happens to have the plug-in's name is passed over, and the search goes
        // on to the next folder.
        if (is_file(candidate)) return candidate;
    }
    // The message names just the first folder, however many were searched.
    const std::string where = search.folders.empty() ? std::string(".") : search.folders.front();
    throw UserError(std::string("cannot find the plug-in ") + kPluginFileName + " near " + where +
                    (search.how_to_name.empty() ? "" : " (give one with " + search.how_to_name + ")"));
}

std::unique_ptr<PluginModule> load_plugin_file(const std::string &path, ModuleLoading loading) {
    std::string error;
    auto module = PluginModule::open(path, &error, loading);
    if (!module) throw UserError(error);
    return module;
}

}  // namespace velkaro
