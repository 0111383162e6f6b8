// Output files that appear under their names only when complete.
#ifndef VELKARO_IO_OUTPUT_FILE_H
#define VELKARO_IO_OUTPUT_FILE_H

#include <string>

namespace velkaro {

// An output file that appears under its name only when complete: written
// under a temporary name beside it (".velkaro-XXXXXX.tmp", made exclusively),
// renamed on commit, removed otherwise.
//
// Without `overwrite` an existing name (a dangling symbolic link included)
// is refused at once (UsageError), and the rename on commit never replaces:
// a file that appeared at the name meanwhile is kept and commit() fails
// (UserError), the temporary removed.  With `overwrite` the rename replaces;
// a symbolic link is followed, so that the file it points to is replaced and
// the link stays.  A replaced file keeps its permission bits; a new one gets
// those the umask leaves.  The rename gives the name a new file: hard links
// to the old one keep the old contents.
//
// Two kinds of output are written directly instead, never through a
// temporary or a rename: "-" (standard output) and an existing file that is
// not a regular file (/dev/null, a FIFO, a device).  For those write_path()
// is the name itself ("-" for standard output) and commit() only marks
// success.
class PendingFile {
public:
    explicit PendingFile(std::string path, bool overwrite = false);
    ~PendingFile();
    PendingFile(const PendingFile &) = delete;
    PendingFile &operator=(const PendingFile &) = delete;

    // Where to write: the temporary, or the output itself when direct().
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
    // be completed); only a file that this object committed.
    void retract();

private:
    std::string path_;    // as given
    std::string target_;  // where the file goes: path_, or where its link points
    std::string temp_;
    bool overwrite_ = false;
    bool direct_ = false;
    bool committed_ = false;
    bool have_temp_ = false;
};

// Whether anything is at `path`, a dangling symbolic link included.
bool path_taken(const std::string &path);
// Whether `path` is a folder, or a link to one.
bool is_folder(const std::string &path);

}  // namespace velkaro

#endif
