// The PE reader (pe_image.h).  Every count it walks is capped well above
// what a real DLL holds (96 sections, 65,536 exports or imported functions,
// 4096 imported DLLs or resource entries, names of 4 KiB, a version
// resource of 1 MiB, 4 levels deep, 1024 children a level), so that a
// forged header can make it neither loop for long nor allocate much.
#include "tests/windows/pe_image.h"

#include <fstream>
#include <iterator>

namespace velkaro::pe {

namespace {

// Limits that no sane image reaches; larger counts are taken as corrupt
// rather than walked.
constexpr uint32_t kMaxSections = 96;
constexpr uint32_t kMaxExports = 65536;
constexpr uint32_t kMaxImportDlls = 4096;
constexpr uint32_t kMaxImportFunctions = 65536;
constexpr size_t kMaxName = 4096;
constexpr uint32_t kMaxResourceEntries = 4096;
constexpr uint32_t kMaxVersionSize = 1 << 20;
constexpr int kMaxVersionDepth = 4;  // the root, string file info, table, string
constexpr size_t kMaxVersionChildren = 1024;
constexpr size_t kMaxVersionKey = 256;  // UTF-16 units

// One row of the section table. read_image cuts raw_size down to virtual_size where that is
// smaller and not zero, so it may differ from the value in the header.
struct Section {
    uint32_t virtual_address;
    uint32_t virtual_size;
    uint32_t raw_size;
    uint32_t raw_offset;
};

// Bounds-checked access to the file's bytes. It keeps a reference, so the vector must outlive it.
// Headers are read by file offset after has(); image addresses go through file_offset(), which
// finds nothing until read_image has filled sections_.
class Reader {
public:
    explicit Reader(const std::vector<uint8_t> &bytes) : b_(bytes) {}

    // True when [offset, offset + size) lies inside the file; 64-bit sums,
    // so no field can wrap the check.
    bool has(uint64_t offset, uint64_t size) const {
        // Testing the offset first keeps the subtraction from wrapping. In a file of 100 bytes,
        // offset 96 with size 8 fails because 8 is more than the 4 bytes left.
        return offset <= b_.size() && size <= b_.size() - offset;
    }
    // Neither u16 nor u32 checks its offset; the caller must have established the range with has()
    // or file_offset().
    uint16_t u16(uint64_t o) const { return static_cast<uint16_t>(b_[o] | b_[o + 1] << 8); }
    uint32_t u32(uint64_t o) const {
        return static_cast<uint32_t>(b_[o]) | static_cast<uint32_t>(b_[o + 1]) << 8 |
               static_cast<uint32_t>(b_[o + 2]) << 16 | static_cast<uint32_t>(b_[o + 3]) << 24;
    }

    // Maps an address of the loaded image to its place in the file, with at
    // least `size` bytes of the same section's raw data from there.
    bool file_offset(uint32_t rva, uint64_t size, uint64_t *offset) const {
        // With a section at 0x1000 holding 0x200 raw bytes at file offset 0x400, address 0x1010
        // maps to 0x410. Address 0x1200 is past the raw data and is not found, nor is an address
        // in zero-filled memory that has no bytes in the file.
        for (const Section &s : sections_) {
            const uint64_t start = s.virtual_address;
            if (rva < start) continue;
            const uint64_t into = rva - start;
            // The first comparison guards the subtraction in the second.
            if (into >= s.raw_size || size > s.raw_size - into) continue;
            const uint64_t o = static_cast<uint64_t>(s.raw_offset) + into;
            if (!has(o, size)) return false;
            *offset = o;
            return true;
        }
        return false;
    }

    // A NUL-terminated name at `rva`, inside its section and the file.
    bool name_at(uint32_t rva, std::string *out) const {
        uint64_t o = 0;
        if (!file_offset(rva, 1, &o)) return false;
        out->clear();
        // Each character's address is mapped afresh, so the name cannot run past its section's raw
        // data. The terminator must be among the first 4096 bytes, which makes 4095 characters the
        // longest name accepted.
        for (size_t i = 0; i < kMaxName; ++i) {
            uint64_t at = 0;
            if (rva + i > UINT32_MAX || !file_offset(static_cast<uint32_t>(rva + i), 1, &at)) return false;
            const char c = static_cast<char>(b_[at]);
            if (c == '\0') return true;
            out->push_back(c);
        }
        return false;  // no end within the limit
    }

