// Output files that appear under their names only when complete.
#ifndef VELKARO_IO_OUTPUT_FILE_H
#define VELKARO_IO_OUTPUT_FILE_H

#include <memory>
#include <string>
#include <vector>

namespace velkaro {

// An output file that appears under its name only when complete.  Where the
// system has them (Linux, O_TMPFILE) it is written as a file without a name
// in the folder it goes to, and linked to its name on commit: a command
// killed outright leaves nothing behind.  Elsewhere, on file systems that
// refuse such files, and for Temporary::Named, it is written under a
// temporary name beside it (".velkaro-XXXXXX.tmp", made exclusively) and
// renamed on commit.  Either is gone unless committed.
//
// Without `overwrite` an existing name (a dangling symbolic link included)
// is refused at once (UsageError), and the link or rename on commit never
// replaces: a file that appeared at the name meanwhile is kept and commit()
// fails (UserError), the temporary removed.  With `overwrite` a rename
// replaces (an unnamed file gets a temporary name for it first);
// a symbolic link is followed, so that the file it points to is replaced and
// the link stays.  A replaced file keeps its permission bits; a new one gets
// those the umask leaves.  The rename gives the name a new file: hard links
// to the old one keep the old contents.
//
// Several files that must appear together (a picture sequence) go through
// commit_together(): with `overwrite` each file about to be replaced is first
// kept aside (".velkaro-XXXXXX.old" beside it, a second link to it where the
// file system allows, else the file moved there), so that a commit that fails
// part-way puts every replaced file back.
//
// Two kinds of output are written directly instead, never through a
// temporary or a rename: "-" (standard output) and an existing file that is
// not a regular file (/dev/null, a FIFO, a device).  For those write_path()
// is the name itself ("-" for standard output) and commit() only marks
// success.
class PendingFile {
public:
    // `found_free`: the name was checked and found free before the work
    // began, so that a file there now has appeared meanwhile (UserError,
    // as at commit) rather than being one the command line named
    // (UsageError).
    // `temporary`: Named for many files open at once (a picture sequence),
    // which would otherwise hold a descriptor each.
    enum class Temporary { Unnamed, Named };
    explicit PendingFile(std::string path, bool overwrite = false, bool found_free = false,
                         Temporary temporary = Temporary::Unnamed);
    ~PendingFile();
    PendingFile(const PendingFile &) = delete;
    PendingFile &operator=(const PendingFile &) = delete;

    // Where to write: the temporary (for an unnamed one its descriptor's
    // name, /proc/self/fd/N), or the output itself when direct().
    const std::string &write_path() const { return temp_; }
    const std::string &temp_path() const { return temp_; }
    // The output's own name, for messages.
    const std::string &path() const { return path_; }
    bool direct() const { return direct_; }
    bool is_stdout() const { return path_ == "-"; }
    // Puts the file under its name.  Throws UserError (the temporary then
    // removed) when the name was taken meanwhile or the rename fails.
    void commit();
    // Removes the temporary now (also done by the destructor).
    void discard();
    // Takes a committed file away again (a picture sequence that could not
    // be completed); only a file that this object committed.  A file it
    // replaced and kept aside is put back.
    void retract();
    // With `overwrite`: keeps the file about to be replaced aside, so that
    // retract() can put it back.  Throws UserError when it can be neither
    // linked nor moved (an immutable file), the file then untouched.
    void keep_old();
    // The file kept aside goes: the commit stands.
    void drop_old();

private:
    std::string appeared_message() const;
#ifndef _WIN32
    bool open_unnamed(unsigned mode);
    int name_unnamed();
#endif

    std::string path_;    // as given
    std::string target_;  // where the file goes: path_, or where its link points
    std::string temp_;
    bool overwrite_ = false;
    bool direct_ = false;
    bool committed_ = false;
    bool have_temp_ = false;
    bool found_free_ = false;
    int fd_ = -1;             // the unnamed temporary's descriptor
    bool unnamed_ = false;
    std::string old_;         // the replaced file kept aside, or empty
    bool old_linked_ = false; // old_ a second link (the file still at target_), else the file moved
};

// Commits every file, or none: when one fails, those already committed are
// retracted (the files they replaced put back, in reverse order) and the
// failure is thrown.  With `overwrite` nothing is replaced that cannot be
// kept aside first.
void commit_together(const std::vector<std::unique_ptr<PendingFile>> &files);

// Whether anything is at `path`, a dangling symbolic link included.
bool path_taken(const std::string &path);
// Whether `path` is a folder, or a link to one.
bool is_folder(const std::string &path);

}  // namespace velkaro

#endif
