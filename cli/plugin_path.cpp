// Finding and loading the plug-in: --plugin's file, else the first found
// beside the command, where it is installed (../lib/velkaro) or in the build
// tree (../lib).  The command's own path is read into 32,768 characters on
// Windows (its longest path) and 4096 bytes on Linux (PATH_MAX).
#include <vector>

#include "cli/commands.h"
#include "common/errors.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <sys/stat.h>

namespace velkaro {

namespace {

#ifdef _WIN32
const char *const kPluginFile = "Velkaro.auf";
const char kSep = '\\';
#else
const char *const kPluginFile = "Velkaro.so";
const char kSep = '/';
#endif

std::string executable_dir() {
    std::string path;
#ifdef _WIN32
    std::vector<char> buf(32768);
    DWORD n = GetModuleFileNameA(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n > 0 && n < buf.size()) path.assign(buf.data(), n);
#else
    std::vector<char> buf(4096);
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n > 0) path.assign(buf.data(), static_cast<size_t>(n));
#endif
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

bool is_file(const std::string &p) {
    struct stat st {};
    return stat(p.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == S_IFREG;
}

}  // namespace

std::unique_ptr<PluginModule> load_plugin(const ParsedArgs &args) {
    std::string path;
    if (auto p = args.value("plugin")) {
        path = *p;
        struct stat st {};
        if (stat(path.c_str(), &st) != 0) throw UserError("no plug-in file " + path);
        if (!is_file(path)) throw UsageError("the plug-in " + path + " is not a regular file");
    } else {
        const std::string dir = executable_dir();
        const std::string candidates[] = {
            dir + kSep + kPluginFile,                                    // beside the command
            dir + kSep + ".." + kSep + "lib" + kSep + "velkaro" + kSep + kPluginFile,  // installed
            dir + kSep + ".." + kSep + "lib" + kSep + kPluginFile,       // the build tree
        };
        for (const std::string &c : candidates) {
            if (is_file(c)) {
                path = c;
                break;
            }
        }
        if (path.empty())
            throw UserError(std::string("cannot find the plug-in ") + kPluginFile + " near " + dir +
                            " (give one with --plugin PATH)");
    }
    std::string error;
    auto module = PluginModule::open(path, &error);
    if (!module) throw UserError(error);
    return module;
}

}  // namespace velkaro
