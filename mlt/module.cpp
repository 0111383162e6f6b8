// The MLT module libmltvelkaro.so: registers the filter service `velkaro`
// and its description, the YAML file made from control/'s table and the
// plug-in's definition (mlt/describe.cpp), read from MLT's data folder
// (installed) or from beside the library (the build tree).
#include <dlfcn.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>

#include <framework/mlt.h>

#include "mlt/filter_velkaro.h"

namespace {

bool is_file(const std::string &p) {
    struct stat st {};
    return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The library's own file, through any link to it.
std::string own_folder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void *>(&filter_velkaro_init), &info) == 0 || info.dli_fname == nullptr)
        return ".";
    std::string path = info.dli_fname;
    if (char *r = realpath(info.dli_fname, nullptr)) {
        path = r;
        std::free(r);
    }
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

mlt_properties metadata(mlt_service_type, const char *, void *data) {
    const char *file = static_cast<const char *>(data);
    const char *mlt_data = mlt_environment("MLT_DATA");
    std::string path = std::string(mlt_data != nullptr ? mlt_data : "") + "/velkaro/" + file;
    if (!is_file(path)) path = own_folder() + "/velkaro/" + file;
    return is_file(path) ? mlt_properties_parse_yaml(path.c_str()) : nullptr;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) MLT_REPOSITORY {
    // Kept loaded to the process's end: the plug-in copies' threads run in
    // this library's code.
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void *>(&filter_velkaro_init), &info) != 0 && info.dli_fname != nullptr)
        dlopen(info.dli_fname, RTLD_NOW | RTLD_NODELETE);
    MLT_REGISTER(mlt_service_filter_type, "velkaro", filter_velkaro_init);
    MLT_REGISTER_METADATA(mlt_service_filter_type, "velkaro", metadata, const_cast<char *>("filter_velkaro.yml"));
}