    std::vector<Section> sections_;

private:
    const std::vector<uint8_t> &b_;
};

// Returns false so that a check can record its reason and leave in a single statement.
bool fail(std::string *error, const std::string &why) {
    *error = why;
    return false;
}

// An absent directory (address and size both zero) is a success that leaves the image's export
// fields empty; the other directory readers treat it the same way.
bool read_exports(const Reader &r, uint32_t rva, uint32_t size, Image *image, std::string *error) {
    if (rva == 0 && size == 0) return true;
    uint64_t o = 0;
    if (size < 40 || !r.file_offset(rva, 40, &o)) return fail(error, "export directory outside the file");
    const uint32_t name_rva = r.u32(o + 12);
    const uint32_t n_functions = r.u32(o + 20);
    const uint32_t n_names = r.u32(o + 24);
    const uint32_t functions_rva = r.u32(o + 28);
    const uint32_t names_rva = r.u32(o + 32);
    const uint32_t ordinals_rva = r.u32(o + 36);
    if (n_functions > kMaxExports || n_names > n_functions) return fail(error, "export counts out of range");
    if (!r.name_at(name_rva, &image->export_module)) return fail(error, "export module name outside the file");
    // Each table is mapped whole, count times entry size, so the loop below can index it without
    // further range checks.
    uint64_t functions = 0, names = 0, ordinals = 0;
    if (n_functions > 0 && !r.file_offset(functions_rva, uint64_t{n_functions} * 4, &functions))
        return fail(error, "export address table outside the file");
    if (n_names > 0 && (!r.file_offset(names_rva, uint64_t{n_names} * 4, &names) ||
                        !r.file_offset(ordinals_rva, uint64_t{n_names} * 2, &ordinals)))
        return fail(error, "export name tables outside the file");
    // Counts address table entries rather than names, so it can be larger than export_names when
    // something is exported by ordinal alone.
    image->export_count = n_functions;
    for (uint32_t i = 0; i < n_names; ++i) {
        // These are zero-based indexes into the address table: with three functions, 0 to 2 are
        // valid. The value is only range-checked; the address it selects is not read.
        if (r.u16(ordinals + uint64_t{i} * 2) >= n_functions) return fail(error, "export ordinal out of range");
        std::string name;
        if (!r.name_at(r.u32(names + uint64_t{i} * 4), &name)) return fail(error, "export name outside the file");
        image->export_names.push_back(name);
    }
    return true;
}

// The names behind one thunk array (4 bytes an entry in PE32, 8 in PE32+),
// ended by a zero entry.
bool read_thunks(const Reader &r, uint32_t rva, bool wide, Import *imp, std::string *error) {
    // Being 64 bits wide, the step makes the address sum below 64-bit too, so it is compared with
    // UINT32_MAX before it can wrap.
    const uint64_t step = wide ? 8 : 4;
    for (uint32_t i = 0;; ++i) {
        if (i >= kMaxImportFunctions) return fail(error, "import list without an end");
        uint64_t o = 0;
        if (rva + i * step > UINT32_MAX || !r.file_offset(static_cast<uint32_t>(rva + i * step), step, &o))
            return fail(error, "import thunks outside the file");
        const uint64_t entry = wide ? (uint64_t{r.u32(o + 4)} << 32 | r.u32(o)) : r.u32(o);
        if (entry == 0) return true;
        // The top bit of an entry marks an import by ordinal, with the number in the low 16 bits:
        // 0x80000010 in PE32 is recorded as "#16".
        const uint64_t by_ordinal = wide ? uint64_t{1} << 63 : uint64_t{1} << 31;
        if (entry & by_ordinal) {
            imp->functions.push_back("#" + std::to_string(entry & 0xffff));
            continue;
        }
        // The name follows a two-byte hint, hence the + 2 below. This check keeps that sum from
        // wrapping and also refuses PE32+ entries that do not fit a 32-bit address.
        if (entry > UINT32_MAX - 2) return fail(error, "import name address out of range");
        std::string name;
        if (!r.name_at(static_cast<uint32_t>(entry) + 2, &name)) return fail(error, "import name outside the file");
        imp->functions.push_back(name);
    }
}

// Walks 20-byte descriptors up to one whose fields read here are all zero. The directory's size
// serves only to tell whether it is present; the end comes from that terminator or from the cap.
bool read_imports(const Reader &r, uint32_t rva, uint32_t size, bool wide, Image *image, std::string *error) {
    if (rva == 0 && size == 0) return true;
    for (uint32_t i = 0;; ++i) {
        if (i >= kMaxImportDlls) return fail(error, "import directory without an end");
        uint64_t o = 0;
        if (rva + uint64_t{i} * 20 > UINT32_MAX || !r.file_offset(static_cast<uint32_t>(rva + uint64_t{i} * 20), 20, &o))
            return fail(error, "import directory outside the file");
        const uint32_t lookup = r.u32(o), name_rva = r.u32(o + 12), iat = r.u32(o + 16);
        if (lookup == 0 && name_rva == 0 && iat == 0) return true;
        Import imp;
        if (!r.name_at(name_rva, &imp.dll)) return fail(error, "imported DLL name outside the file");
        // Some images have no lookup table; the address table then holds the same entries on disk,
        // before a loader overwrites them.
        if (!read_thunks(r, lookup != 0 ? lookup : iat, wide, &imp, error)) return false;
        image->imports.push_back(imp);
    }
}

// Same walk as read_imports over 32-byte descriptors. The results join the same list, with
// `delayed` set to tell them apart.
bool read_delay_imports(const Reader &r, uint32_t rva, uint32_t size, bool wide, Image *image, std::string *error) {
    if (rva == 0 && size == 0) return true;
    for (uint32_t i = 0;; ++i) {
        if (i >= kMaxImportDlls) return fail(error, "delay-load directory without an end");
        uint64_t o = 0;
        if (rva + uint64_t{i} * 32 > UINT32_MAX || !r.file_offset(static_cast<uint32_t>(rva + uint64_t{i} * 32), 32, &o))
            return fail(error, "delay-load directory outside the file");
        const uint32_t name_rva = r.u32(o + 4), names = r.u32(o + 16);
        if (r.u32(o) == 0 && name_rva == 0 && names == 0) return true;
        Import imp;
        imp.delayed = true;
        if (!r.name_at(name_rva, &imp.dll)) return fail(error, "delay-loaded DLL name outside the file");
        // Without a name table the DLL is still listed, with no functions.
        if (names != 0 && !read_thunks(r, names, wide, &imp, error)) return false;
        image->imports.push_back(imp);
    }
}

// --- the version resource -----------------------------------------------------

constexpr uint32_t kResourceVersion = 16;  // the resource type of version information
// Set in an entry's offset when it leads to another directory rather than to a data entry. The
// remaining bits are an offset from the start of the resource data, not an image address.
constexpr uint32_t kSubdirectory = 0x80000000u;

// One level of the resource tree: its entries' names (or ids) and offsets,
// both as written.
bool resource_entries(const Reader &r, uint32_t base, uint32_t size, uint32_t at,
                      std::vector<std::pair<uint32_t, uint32_t>> *entries, std::string *error) {
    uint64_t o = 0;
    if (at > size || size - at < 16 || uint64_t{base} + at > UINT32_MAX || !r.file_offset(base + at, 16, &o))
        return fail(error, "resource directory outside its data");
    // The header ends with two 16-bit counts, named entries and then numbered ones. The sum is
    // taken in 32 bits because together they can exceed 65535.
    const uint32_t n = uint32_t{r.u16(o + 12)} + r.u16(o + 14);
    if (n > kMaxResourceEntries) return fail(error, "resource entry count out of range");
    // The header is mapped again together with its entries, so that both lie in one section and
    // the reads below can run on from the same offset.
    if (uint64_t{n} * 8 > size - at - 16 || !r.file_offset(base + at, 16 + uint64_t{n} * 8, &o))
        return fail(error, "resource entries outside their data");
    entries->clear();
    for (uint32_t i = 0; i < n; ++i) entries->emplace_back(r.u32(o + 16 + i * 8), r.u32(o + 20 + i * 8));
    return true;
}

// A block of the version data: its length, value length, type (1 for text),
// UTF-16 key, value and child blocks, each part starting on 4 bytes.
struct VersionBlock {
    std::u16string key;
    bool text = false;
    size_t value_at = 0, value_size = 0;  // bytes, within the data
    std::vector<VersionBlock> children;
};

// Rounds up to a multiple of 4: 5 becomes 8, and 8 stays 8. Positions count from the start of the
// version data, not of the file.
size_t align4(size_t n) { return (n + 3) & ~size_t{3}; }

uint16_t le16(const std::vector<uint8_t> &d, size_t at) { return static_cast<uint16_t>(d[at] | d[at + 1] << 8); }

// Reads the block at `begin`, which must end by `end`, and its children by recursion. The root
// enters at depth 0, and the depth check bounds the recursion. `length` receives the block's own
// length without the padding after it, which the caller adds.
bool read_version_block(const std::vector<uint8_t> &d, size_t begin, size_t end, int depth, VersionBlock *out,
                        size_t *length, std::string *error) {
    if (depth > kMaxVersionDepth) return fail(error, "version blocks nested too deep");
    if (begin > end || end - begin < 6) return fail(error, "version block outside its parent");
    const size_t len = le16(d, begin), value_len = le16(d, begin + 2);
    // The lower bound also guarantees progress: a child of length zero would leave the loop over
    // children standing still.
    if (len < 6 || len > end - begin) return fail(error, "version block length outside its parent");
    const size_t block_end = begin + len;
    out->text = le16(d, begin + 4) == 1;
    size_t at = begin + 6;
    for (;;) {
        if (block_end - at < 2) return fail(error, "version block key without an end");
        const char16_t c = le16(d, at);
        at += 2;
        if (c == 0) break;
        if (out->key.size() >= kMaxVersionKey) return fail(error, "version block key too long");
        out->key.push_back(c);
    }
    at = align4(at);
    const size_t value_size = out->text ? value_len * 2 : value_len;  // text: 16-bit units
    // Aligning can carry `at` beyond the block, so that is tested before the subtraction, which
    // would otherwise wrap.
    if (at > block_end || value_size > block_end - at) return fail(error, "version block value outside the block");
    out->value_at = at;
    out->value_size = value_size;
    at = align4(at + value_size);
    // Whatever follows the value is read as children, each confined to this block.
    while (at < block_end) {
        if (out->children.size() >= kMaxVersionChildren) return fail(error, "too many version blocks");
        VersionBlock child;
        size_t child_len = 0;
        if (!read_version_block(d, at, block_end, depth + 1, &child, &child_len, error)) return false;
        out->children.push_back(std::move(child));
        // Siblings start on 4 bytes: a child at 40 with length 30 ends at 70, and the next one is
        // read from 72.
        at = align4(at + child_len);
    }
    *length = len;
    return true;
}

std::string utf8(const std::u16string &s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        uint32_t c = s[i];
        // A high half followed by a low half makes one character, and the ++i below consumes the
        // second unit. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (c >= 0xd800 && c < 0xdc00 && i + 1 < s.size() && s[i + 1] >= 0xdc00 && s[i + 1] < 0xe000) {
            c = 0x10000 + ((c - 0xd800) << 10) + (s[++i] - 0xdc00u);
        } else if (c >= 0xd800 && c < 0xe000) {
            c = 0xfffd;  // half a pair
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            // Six payload bits go in each following byte and the rest in the first: 0xE9 becomes
            // C3 A9.
            out += static_cast<char>(0xc0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3f));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xe0 | c >> 12);
            out += static_cast<char>(0x80 | (c >> 6 & 0x3f));
            out += static_cast<char>(0x80 | (c & 0x3f));
        } else {
            out += static_cast<char>(0xf0 | c >> 18);
            out += static_cast<char>(0x80 | (c >> 12 & 0x3f));
            out += static_cast<char>(0x80 | (c >> 6 & 0x3f));
            out += static_cast<char>(0x80 | (c & 0x3f));
        }
    }
    return out;
}

