// A reader of the few tables of a Windows PE image (a .dll, .auf or .exe)
// that show its binary interface: what it exports and what it imports, and
// the version it says it is.
//
// The file is untrusted input: every header field is checked against the
// bytes actually there before it is used, and a bad field makes the whole
// read fail with a reason rather than read past the buffer.
#ifndef VELKARO_TESTS_PE_IMAGE_H
#define VELKARO_TESTS_PE_IMAGE_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace velkaro::pe {

struct Import {
    std::string dll;                    // as written in the image
    std::vector<std::string> functions; // by name; "#N" for one by ordinal N
    bool delayed = false;               // from the delay-load table
};

// The version resource (the one Explorer's file properties show).
struct VersionInfo {
    bool present = false;
    // The fixed part's numbers: major << 16 | minor, and build << 16 | revision.
    uint32_t file_version_ms = 0, file_version_ls = 0;
    uint32_t product_version_ms = 0, product_version_ls = 0;
    // The first string table's entries (FileVersion, ProductName, ...), in UTF-8.
    std::map<std::string, std::string> strings;
    // Every string table by its key (language and code page in hex, as
    // "041104B0"), each with its entries in UTF-8.
    std::map<std::string, std::map<std::string, std::string>> tables;
    // Its translations: language in the low 16 bits, code page in the high.
    std::vector<uint32_t> translations;
};

struct Image {
    uint16_t machine = 0;         // 0x14c for 32-bit x86
    bool pe32_plus = false;       // 64-bit optional header
    uint16_t characteristics = 0; // 0x2000: a DLL
    bool relocatable = false;     // has base relocations: loads at any address
    std::string export_module;    // the name in the export directory
    uint32_t export_count = 0;    // entries of the export address table
    std::vector<std::string> export_names;
    std::vector<Import> imports;
    VersionInfo version;
};

// Reads the image in `bytes`; false with *error set when any field points
// outside the file or is out of its range.
bool read_image(const std::vector<uint8_t> &bytes, Image *image, std::string *error);

// Reads the file at `path` (false when it cannot be read) and then its image.
bool read_image_file(const std::string &path, Image *image, std::string *error);

}  // namespace velkaro::pe

#endif
