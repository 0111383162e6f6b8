// Output files that appear under their names only when complete.
#ifndef VELKARO_IO_OUTPUT_FILE_H
#define VELKARO_IO_OUTPUT_FILE_H

#include <string>

namespace velkaro {

// An output file that appears under its name only when complete: written
// under a temporary name beside it, renamed on commit, removed otherwise.
class PendingFile {
public:
    explicit PendingFile(std::string path);
    ~PendingFile();
    PendingFile(const PendingFile &) = delete;
    PendingFile &operator=(const PendingFile &) = delete;

    const std::string &temp_path() const { return temp_; }
    const std::string &path() const { return path_; }
    void commit();

private:
    std::string path_;
    std::string temp_;
    bool committed_ = false;
};

}  // namespace velkaro

#endif