// A text value, up to its first NUL.
std::string text_value(const std::vector<uint8_t> &d, const VersionBlock &b) {
    std::u16string s;
    // Stops before an odd last byte, so le16 stays inside the value, which read_version_block has
    // checked against the data.
    for (size_t at = b.value_at; at + 2 <= b.value_at + b.value_size; at += 2) {
        const char16_t c = le16(d, at);
        if (c == 0) break;
        s.push_back(c);
    }
    return utf8(s);
}

// The whole tree is parsed and the fixed part checked before anything is stored, so a failure
// leaves `info` untouched.
bool read_version_data(const std::vector<uint8_t> &d, VersionInfo *info, std::string *error) {
    VersionBlock root;
    size_t len = 0;
    if (!read_version_block(d, 0, d.size(), 0, &root, &len, error)) return false;
    if (root.key != u"VS_VERSION_INFO") return fail(error, "version resource without its key");
    // Covers every fixed field read below, the last of which ends 24 bytes in.
    if (root.value_size < 52) return fail(error, "version resource without its fixed part");
    auto u32 = [&](size_t at) { return static_cast<uint32_t>(le16(d, at)) | static_cast<uint32_t>(le16(d, at + 2)) << 16; };
    const size_t f = root.value_at;
    if (u32(f) != 0xfeef04bdu) return fail(error, "version resource's fixed part without its signature");
    info->file_version_ms = u32(f + 8);
    info->file_version_ls = u32(f + 12);
    info->product_version_ms = u32(f + 16);
    info->product_version_ls = u32(f + 20);
    bool have_strings = false;
    for (const VersionBlock &part : root.children) {
        // Only the first StringFileInfo that has a table is used. Its first table fills `strings`,
        // while `tables` keeps every table under its own key; within one map, a repeated name
        // keeps the last value.
        if (part.key == u"StringFileInfo" && !have_strings && !part.children.empty()) {
            have_strings = true;
            for (const VersionBlock &entry : part.children.front().children)
                info->strings[utf8(entry.key)] = text_value(d, entry);
            for (const VersionBlock &table : part.children) {
                std::map<std::string, std::string> &strings = info->tables[utf8(table.key)];
                for (const VersionBlock &entry : table.children) strings[utf8(entry.key)] = text_value(d, entry);
            }
        } else if (part.key == u"VarFileInfo") {
            for (const VersionBlock &var : part.children) {
                if (var.key != u"Translation") continue;
                // Each translation is a pair of 16-bit words, language first, so the language
                // lands in the low half and the code page in the high half. A remainder shorter
                // than 4 bytes is skipped.
                for (size_t at = var.value_at; at + 4 <= var.value_at + var.value_size; at += 4)
                    info->translations.push_back(u32(at));
            }
        }
    }
    info->present = true;
    return true;
}

