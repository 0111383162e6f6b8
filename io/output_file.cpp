// PendingFile on both systems (see output_file.h): links followed (at most
// 40 of them, the kernel's own limit), the temporary made exclusively beside
// the target (mkstemps; on Windows up to 100 tries of 6 random characters of
// 36), the mode a new file gets (0666 less the umask), and the commit's
// rename, which replaces only with --overwrite.
#include "io/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/errors.h"
#include "io/wakeup.h"

#ifdef _WIN32
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace velkaro {

namespace {

std::string dir_of(const std::string &path) {
    const size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos) return ".";
    if (slash == 0) return path.substr(0, 1);
    return path.substr(0, slash);
}

std::string last_error() {
    return std::strerror(errno);
}

#ifdef _WIN32
// A new empty file of a name of its own in `dir`: ".velkaro-" six random
// characters, then `suffix`; empty when none could be made (errno says why).
std::string unique_file(const std::string &dir, const char *suffix) {
    static unsigned seed = static_cast<unsigned>(_getpid()) * 2654435761u ^ static_cast<unsigned>(GetTickCount());
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = dir + "/.velkaro-";
        for (int i = 0; i < 6; ++i) {
            seed = seed * 1103515245u + 12345u;
            name.push_back(kChars[(seed >> 16) % 36]);
        }
        name += suffix;
        const int fd = _open(name.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
        if (fd >= 0) {
            _close(fd);
            return name;
        }
        if (errno != EEXIST) break;
    }
    return "";
}
#endif

#ifndef _WIN32
// Where a chain of symbolic links ends; the name itself when it is no link.
// The end need not exist (a dangling link).
std::string follow_links(const std::string &path) {
    std::string p = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
        std::vector<char> buf(st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : 4096);
        const ssize_t n = readlink(p.c_str(), buf.data(), buf.size());
        if (n < 0) throw UserError("cannot write " + path + ": " + last_error());
        std::string to(buf.data(), static_cast<size_t>(n));
        if (to.empty()) return p;
        p = to[0] == '/' ? to : dir_of(p) + "/" + to;
    }
    throw UsageError("cannot write " + path + ": too many levels of symbolic links");
}

// The permission bits a new file gets: 0666 less the umask.
mode_t new_file_mode() {
    static const mode_t mode = [] {
        // Read without changing it where the system tells; otherwise set and
        // put back at once.
        if (std::FILE *f = std::fopen("/proc/self/status", "r")) {
            char line[128];
            unsigned long mask = 0;
            bool found = false;
            while (!found && std::fgets(line, sizeof line, f) != nullptr)
                found = std::sscanf(line, "Umask: %lo", &mask) == 1;
            std::fclose(f);
            if (found) return static_cast<mode_t>(0666 & ~mask);
        }
        const mode_t mask = umask(022);
        umask(mask);
        return static_cast<mode_t>(0666 & ~mask);
    }();
    return mode;
}
#endif

}  // namespace

bool path_taken(const std::string &path) {
#ifdef _WIN32
    struct _stat st {};
    return _stat(path.c_str(), &st) == 0;
#else
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
#endif
}

