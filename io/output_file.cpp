#include "io/output_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "io/errors.h"

#ifdef _WIN32
#include <process.h>
#define getpid _getpid
#else
#include <unistd.h>
#endif

namespace velkaro {

PendingFile::PendingFile(std::string path, bool overwrite) : path_(std::move(path)), overwrite_(overwrite) {
    if (is_stdout()) {
        direct_ = true;
        temp_ = path_;
        return;
    }
    temp_ = path_ + ".partial-" + std::to_string(static_cast<long>(getpid()));
}

PendingFile::~PendingFile() {
    if (!committed_ && !direct_) std::remove(temp_.c_str());
}

void PendingFile::commit() {
    if (direct_) {
        committed_ = true;
        return;
    }
#ifdef _WIN32
    std::remove(path_.c_str());
#endif
    if (std::rename(temp_.c_str(), path_.c_str()) != 0) throw UserError("cannot write " + path_ + ": " + std::strerror(errno));
    committed_ = true;
}

}  // namespace velkaro
