// The preview's folder of its own files (preview/temp_folder.h).
#include "preview/temp_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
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

namespace {

// The constructor names folders with this prefix and remove_stale() looks for it, so folders made
// under a changed prefix and those made before are not found by each other's code.
constexpr char kPrefix[] = "velkaro-preview-";
constexpr char kLock[] = ".lock";

// The argument wins, then $TMPDIR, then /tmp; a TMPDIR that is set but empty counts as unset.
std::string parent_or_tmp(const std::string &parent) {
    if (!parent.empty()) return parent;
    const char *t = std::getenv("TMPDIR");
    return t != nullptr && *t != '\0' ? t : "/tmp";
}

// Names are gathered first, so that the folder is not changed while readdir() walks it. Only one
// level is emptied: a subfolder with files in it stays, and then rmdir() fails quietly and the
// folder stays too.
void remove_folder(const std::string &path) {
    if (DIR *d = opendir(path.c_str())) {
        std::vector<std::string> names;
        while (dirent *e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
        closedir(d);
        for (const std::string &n : names) std::remove((path + "/" + n).c_str());
    }
    ::rmdir(path.c_str());
}

}  // namespace

TempFolder::TempFolder(const std::string &parent_in) {
    const std::string parent = parent_or_tmp(parent_in);
    std::string tmpl = parent + "/" + kPrefix + "XXXXXX";
    // mkdtemp() writes the real name over the six X's, so tmpl must be writable and holds the new
    // path afterwards.
    if (mkdtemp(tmpl.data()) == nullptr)
        throw UserError("cannot make a folder in " + parent + ": " + std::strerror(errno));
    path_ = tmpl;
    // The lock is taken before it has its name, so that no other preview
    // ever finds it free while this one runs.
    const std::string taking = path_ + "/.lock-taking";
    lock_fd_ = ::open(taking.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // The lock belongs to the open file and not to its name, so it is still held after the rename.
    if (lock_fd_ < 0 || ::flock(lock_fd_, LOCK_EX) != 0 || ::rename(taking.c_str(), (path_ + "/" + kLock).c_str()) != 0) {
        // Saved first, because the calls inside remove() may change errno.
        const std::string why = std::strerror(errno);
        // A constructor that throws gets no destructor call, so the folder has to go here.
        remove();
        throw UserError("cannot lock the folder " + tmpl + ": " + why);
    }
}

TempFolder::~TempFolder() { remove(); }

std::string TempFolder::name() const {
    const size_t slash = path_.rfind('/');
    return slash == std::string::npos ? path_ : path_.substr(slash + 1);
}

// One counter serves every stem: file("a", ".png") then file("b", ".png") end in a-1.png and
// b-2.png. It is atomic, so simultaneous calls get different numbers. The extension brings its own
// dot.
std::string TempFolder::file(const std::string &stem, const std::string &ext) {
    return path_ + "/" + stem + "-" + std::to_string(++counter_) + ext;
}

// The lock is closed only after the files are gone, so the folder is still held while it is
// emptied. Clearing path_ makes a second call, such as the destructor's, do nothing.
void TempFolder::remove() {
    if (path_.empty()) return;
    remove_folder(path_);
    if (lock_fd_ >= 0) ::close(lock_fd_);
    lock_fd_ = -1;
    path_.clear();
}

std::vector<std::string> TempFolder::remove_stale(const std::string &parent_in) {
    const std::string parent = parent_or_tmp(parent_in);
    std::vector<std::string> removed;
    DIR *d = opendir(parent.c_str());
    if (d == nullptr) return removed;
    std::vector<std::string> names;
    while (dirent *e = readdir(d))
        if (std::strncmp(e->d_name, kPrefix, sizeof kPrefix - 1) == 0) names.push_back(e->d_name);
    closedir(d);
    for (const std::string &n : names) {
        const std::string path = parent + "/" + n;
        struct stat st {};
        // lstat() does not follow a symbolic link, so a link with a matching name is passed over,
        // as is another user's folder.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) continue;
        // A folder without its lock is being made, or is not a preview's.
        const int fd = ::open((path + "/" + kLock).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) continue;
        // LOCK_NB returns at once when a running preview holds the lock. The system drops a killed
        // process's lock, so getting it means that the owner is gone.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            remove_folder(path);
            removed.push_back(n);
        }
        ::close(fd);
    }
    return removed;
}

void write_whole(const std::string &path, const std::string &bytes) {
    // O_EXCL makes an existing file an error instead of overwriting it.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw UserError("cannot write " + path + ": " + std::strerror(errno));
    size_t done = 0;
    // write() may take only part of the bytes, so the loop goes on from what is done; an
    // interrupted call is simply tried again.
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

// Does not throw: a file that can't be opened gives an empty string, just as an empty file does.
std::string read_whole(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace velkaro