// Searches the root directory for the version type, follows the first name and the first language
// to a data entry, and parses the bytes that entry describes. An image without resources, or
// without a version among them, succeeds with `present` left as it was.
bool read_version(const Reader &r, const std::vector<uint8_t> &bytes, uint32_t rva, uint32_t size, Image *image,
                  std::string *error) {
    if (rva == 0 && size == 0) return true;
    std::vector<std::pair<uint32_t, uint32_t>> entries;
    if (!resource_entries(r, rva, size, 0, &entries, error)) return false;
    uint32_t at = 0;
    bool found = false;
    for (const auto &e : entries) {
        // Named entries have the top bit set in this field, so the comparison can match only a
        // numeric type.
        if (e.first == kResourceVersion) {
            at = e.second;
            found = true;
            break;
        }
    }
    if (!found) return true;  // resources, but no version among them
    // Type, then name, then language: the first of each.
    for (int level = 0; level < 2; ++level) {
        if ((at & kSubdirectory) == 0) return fail(error, "resource data where a directory belongs");
        if (!resource_entries(r, rva, size, at & ~kSubdirectory, &entries, error)) return false;
        if (entries.empty()) return fail(error, "version resource without an entry");
        at = entries.front().second;
    }
    if (at & kSubdirectory) return fail(error, "resource directory where the data belongs");
    uint64_t o = 0;
    if (at > size || size - at < 16 || uint64_t{rva} + at > UINT32_MAX || !r.file_offset(rva + at, 16, &o))
        return fail(error, "resource data entry outside its data");
    // Unlike the offsets in the tree, which count from the start of the resources, this is an
    // image address and has to be mapped through the sections.
    const uint32_t data_rva = r.u32(o), data_size = r.u32(o + 4);
    if (data_size > kMaxVersionSize || !r.file_offset(data_rva, data_size, &o))
        return fail(error, "version data outside the file");
    // Copied out so that positions start at zero, as the 4-byte alignment in read_version_block
    // requires.
    const std::vector<uint8_t> data(bytes.begin() + static_cast<std::ptrdiff_t>(o),
                                    bytes.begin() + static_cast<std::ptrdiff_t>(o + data_size));
    return read_version_data(data, &image->version, error);
}

}  // namespace

