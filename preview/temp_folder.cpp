// The preview's folder of its own files (preview/temp_folder.h).
#include "preview/temp_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "common/errors.h"

namespace velkaro {

TempFolder::TempFolder(const std::string &parent_in) {
    std::string parent = parent_in;
    if (parent.empty()) {
        const char *t = std::getenv("TMPDIR");
        parent = t != nullptr && *t != '\0' ? t : "/tmp";
    }
    std::string tmpl = parent + "/velkaro-preview-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr)
        throw UserError("cannot make a folder in " + parent + ": " + std::strerror(errno));
    path_ = tmpl;
}

TempFolder::~TempFolder() { remove(); }

std::string TempFolder::file(const std::string &stem, const std::string &ext) {
    return path_ + "/" + stem + "-" + std::to_string(++counter_) + ext;
}

void TempFolder::remove() {
    if (path_.empty()) return;
    if (DIR *d = opendir(path_.c_str())) {
        std::vector<std::string> names;
        while (dirent *e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
        closedir(d);
        for (const std::string &n : names) std::remove((path_ + "/" + n).c_str());
    }
    ::rmdir(path_.c_str());
    path_.clear();
}

void write_whole(const std::string &path, const std::string &bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw UserError("cannot write " + path + ": " + std::strerror(errno));
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            throw UserError("cannot write " + path + ": " + std::strerror(errno));
        }
        done += static_cast<size_t>(n);
    }
    ::close(fd);
}

std::string read_whole(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace velkaro
