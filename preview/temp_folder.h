// The preview's own folder of files: uploaded side files and staged
// pictures, removed with everything in it when the preview ends.  A preview
// that was killed cannot remove its own: the folder holds a lock while its
// preview runs, and the next preview removes those whose lock is free.
#ifndef VELKARO_PREVIEW_TEMP_FOLDER_H
#define VELKARO_PREVIEW_TEMP_FOLDER_H

#include <atomic>
#include <string>
#include <vector>

namespace velkaro {

class TempFolder {
public:
    // A new folder velkaro-preview-XXXXXX in `parent` (empty: $TMPDIR or
    // /tmp).  Throws UserError when it cannot be made.
    explicit TempFolder(const std::string &parent);
    ~TempFolder();
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;

    const std::string &path() const { return path_; }
    // Its own name, velkaro-preview-XXXXXX.
    std::string name() const;
    // A name in it never given before: STEM-N.EXT.
    std::string file(const std::string &stem, const std::string &ext);
    // Removes the folder and what is in it (once).
    void remove();

    // Removes the folders in `parent` of previews of this user that no
    // longer run; their names.
    static std::vector<std::string> remove_stale(const std::string &parent);

private:
    std::string path_;
    int lock_fd_ = -1;
    std::atomic<unsigned> counter_{0};
};

// Writes `bytes` to a new file at `path` (mode 0600); throws UserError.
void write_whole(const std::string &path, const std::string &bytes);
std::string read_whole(const std::string &path);

}  // namespace velkaro

#endif