// Headers come first, then the section table, then the directories, because the directory readers
// depend on file_offset() and so on sections_. The image is cleared at the start, but a failure
// part way leaves what was read so far; use it only when the result is true.
bool read_image(const std::vector<uint8_t> &bytes, Image *image, std::string *error) {
    *image = Image{};
    Reader r(bytes);
    // The 64 bytes also cover the four read at 0x3c, which hold the position of the PE signature.
    if (!r.has(0, 64) || bytes[0] != 'M' || bytes[1] != 'Z') return fail(error, "no MZ header");
    const uint64_t pe = r.u32(0x3c);
    // 24 bytes are the 4-byte signature and the 20-byte file header, so the fixed header fields
    // below need no checks of their own.
    if (!r.has(pe, 24) || r.u32(pe) != 0x00004550u) return fail(error, "no PE signature");
    const uint64_t coff = pe + 4;
    image->machine = r.u16(coff);
    const uint32_t n_sections = r.u16(coff + 2);
    const uint32_t optional_size = r.u16(coff + 16);
    image->characteristics = r.u16(coff + 18);
    const uint64_t opt = coff + 20;
    if (n_sections == 0 || n_sections > kMaxSections) return fail(error, "section count out of range");
    if (optional_size < 2 || !r.has(opt, optional_size)) return fail(error, "optional header outside the file");

    const uint16_t magic = r.u16(opt);
    if (magic != 0x10b && magic != 0x20b) return fail(error, "unknown optional header");
    image->pe32_plus = magic == 0x20b;
    // The directory count sits 16 bytes further on in PE32+, where several of the fields before it
    // are wider.
    const uint64_t count_at = image->pe32_plus ? 108 : 92;
    if (optional_size < count_at + 4) return fail(error, "optional header too short");
    const uint32_t n_dirs = r.u32(opt + count_at);
    // Once this holds, `dir` can read any index below the count unchecked. An index the header
    // does not have comes back as zero address and size, which the readers take as absent.
    if (n_dirs > 16 || optional_size < count_at + 4 + uint64_t{n_dirs} * 8)
        return fail(error, "data directory count out of range");
    const uint64_t dirs = opt + count_at + 4;
    auto dir = [&](uint32_t index, uint32_t *rva, uint32_t *size) {
        *rva = index < n_dirs ? r.u32(dirs + uint64_t{index} * 8) : 0;
        *size = index < n_dirs ? r.u32(dirs + uint64_t{index} * 8 + 4) : 0;
    };

    // Located by the declared size of the optional header, which may be larger than what the
    // directories take up.
    const uint64_t table = opt + optional_size;
    if (!r.has(table, uint64_t{n_sections} * 40)) return fail(error, "section table outside the file");
    for (uint32_t i = 0; i < n_sections; ++i) {
        const uint64_t s = table + uint64_t{i} * 40;
        // The header stores the virtual size before the address, the reverse of the order in
        // Section, hence 12 before 8.
        Section sec{r.u32(s + 12), r.u32(s + 8), r.u32(s + 16), r.u32(s + 20)};
        // Past its virtual size a section's raw padding is not part of it.
        if (sec.virtual_size != 0 && sec.virtual_size < sec.raw_size) sec.raw_size = sec.virtual_size;
        // A section without raw data may carry any offset: it holds no bytes, so file_offset()
        // cannot map into it.
        if (sec.raw_size != 0 && !r.has(sec.raw_offset, sec.raw_size)) return fail(error, "section data outside the file");
        r.sections_.push_back(sec);
    }

    uint32_t rva = 0, size = 0;
    // Directory 5 is the relocation table. Those that follow are 0 for exports, 1 for imports, 13
    // for delay-loaded imports and 2 for resources.
    dir(5, &rva, &size);
    image->relocatable = size != 0 && (image->characteristics & 0x0001) == 0;  // not "relocations stripped"
    dir(0, &rva, &size);
    if (!read_exports(r, rva, size, image, error)) return false;
    dir(1, &rva, &size);
    if (!read_imports(r, rva, size, image->pe32_plus, image, error)) return false;
    dir(13, &rva, &size);
    if (!read_delay_imports(r, rva, size, image->pe32_plus, image, error)) return false;
    dir(2, &rva, &size);
    if (!read_version(r, bytes, rva, size, image, error)) return false;
    return true;
}

bool read_image_file(const std::string &path, Image *image, std::string *error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(error, "cannot open " + path);
    // The extra parentheses keep this from being parsed as a function declaration. The bytes are
    // needed only during the call below, since the image holds copies of what it reports.
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return fail(error, "cannot read " + path);
    return read_image(bytes, image, error);
}

}  // namespace velkaro::pe
