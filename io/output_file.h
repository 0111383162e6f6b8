// Output files that appear under their names only when complete.
#ifndef VELKARO_IO_OUTPUT_FILE_H
#define VELKARO_IO_OUTPUT_FILE_H

#include <string>

namespace velkaro {

// An output file that appears under its name only when complete: written
// under a temporary name beside it, renamed on commit, removed otherwise.
//
// Two kinds of output are written directly instead, never through a
// temporary or a rename: "-" (standard output) and an existing file that is
// not a regular file (/dev/null, a FIFO).  For those write_path() is the
// name itself ("-" for standard output) and commit() only marks success.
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
    void commit();

private:
    std::string path_;
    std::string temp_;
    bool overwrite_ = false;
    bool direct_ = false;
    bool committed_ = false;
};

}  // namespace velkaro

#endif
