// The command's own words on a side file, from the file's bytes and the
// filter's rules (control/side_file_reasons.h).
#include "control/side_file_reasons.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

namespace velkaro {

namespace {

// The header fields the filter reads, at their offsets from the start of
// the file; the filter's buffer holds zeros past the file's end.
struct MaskFields {
    // Borrowed from the caller, who must keep the bytes alive while the fields are read.
    const unsigned char *head;
    size_t size;

    unsigned byte(size_t at) const { return at < size ? head[at] : 0u; }
    // BMP fields are stored low byte first: the bytes 18 00 (hex) give 24.
    uint32_t u16(size_t at) const { return byte(at) | byte(at + 1) << 8; }
    uint32_t u32(size_t at) const {
        return byte(at) | byte(at + 1) << 8 | byte(at + 2) << 16 | static_cast<uint32_t>(byte(at + 3)) << 24;
    }
    int32_t s32(size_t at) const {
        const uint32_t u = u32(at);
        // Reads the two's complement value without converting an out-of-range number to a signed
        // type. For 0xFFFFFFFE, ~u is 1, which gives -1 - 1 = -2; 0x80000000 gives the lowest
        // int32_t.
        return u <= 0x7FFFFFFFu ? static_cast<int32_t>(u) : -static_cast<int32_t>(~u) - 1;
    }
    bool starts_with(const char *magic, size_t at = 0) const {
        for (size_t i = 0; magic[i] != '\0'; ++i)
            if (byte(at + i) != static_cast<unsigned char>(magic[i]) || at + i >= size) return false;
        return true;
    }
};

// The last of these fields ends at byte 34, well within the kMaskHeadBytes that callers read. A
// field added further on must still fit there, or it would read as zero.
constexpr size_t kMagicAt = 0, kPixelOffsetAt = 10, kWidthAt = 18, kHeightAt = 22, kBitsAt = 28,
                 kCompressionAt = 30;
// A BMP's file header and its smallest usual info header.
constexpr unsigned long long kBmpHeaders = 54;

// Both texts are joined on after a semicolon or a colon, hence no capital and no full stop.
const char kWhatItTakes[] = "the filter takes only 24-bit uncompressed BMP pictures";
const char kSaveAsBmp[] = "save it as a 24-bit BMP (no palette, no alpha, no compression)";

std::string num(long long v) {
    return std::to_string(v);
}

// Another picture format, known by its first bytes; null when unknown.
const char *other_format(const MaskFields &f) {
    if (f.starts_with("\x89PNG")) return "a PNG picture";
    if (f.starts_with("\xFF\xD8\xFF")) return "a JPEG picture";
    if (f.starts_with("GIF8")) return "a GIF picture";
    // The number 42 is stored low byte first after "II" and high byte first after "MM". Its other
    // byte is 0, so the sum of the two is 42 either way; a 0 can't be part of the signature
    // string, which ends at its first NUL.
    if (f.starts_with("II*") || f.starts_with("MM")) return f.byte(2) + f.byte(3) == 42 ? "a TIFF picture" : nullptr;
    // RIFF also heads files that are not pictures, so the format's name at byte 8 has to match
    // too.
    if (f.starts_with("RIFF") && f.starts_with("WEBP", 8)) return "a WebP picture";
    if (f.starts_with("qoif")) return "a QOI picture";
    if (f.starts_with("BA") || f.starts_with("CI") || f.starts_with("CP") || f.starts_with("IC") ||
        f.starts_with("PT"))
        return "an OS/2 bitmap";
    return nullptr;
}

// Null for a number without a name here; refused_compression() then shows the number itself, as in
// "compression 7".
const char *compression_name(uint32_t c) {
    switch (c) {
    case 1: return "RLE8";
    case 2: return "RLE4";
    case 3: return "BITFIELDS";
    case 4: return "JPEG";
    case 5: return "PNG";
    case 6: return "ALPHABITFIELDS";
    case 11: return "CMYK";
    case 12: return "CMYKRLE8";
    case 13: return "CMYKRLE4";
    default: return nullptr;
    }
}

std::string refused_compression(const MaskFields &f, const std::string &name) {
    const uint32_t compression = f.u32(kCompressionAt);
    const char *kind = compression_name(compression);
    return name + " is a compressed BMP (" + (kind ? kind : "compression " + num(compression)) + "); " +
           kWhatItTakes + ": save it again without compression";
}

// Called only when judge_mask() has found the signature, the bit depth or the compression wrong.
// That is why the last return can blame the compression without testing it: the other two have
// been ruled out by then.
std::string refused_format(const MaskFields &f, unsigned long long file_size, const std::string &name) {
    if (file_size == 0) return name + " is empty; " + kWhatItTakes;
    if (!(f.byte(kMagicAt) == 'B' && f.byte(kMagicAt + 1) == 'M')) {
        if (const char *kind = other_format(f))
            return name + " is " + kind + ", not a BMP; " + kWhatItTakes + ": " + kSaveAsBmp;
        return name + " is not a BMP picture (it does not start with \"BM\"); " + kWhatItTakes;
    }
    // Comes before the bit depth, because fields past the file's end read as 0: a 20-byte file
    // starting with "BM" would otherwise be told it has 0 bits a pixel.
    if (file_size < kBmpHeaders)
        return name + " is cut short: " + num(static_cast<long long>(file_size)) +
               " bytes, less than a BMP's headers (" + num(kBmpHeaders) + " bytes)";
    const uint32_t bits = f.u16(kBitsAt);
    if (bits != 24) {
        std::string what = name + " has " + num(bits) + " bits a pixel";
        if (bits == 1 || bits == 2 || bits == 4 || bits == 8)
            what += " (a picture with a palette)";
        else if (bits == 32)
            what += " (with an alpha channel or a spare byte)";
        else if (bits != 16)
            // 0 goes with pixels held as JPEG or PNG, told by the compression.
            return bits == 0 && f.u32(kCompressionAt) != 0
                       ? refused_compression(f, name)
                       : what + ", which no BMP picture has: the file is damaged, or is not a BMP picture";
        return what + "; " + kWhatItTakes + ": " + kSaveAsBmp;
    }
    return refused_compression(f, name);
}

}  // namespace

MaskVerdict judge_mask(const unsigned char *head, size_t head_size, unsigned long long file_size,
                       const std::string &name) {
    const MaskFields f{head, head_size < file_size ? head_size : static_cast<size_t>(file_size)};
    MaskVerdict v;
    // Set from the start so that each early return below is a refusal; it is cleared only after
    // the last check.
    v.refused = true;
    // The filter's checks, in its order; each refusal is told by the first
    // of them that fails.
    if (f.byte(kMagicAt) != 'B' || f.byte(kMagicAt + 1) != 'M' || f.u16(kBitsAt) != 24 ||
        f.u32(kCompressionAt) != 0) {
        v.reason = refused_format(f, file_size, name);
        return v;
    }
    // The fields are widened to 64 bits so that the sums below cannot overflow, whatever the
    // header claims.
    const unsigned long long offset = f.u32(kPixelOffsetAt);
    const long long width = f.s32(kWidthAt);
    long long height = f.s32(kHeightAt);
    // Has to come before the test for a multiple of 4: -6 % 4 is -2, and the user would be told to
    // crop a picture of negative width.
    if (width < 0) {
        v.reason = name + " has a negative width (" + num(width) +
                   ") in its header, which no BMP picture has: the file is damaged; " + kSaveAsBmp;
        return v;
    }
    if (width % 4 != 0) {
        // A width of 1022 gives 1020 or 1024. A width of 3 gives 0 below, which is no width to
        // suggest, so only 4 is named.
        const long long below = width / 4 * 4, above = below + 4;
        v.reason = name + " is " + num(width) +
                   " pixels wide; the filter takes only widths that are a multiple of 4: crop or extend it to " +
                   (below > 0 ? num(below) + " or " : "") + num(above) + " pixels";
        return v;
    }
    if (width > kMaskMaxWidth) {
        v.reason = name + " is " + num(width) + " pixels wide; the filter takes masks up to " + num(kMaskMaxWidth) +
                   " pixels wide: scale it down or crop it";
        return v;
    }
    // Past this point the offset is below kMaskReadBytes, so the unsigned subtraction in the row
    // count further down cannot wrap round.
    if (offset >= kMaskReadBytes) {
        v.reason = name + "'s header puts its pixels at byte " + num(static_cast<long long>(offset)) +
                   ", past the first 16 MiB of the file, which is all the filter reads; " + kSaveAsBmp;
        return v;
    }
    if (height == 0) {
        v.reason = name + " has no rows (its header gives a height of 0)";
        return v;
    }
    if (height == INT_MIN) {
        v.reason = name + " has a height of " + num(height) + " in its header, which no picture has: the file is damaged";
        return v;
    }
    if (height < 0) height = -height;  // stored top row first
    // Rows in a BMP are padded to a multiple of 4 bytes. The width is a multiple of 4 by now, so
    // three bytes a pixel need no padding: 1024 pixels make 3072 bytes.
    const unsigned long long stride = 3ull * static_cast<unsigned long long>(width);
    const unsigned long long end = offset + static_cast<unsigned long long>(height) * stride;
    // Pixels ending exactly at the limit still fit. With the offset at 54 and a width of 1024,
    // (16777216 - 54) / 3072 allows 5461 rows. The division never meets a stride of 0: a width of
    // 0 makes end equal to the offset, which is below the limit.
    if (end > kMaskReadBytes) {
        v.reason = name + " is " + num(width) + "x" + num(height) + " pixels, and its pixels end " +
                   num(static_cast<long long>(end)) +
                   " bytes into the file, past the first 16 MiB, which is all the filter reads: at this width it "
                   "takes at most " +
                   num(static_cast<long long>((kMaskReadBytes - offset) / stride)) + " rows; scale it down";
        return v;
    }
    v.refused = false;
    // The filter reads what there is; the rest of its buffer is zeros, dark
    // pixels.
    if (stride > 0 && file_size < end) {
        // Counts whole rows only. For a width of 4, 10 rows and an offset of 54, a 100-byte file
        // holds (100 - 54) / 12 = 3 of them. A file that ends before its pixels start counts 0
        // instead of wrapping round.
        const unsigned long long rows = file_size > offset ? (file_size - offset) / stride : 0;
        v.warning = name + " is cut short: " + num(static_cast<long long>(rows)) + " of " + num(height) +
                    " rows are in the file; the rest count as dark";
    }
    return v;
}

// Takes the error number as an argument, not from errno, since calls made after the failed open
// may have changed errno.
std::string open_failure_reason(const std::string &name, int error_number) {
    switch (error_number) {
    case ENOENT: return name + " does not exist: check the name and the folder";
    case EACCES:
    case EPERM: return name + " can't be read: permission denied (check the permissions of the file and its folders)";
    case ENOTDIR: return name + " can't be opened: a part of its path is not a folder";
    case ENAMETOOLONG: return name + " can't be opened: its name is too long for the system";
#ifdef ELOOP
    case ELOOP: return name + " can't be opened: its symbolic links go round in a loop";
#endif
    default: return name + " can't be opened: " + std::strerror(error_number);
    }
}

std::string file_kind(unsigned mode) {
    // The mode also holds the permission bits; S_IFMT leaves only the type to compare.
    switch (mode & S_IFMT) {
    case S_IFDIR: return "a folder";
    case S_IFCHR: return "a device";
#ifdef S_IFBLK
    case S_IFBLK: return "a device";
#endif
#ifdef S_IFIFO
    case S_IFIFO: return "a named pipe (FIFO)";
#endif
#ifdef S_IFSOCK
    case S_IFSOCK: return "a socket";
#endif
    // The loader compares its result with this exact text to leave out the "but ..." part of its
    // message, so the two must change together.
    default: return "not a regular file";
    }
}

long usable_sequence_lines(std::FILE *file) {
    // Holds 511 characters and the NUL. A longer line comes in pieces, and each piece is counted
    // as a line of its own.
    char line[512];
    long n = 0;
    // Goes on until n is one more than the table holds, so that sequence_warning() can tell a
    // table that is exactly full from one that overflows.
    while (n <= kSequenceEntries && std::fgets(line, sizeof line, file) != nullptr) {
        int runs = 0;
        bool in_run = false;
        for (const char *p = line;; ++p) {
            const bool digit = *p >= '0' && *p <= '9';
            // A run is counted when it ends, and the NUL is looked at too, so digits at the very
            // end of the text count. "12,345" has two runs, and so has "12.5", as anything but a
            // digit separates them.
            if (!digit && in_run) ++runs;
            in_run = digit;
            if (*p == '\0' || runs == 2) break;
        }
        if (runs == 2) ++n;
    }
    return n;
}

// A table of exactly kSequenceEntries lines gives no warning, and neither does the -1 the loader
// passes when it could not read the file again.
std::string sequence_warning(const std::string &name, long lines) {
    if (lines == 0)
        return "the radius sequence " + name +
               " has no line with a frame number and a radius; the radius of --radius stays in force";
    if (lines > kSequenceEntries)
        return "the radius sequence " + name + " has more than " + num(kSequenceEntries) +
               " lines with a frame number and a radius; the filter takes the first " + num(kSequenceEntries);
    return "";
}

}  // namespace velkaro
