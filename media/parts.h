// A long render in parts, and the parts joined again: what a part says of
// itself in its tags, the quick count of a file's frames that splits it, the
// identity of a source, and the join, which copies the parts' video packets
// into one file without encoding them again.  Linux only, as the rest of
// media/.
#ifndef VELKARO_MEDIA_PARTS_H
#define VELKARO_MEDIA_PARTS_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace velkaro {

class PendingFile;

// The frames a part holds, as written: recorded in its tags once the part is
// complete, and checked against the part itself by the join, so that a part
// cut short, damaged or given another's tags is refused.
struct PartRecord {
    int64_t frames = -1;    // its video packets (one a frame); -1: no record
    int64_t first_us = 0;   // its first frame's time stamp, in microseconds
    std::string digest;     // of each frame's size, key flag and bytes, in order
};

// What a part of a render carries in its file's tags, so that a join can
// check that the parts belong together and cover the whole.
struct PartLabel {
    int index = 0;        // K of K/N, from 1
    int parts = 0;        // N
    int64_t from = 0;     // its first source frame
    int64_t to = -1;      // one past its last source frame; -1: to the source's end
    int64_t total = 0;    // the source's frames, as counted for the split
    std::string settings; // the filter's settings, the side files' digests and the encoder's flags
    std::string source;   // source_identity() of the input
    PartRecord written;   // what the part holds
};

// The tags that carry `label` (names and values as written into the file),
// and the label read back from a file's tags; false where they are missing
// or not of this form.
std::vector<std::pair<std::string, std::string>> part_tags(const PartLabel &label);
bool read_part_label(const std::vector<std::pair<std::string, std::string>> &tags, PartLabel *label);

// The output kinds whose files keep those tags (a part must be one of them).
bool part_format_keeps_tags(const std::string &name, const std::string &format);

// The frames of `path`'s video stream, counted from its packets without
// decoding any.  Throws UserError when it can't be read.
int64_t count_video_packets(const std::string &path);

// What stays of a file wherever it is moved or copied, and tells apart two
// files that differ in any byte: its size, its duration, its streams' kinds
// and codecs, and a digest (MurmurHash3, 128 bits) of all its bytes.  Reads
// the whole file.  Throws UserError when it can't be read.
std::string source_identity(const std::string &path);

// The SHA-256 of a whole file, in hex (the side files' part of a part's
// settings).  Throws UserError when it can't be read.
std::string file_digest(const std::string &path);

// Where --chunk writes a part before its record is known: a hidden file in
// `output`'s folder, named for this machine and process, with its extension.
std::string part_draft_path(const std::string &output);

// The part made whole: `draft`'s video copied as it is into `pending` (the
// part's own file; `format` as --format gives it, empty: by its name), with
// `label`'s tags and the record of the frames the draft holds; `pending` is
// committed, and the draft removed whatever happens.  Throws UserError.
void stamp_part(const std::string &draft, PendingFile *pending, const std::string &format, PartLabel label);

// Which parts of a render a folder holds, for `velkaro join --status`: one
// line a part (done, missing, or partial: begun or damaged), and the frames
// left.  Returns whether every part is done.
bool part_status(const std::string &folder, std::string *report);

struct JoinSettings {
    std::string streams_from;  // the source whose other streams, chapters and tags the output takes; empty: none
    bool overwrite = false;
    bool quiet = false;
};

// Joins `parts` (in any order) into `output`, in the order of their ranges.
// Refuses, naming the part, parts that don't belong together (another
// source, other settings, video that can't follow on without encoding it
// again), overlap or leave frames out, and parts that hold fewer or other
// frames than their records say (UserError).  `output` appears only
// when complete.
void join_parts(const std::vector<std::string> &parts, const std::string &output, const JoinSettings &settings);

}  // namespace velkaro

#endif
