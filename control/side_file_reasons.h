// What the filter will make of a side file (a mask picture, a radius
// sequence), worked out from the file itself, in words for the user: why it
// refuses one, and what it quietly does with one it takes.  The filter's own
// messages say little ("not supported", "can't open"); the one side-file
// loader (control/side_files.h) gives these lines to every host beside them.
//
// Plain functions on bytes and numbers: nothing of the host or the plug-in
// is needed.
#ifndef VELKARO_CONTROL_SIDE_FILE_REASONS_H
#define VELKARO_CONTROL_SIDE_FILE_REASONS_H

#include <cstddef>
#include <cstdio>
#include <string>

namespace velkaro {

// The filter reads the first 16 MiB of a mask file into a buffer of zeros:
// the pixels must end within it.
constexpr unsigned long long kMaskReadBytes = 16ull * 1024 * 1024;
// The widest mask the filter turns upright.
constexpr long kMaskMaxWidth = 2048;
// The bytes of a mask file's start that judge_mask needs (its header fields
// and the signatures of other picture formats).
constexpr size_t kMaskHeadBytes = 64;

struct MaskVerdict {
    bool refused = false;
    // Refused: what is wrong and what to do, one sentence naming the file.
    std::string reason;
    // Taken, but not all of it is there: what the filter makes of it.
    std::string warning;
};

// Judges a mask file by the filter's own rules, from `head`, the first
// head_size bytes of the file (at least min(file_size, kMaskHeadBytes); bytes
// past them count as zero, as bytes past the end of the file do for the
// filter), and the file's length.  `name` is the file as the user named it.
MaskVerdict judge_mask(const unsigned char *head, size_t head_size, unsigned long long file_size,
                       const std::string &name);

// Why a side file can't be opened (error_number: errno of the failed open),
// and what to do.
std::string open_failure_reason(const std::string &name, int error_number);

// What a file that is not a regular file is, from its st_mode: "a folder",
// "a named pipe (FIFO)", ...; "not a regular file" when unknown.
std::string file_kind(unsigned mode);

// The lines of a radius sequence the filter takes (each with two runs of
// digits), read from `file` as the filter reads it (its mode "r", pieces of
// at most 511 characters), counting up to one past the filter's table.
constexpr long kSequenceEntries = 65536;
long usable_sequence_lines(std::FILE *file);

// The warning for a sequence of `lines` usable lines (from
// usable_sequence_lines), or "" when there is nothing to say.
std::string sequence_warning(const std::string &name, long lines);

}  // namespace velkaro

#endif