bool is_folder(const std::string &path) {
#ifdef _WIN32
    struct _stat st {};
    return _stat(path.c_str(), &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFDIR;
#else
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
#endif
}

PendingFile::PendingFile(std::string path, bool overwrite, bool found_free, Temporary temporary)
    : path_(std::move(path)), overwrite_(overwrite), found_free_(found_free) {
    if (is_stdout()) {
        direct_ = true;
        temp_ = path_;
        mark_video_on_stdout();  // a reader that goes stops the render
        return;
    }
    if (path_.empty()) throw UsageError("an output needs a file name");
#ifdef _WIN32
    (void)temporary;
    target_ = path_;
    struct _stat st {};
    const bool exists = _stat(path_.c_str(), &st) == 0;
    if (exists && (st.st_mode & _S_IFMT) == _S_IFDIR) throw UsageError(path_ + " is a folder");
    if (exists && (st.st_mode & _S_IFMT) != _S_IFREG) {
        direct_ = true;
        temp_ = path_;
        return;
    }
    if (exists && !overwrite_) {
        if (found_free_) throw UserError(appeared_message());
        throw UsageError(path_ + " exists already (--overwrite replaces it)");
    }
    temp_ = unique_file(dir_of(target_), ".tmp");
    if (temp_.empty()) throw UserError("cannot write " + path_ + ": " + last_error());
    have_temp_ = true;
#else
    struct stat link_st {};
    const bool exists = lstat(path_.c_str(), &link_st) == 0;
    target_ = follow_links(path_);
    struct stat st {};
    const bool target_exists = stat(target_.c_str(), &st) == 0;
    if (target_exists && S_ISDIR(st.st_mode)) throw UsageError(path_ + " is a folder");
    if (target_exists && !S_ISREG(st.st_mode)) {
        // A device, a FIFO, a socket: nothing to replace, nothing to rename.
        direct_ = true;
        temp_ = path_;
        return;
    }
    if (exists && !overwrite_) {
        if (found_free_) throw UserError(appeared_message());
        if (S_ISLNK(link_st.st_mode) && !target_exists)
            throw UsageError(path_ + " exists already, a link to " + target_ +
                             " which does not exist (--overwrite writes that file)");
        throw UsageError(path_ + " exists already (--overwrite replaces it)");
    }
    if (!overwrite_) target_ = path_;

    // A replaced file keeps its permission bits; a new one gets the umask's.
    const mode_t mode = target_exists ? (st.st_mode & 07777) : new_file_mode();
#ifdef O_TMPFILE
    if (temporary == Temporary::Unnamed && open_unnamed(mode)) return;
#else
    (void)temporary;
#endif
    std::string tmpl = dir_of(target_) + "/.velkaro-XXXXXX.tmp";
    const int fd = mkstemps(&tmpl[0], 4);
    if (fd < 0) throw UserError("cannot write " + path_ + ": " + last_error());
    temp_ = tmpl;
    have_temp_ = true;
    const bool moded = fchmod(fd, mode) == 0;
    const int saved = errno;
    close(fd);
    if (!moded) {
        discard();
        errno = saved;
        throw UserError("cannot write " + path_ + ": " + last_error());
    }
#endif
}

PendingFile::~PendingFile() {
    // A file kept aside goes once the commit stands, and goes back otherwise.
    if (committed_) {
        drop_old();
    } else {
        try {
            retract();
        } catch (...) {
            // Nothing to tell here: the file stays under its aside name.
        }
    }
    discard();
}

std::string PendingFile::appeared_message() const {
    return path_ + " appeared while the render was running; it is kept and the render was not saved"
                   " (--overwrite replaces it)";
}

void PendingFile::discard() {
    if (have_temp_ && !committed_) {
#ifndef _WIN32
        if (unnamed_) {
            close(fd_);  // the file goes with its last descriptor
            fd_ = -1;
            unnamed_ = false;
        } else
#endif
        std::remove(temp_.c_str());
        have_temp_ = false;
    }
}

#ifndef _WIN32
bool PendingFile::open_unnamed(unsigned mode) {
#ifdef O_TMPFILE
    // In the folder it goes to, so that it can be linked there.  Some file
    // systems refuse such files: a named temporary then.
    const int fd = open(dir_of(target_).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // Written through its descriptor's name, which every writer can open.
    const std::string by_fd = "/proc/self/fd/" + std::to_string(fd);
    struct stat st {};
    if (fchmod(fd, static_cast<mode_t>(mode)) != 0 || stat(by_fd.c_str(), &st) != 0) {
        close(fd);
        return false;
    }
    fd_ = fd;
    temp_ = by_fd;
    unnamed_ = true;
    have_temp_ = true;
    return true;
#else
    (void)mode;
    return false;
#endif
}

int PendingFile::name_unnamed() {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = dir_of(target_) + "/.velkaro-XXXXXX.tmp";
        const int fd = mkstemps(&name[0], 4);
        if (fd < 0) return -1;
        close(fd);
        unlink(name.c_str());
        if (linkat(AT_FDCWD, temp_.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            close(fd_);
            fd_ = -1;
            unnamed_ = false;
            temp_ = name;
            return 0;
        }
        if (errno != EEXIST) return -1;  // the name taken in between: another
    }
    errno = EAGAIN;
    return -1;
}
#endif

void PendingFile::retract() {
    if (direct_) {
        committed_ = false;
        return;
    }
    std::string failed;
    if (!old_.empty() && (committed_ || !old_linked_)) {
        // The old file back under its name (over the new one, if committed).
#ifdef _WIN32
        const bool back = MoveFileExA(old_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
#else
        const bool back = std::rename(old_.c_str(), target_.c_str()) == 0;
#endif
        if (!back) failed = last_error();
    } else {
        if (!old_.empty()) std::remove(old_.c_str());  // a second link: the file never left
        if (committed_) std::remove(target_.c_str());
    }
    const std::string kept = old_;
    if (failed.empty()) old_.clear();
    committed_ = false;
    discard();
    if (!failed.empty())
        throw UserError("the old " + path_ + " could not be put back (" + failed + "); it is kept as " + kept);
}

void PendingFile::keep_old() {
    if (!overwrite_ || direct_ || committed_ || !old_.empty()) return;
#ifdef _WIN32
    struct _stat st {};
    if (_stat(target_.c_str(), &st) != 0) return;  // nothing to replace
    const std::string aside = unique_file(dir_of(target_), ".old");
    if (aside.empty() || !MoveFileExA(target_.c_str(), aside.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        const std::string why = aside.empty() ? last_error() : "system error " + std::to_string(GetLastError());
        if (!aside.empty()) std::remove(aside.c_str());
        throw UserError("cannot replace " + path_ + ": " + why);
    }
    old_ = aside;
    old_linked_ = false;
#else
    struct stat st {};
    if (lstat(target_.c_str(), &st) != 0) return;  // nothing to replace
    // Only a file or a link is replaced, as when the name was first looked at.
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
        throw UserError("cannot replace " + path_ + ": it is no longer a regular file");
    for (int attempt = 0; attempt < 100; ++attempt) {
        // A name of our own beside the file, then a second link to the file
        // under it: the file stays at its name until the new one replaces it.
        std::string aside = dir_of(target_) + "/.velkaro-XXXXXX.old";
        const int fd = mkstemps(&aside[0], 4);
        if (fd < 0) throw UserError("cannot replace " + path_ + ": " + last_error());
        close(fd);
        unlink(aside.c_str());
        if (link(target_.c_str(), aside.c_str()) == 0) {
            old_ = aside;
            old_linked_ = true;
            return;
        }
        if (errno == EEXIST) continue;  // the name taken in between
        // No second link here (a file system without them, a file the
        // system protects): the file itself moves aside.  An immutable file
        // can do neither and stays as it is.
        if (std::rename(target_.c_str(), aside.c_str()) == 0) {
            old_ = aside;
            old_linked_ = false;
            return;
        }
        throw UserError("cannot replace " + path_ + ": " + last_error());
    }
    throw UserError("cannot replace " + path_ + ": no free name beside it");
#endif
}

void PendingFile::drop_old() {
    if (old_.empty()) return;
    std::remove(old_.c_str());
    old_.clear();
}

void commit_together(const std::vector<std::unique_ptr<PendingFile>> &files) {
    size_t done = 0;
    try {
        for (; done < files.size(); ++done) {
            files[done]->keep_old();
            files[done]->commit();
        }
    } catch (const std::exception &e) {
        // Newest first, so that a file replaced twice (two links to it)
        // ends with its first contents; the failed one's kept file too.
        std::string unsaved;
        for (size_t i = done + 1; i-- > 0;) {
            try {
                files[i]->retract();
            } catch (const std::exception &r) {
                unsaved += std::string("; ") + r.what();
            }
        }
        if (unsaved.empty()) throw;
        throw UserError(e.what() + unsaved);
    }
    for (const auto &f : files) f->drop_old();
}

void PendingFile::commit() {
    if (committed_) return;
    if (direct_) {
        committed_ = true;
        return;
    }
    if (!have_temp_) throw UserError("cannot write " + path_ + ": its temporary file is gone");
    const std::string taken = appeared_message();
#ifdef _WIN32
    const DWORD flags = overwrite_ ? MOVEFILE_REPLACE_EXISTING : 0;
    if (!MoveFileExA(temp_.c_str(), target_.c_str(), flags)) {
        const DWORD e = GetLastError();
        discard();
        if (e == ERROR_ALREADY_EXISTS || e == ERROR_FILE_EXISTS) throw UserError(taken);
        throw UserError("cannot write " + path_ + ": system error " + std::to_string(static_cast<unsigned long>(e)));
    }
#else
    int r = 0;
    if (unnamed_ && !overwrite_) {
        // Linked into place, which never replaces: a file that appeared at
        // the name meanwhile fails it.
        r = linkat(AT_FDCWD, temp_.c_str(), AT_FDCWD, target_.c_str(), AT_SYMLINK_FOLLOW);
        if (r == 0) {
            close(fd_);
            fd_ = -1;
            unnamed_ = false;
        }
    } else if (overwrite_) {
        // The replacing rename needs a name: one of its own beside the
        // target, for the instant until the rename.
        if (unnamed_) r = name_unnamed();
        if (r == 0) r = std::rename(temp_.c_str(), target_.c_str());
    } else {
        r = renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE);
        if (r != 0 && (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP)) {
            // No such rename on this file system: a hard link never replaces
            // either; the temporary's name then goes.
            r = link(temp_.c_str(), target_.c_str());
            if (r != 0 && errno != EEXIST) {
                // No hard links either: take the name with a file of our own
                // first, then rename over it.
                const int fd = open(target_.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
                r = fd < 0 ? -1 : 0;
                if (fd >= 0) {
                    close(fd);
                    r = std::rename(temp_.c_str(), target_.c_str());
                    if (r != 0) {
                        const int saved = errno;
                        unlink(target_.c_str());
                        errno = saved;
                    }
                }
            } else if (r == 0) {
                unlink(temp_.c_str());
            }
        }
    }
    if (r != 0) {
        const int saved = errno;
        discard();
        if (saved == EEXIST) throw UserError(taken);
        errno = saved;
        throw UserError("cannot write " + path_ + ": " + last_error());
    }
#endif
    committed_ = true;
    have_temp_ = false;
}

}  // namespace velkaro
