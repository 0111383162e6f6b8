// The Windows files' binary interface, read from the files themselves: the
// plug-in exports exactly GetFilterTable, undecorated, and it and the
// command need no DLL beside them that Windows does not have.
//
// VELKARO_WIN32_BUILD names the Windows build's folder (scripts/ci/windows.sh
// sets it); without it only the reader's own cases run.  VELKARO_AUF names
// another plug-in file to read instead of the build's (the release zip's).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/windows/pe_image.h"

namespace {

using velkaro::pe::Image;
using velkaro::pe::read_image;

// --- a small, valid 32-bit DLL image built by hand ---------------------------
//
//   0x000 DOS header (e_lfanew = 0x40)    0x040 "PE\0\0", COFF header
//   0x058 PE32 optional header (16 dirs)  0x138 one section header
//   0x200 the section, at RVA 0x1000, 0x200 bytes:
//     +0x000 export directory    +0x040 address table   +0x044 name table
//     +0x048 ordinal table       +0x080 "Test.dll"       +0x090 "GetFilterTable"
//     +0x0c0 import descriptors (USER32.dll, then a zero one)
//     +0x100 lookup thunks       +0x110 address thunks   +0x120 "USER32.dll"
//     +0x130 hint, "MessageBoxA"
constexpr uint32_t kSection = 0x200;  // file offset of the section
constexpr uint32_t kBase = 0x1000;    // its RVA
constexpr uint32_t kOpt = 0x58;       // optional header
constexpr uint32_t kSectionHeader = kOpt + 224;

void put16(std::vector<uint8_t> &b, size_t o, uint32_t v) {
    b.at(o) = static_cast<uint8_t>(v);
    b.at(o + 1) = static_cast<uint8_t>(v >> 8);
}
void put32(std::vector<uint8_t> &b, size_t o, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.at(o + i) = static_cast<uint8_t>(v >> (8 * i));
}
void put_text(std::vector<uint8_t> &b, size_t o, const char *s) {
    std::memcpy(&b.at(o), s, std::strlen(s) + 1);
}

std::vector<uint8_t> sample_image() {
    std::vector<uint8_t> b(0x400, 0);
    b[0] = 'M';
    b[1] = 'Z';
    put32(b, 0x3c, 0x40);
    put_text(b, 0x40, "PE");
    put16(b, 0x44, 0x14c);  // i386
    put16(b, 0x46, 1);      // sections
    put16(b, 0x54, 224);    // optional header size
    put16(b, 0x56, 0x2102); // DLL, 32-bit, executable
    put16(b, kOpt, 0x10b);  // PE32
    put32(b, kOpt + 92, 16);
    put32(b, kOpt + 96, kBase);            // export directory
    put32(b, kOpt + 100, 0x60);
    put32(b, kOpt + 104, kBase + 0xc0);    // import directory
    put32(b, kOpt + 108, 40);
    put32(b, kSectionHeader + 8, 0x200);   // virtual size
    put32(b, kSectionHeader + 12, kBase);  // RVA
    put32(b, kSectionHeader + 16, 0x200);  // raw size
    put32(b, kSectionHeader + 20, kSection);

    const uint32_t s = kSection;
    put32(b, s + 12, kBase + 0x80);  // module name
    put32(b, s + 16, 1);             // ordinal base
    put32(b, s + 20, 1);             // functions
    put32(b, s + 24, 1);             // names
    put32(b, s + 28, kBase + 0x40);
    put32(b, s + 32, kBase + 0x44);
    put32(b, s + 36, kBase + 0x48);
    put32(b, s + 0x40, kBase + 0x180);
    put32(b, s + 0x44, kBase + 0x90);
    put16(b, s + 0x48, 0);
    put_text(b, s + 0x80, "Test.dll");
    put_text(b, s + 0x90, "GetFilterTable");

    put32(b, s + 0xc0, kBase + 0x100);       // lookup thunks
    put32(b, s + 0xc0 + 12, kBase + 0x120);  // DLL name
    put32(b, s + 0xc0 + 16, kBase + 0x110);  // address thunks
    for (uint32_t t : {0x100u, 0x110u}) {
        put32(b, s + t, kBase + 0x130);
        put32(b, s + t + 4, 0x80000005u);  // by ordinal 5
    }
    put_text(b, s + 0x120, "USER32.dll");
    put_text(b, s + 0x132, "MessageBoxA");
    return b;
}

TEST(PeReader, ReadsTheExportsAndImportsOfAWellFormedImage) {
    Image img;
    std::string error;
    ASSERT_TRUE(read_image(sample_image(), &img, &error)) << error;
    EXPECT_EQ(img.machine, 0x14c);
    EXPECT_FALSE(img.pe32_plus);
    EXPECT_FALSE(img.relocatable);
    EXPECT_EQ(img.export_module, "Test.dll");
    EXPECT_EQ(img.export_count, 1u);
    EXPECT_EQ(img.export_names, std::vector<std::string>{"GetFilterTable"});
    ASSERT_EQ(img.imports.size(), 1u);
    EXPECT_EQ(img.imports[0].dll, "USER32.dll");
    EXPECT_EQ(img.imports[0].functions, (std::vector<std::string>{"MessageBoxA", "#5"}));
    EXPECT_FALSE(img.imports[0].delayed);
}

// Every field that says where something is, pointed where it must not be.
struct Corruption {
    const char *what;
    std::function<void(std::vector<uint8_t> &)> apply;
};

class PeReaderRejects : public ::testing::TestWithParam<Corruption> {};

TEST_P(PeReaderRejects, AndSaysWhy) {
    std::vector<uint8_t> b = sample_image();
    GetParam().apply(b);
    b.shrink_to_fit();  // nothing beyond the file to read by mistake
    Image img;
    std::string error;
    EXPECT_FALSE(read_image(b, &img, &error));
    EXPECT_FALSE(error.empty());
}

const uint32_t S = kSection;
INSTANTIATE_TEST_SUITE_P(
    Fields, PeReaderRejects,
    ::testing::Values(
        Corruption{"no MZ", [](auto &b) { b[0] = 'X'; }},
        Corruption{"PE header past the end", [](auto &b) { put32(b, 0x3c, 0x3fc); }},
        Corruption{"PE header offset near 4 GiB", [](auto &b) { put32(b, 0x3c, 0xfffffff0u); }},
        Corruption{"no PE signature", [](auto &b) { b[0x40] = 'X'; }},
        Corruption{"no sections", [](auto &b) { put16(b, 0x46, 0); }},
        Corruption{"too many sections", [](auto &b) { put16(b, 0x46, 0xffff); }},
        Corruption{"optional header past the end", [](auto &b) { put16(b, 0x54, 0xffff); }},
        Corruption{"optional header too short for its directories", [](auto &b) { put16(b, 0x54, 100); }},
        Corruption{"unknown optional header", [](auto &b) { put16(b, kOpt, 0x107); }},
        Corruption{"more than 16 directories", [](auto &b) { put32(b, kOpt + 92, 17); }},
        Corruption{"section data past the end", [](auto &b) { put32(b, kSectionHeader + 20, 0xfffff000u); }},
        Corruption{"section larger than the file",
                   [](auto &b) {
                       put32(b, kSectionHeader + 8, 0x10000);
                       put32(b, kSectionHeader + 16, 0x10000);
                   }},
        Corruption{"export directory outside every section", [](auto &b) { put32(b, kOpt + 96, 0x9000); }},
        Corruption{"export directory crossing the section's end", [](auto &b) { put32(b, kOpt + 96, kBase + 0x1f0); }},
        Corruption{"export directory too small", [](auto &b) { put32(b, kOpt + 100, 8); }},
        Corruption{"export names outnumbering functions", [](auto &b) { put32(b, S + 24, 2); }},
        Corruption{"export count huge", [](auto &b) { put32(b, S + 20, 0x7fffffffu); put32(b, S + 24, 0x7fffffffu); }},
        Corruption{"export address table crossing the section's end", [](auto &b) { put32(b, S + 28, kBase + 0x1fe); }},
        Corruption{"export name table crossing the section's end", [](auto &b) { put32(b, S + 32, kBase + 0x1fe); }},
        Corruption{"export ordinal out of range", [](auto &b) { put16(b, S + 0x48, 7); }},
        Corruption{"export name address outside every section", [](auto &b) { put32(b, S + 0x44, 0x7000); }},
        Corruption{"export name without an end",
                   [](auto &b) {
                       std::fill(b.begin() + S + 0x1f0, b.begin() + S + 0x200, 'A');
                       put32(b, S + 0x44, kBase + 0x1f0);
                   }},
        Corruption{"module name outside every section", [](auto &b) { put32(b, S + 12, 0x123456); }},
        Corruption{"import directory crossing the section's end", [](auto &b) { put32(b, kOpt + 104, kBase + 0x1f0); }},
        Corruption{"import descriptors without a zero one",
                   [](auto &b) {
                       for (uint32_t o = 0xd4; o + 20 <= 0x200; o += 20) {
                           put32(b, S + o + 12, kBase + 0x120);
                           put32(b, S + o, kBase + 0x100);
                       }
                   }},
        Corruption{"imported DLL name outside every section", [](auto &b) { put32(b, S + 0xc0 + 12, 0x50000); }},
        Corruption{"import name outside every section", [](auto &b) { put32(b, S + 0x100, 0x5000); }},
        Corruption{"import name address at the top of the range", [](auto &b) { put32(b, S + 0x100, 0x7ffffffeu); }},
        Corruption{"import thunks without a zero one",
                   [](auto &b) {
                       put32(b, S + 0x1fc, kBase + 0x130);
                       put32(b, S + 0xc0, kBase + 0x1fc);
                   }}),
    [](const ::testing::TestParamInfo<Corruption> &param) {
        std::string name;
        for (const char *c = param.param.what; *c; ++c)
            name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return name;
    });

// A file cut short anywhere is refused, never read past its end (the
// sanitizer build would see that).
TEST(PeReader, RejectsTheImageCutShortAtEveryLength) {
    const std::vector<uint8_t> whole = sample_image();
    for (size_t n = 0; n < whole.size(); ++n) {
        const std::vector<uint8_t> part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
        Image img;
        std::string error;
        ASSERT_FALSE(read_image(part, &img, &error)) << "accepted at " << n << " bytes";
    }
}

// --- the version resource ----------------------------------------------------
//
// The sample image with a second section, .rsrc at RVA 0x2000 (file offset
// 0x400, 0x400 bytes), holding the resource tree
//   +0x00 root (one id entry: 16, version)    +0x18 names (one id entry: 1)
//   +0x30 languages (one id entry: 0x411)      +0x48 the data entry
//   +0x60 the version data, kVersionSize bytes
constexpr uint32_t kRsrc = 0x400;
constexpr uint32_t kRsrcBase = 0x2000;
constexpr uint32_t kRsrcSize = 0x400;
constexpr uint32_t kVersionData = 0x60;

void put_u16string(std::vector<uint8_t> &out, const std::u16string &s) {
    for (char16_t c : s) {
        out.push_back(static_cast<uint8_t>(c));
        out.push_back(static_cast<uint8_t>(c >> 8));
    }
    out.push_back(0);
    out.push_back(0);
}

void pad4(std::vector<uint8_t> &out) {
    while (out.size() % 4) out.push_back(0);
}

// One block of the version data: length, value length, type, key, value,
// children, each part on 4 bytes.
std::vector<uint8_t> block(const std::u16string &key, bool text, const std::vector<uint8_t> &value,
                           const std::vector<std::vector<uint8_t>> &children = {}) {
    std::vector<uint8_t> b(6, 0);
    put_u16string(b, key);
    pad4(b);
    b.insert(b.end(), value.begin(), value.end());
    for (const auto &c : children) {
        pad4(b);
        b.insert(b.end(), c.begin(), c.end());
    }
    put16(b, 0, static_cast<uint32_t>(b.size()));
    put16(b, 2, static_cast<uint32_t>(text ? value.size() / 2 : value.size()));
    put16(b, 4, text ? 1 : 0);
    return b;
}

std::vector<uint8_t> text(const std::u16string &s) {
    std::vector<uint8_t> v;
    put_u16string(v, s);
    return v;
}

std::vector<uint8_t> string_entry(const std::u16string &key, const std::u16string &value) {
    return block(key, true, text(value));
}

std::vector<uint8_t> fixed_info(uint32_t file_ms, uint32_t file_ls, uint32_t product_ms, uint32_t product_ls) {
    std::vector<uint8_t> v(52, 0);
    put32(v, 0, 0xfeef04bdu);
    put32(v, 4, 0x10000);
    put32(v, 8, file_ms);
    put32(v, 12, file_ls);
    put32(v, 16, product_ms);
    put32(v, 20, product_ls);
    return v;
}

std::vector<uint8_t> version_data() {
    return block(u"VS_VERSION_INFO", false, fixed_info(0x00010002, 0x00030004, 0x00050006, 0x00070008),
                 {block(u"StringFileInfo", true, {},
                        {block(u"041104B0", true, {},
                               {string_entry(u"FileVersion", u"1.2.3"),
                                string_entry(u"ProductName", u"ベルカロ Velkaro")})}),
                  block(u"VarFileInfo", true, {}, {block(u"Translation", false, {0x11, 0x04, 0xb0, 0x04})})});
}

std::vector<uint8_t> versioned_image(const std::vector<uint8_t> &data = version_data()) {
    std::vector<uint8_t> b = sample_image();
    b.resize(kRsrc + kRsrcSize, 0);
    put16(b, 0x46, 2);                           // sections
    put32(b, kOpt + 112, kRsrcBase);             // resource directory
    put32(b, kOpt + 116, kRsrcSize);
    const uint32_t h = kSectionHeader + 40;
    put32(b, h + 8, kRsrcSize);
    put32(b, h + 12, kRsrcBase);
    put32(b, h + 16, kRsrcSize);
    put32(b, h + 20, kRsrc);
    const uint32_t r = kRsrc;
    put16(b, r + 14, 1);                         // root: one id entry
    put32(b, r + 16, 16);
    put32(b, r + 20, 0x80000000u | 0x18);
    put16(b, r + 0x18 + 14, 1);                  // names
    put32(b, r + 0x18 + 16, 1);
    put32(b, r + 0x18 + 20, 0x80000000u | 0x30);
    put16(b, r + 0x30 + 14, 1);                  // languages
    put32(b, r + 0x30 + 16, 0x411);
    put32(b, r + 0x30 + 20, 0x48);
    put32(b, r + 0x48, kRsrcBase + kVersionData);  // the data entry
    put32(b, r + 0x48 + 4, static_cast<uint32_t>(data.size()));
    std::copy(data.begin(), data.end(), b.begin() + r + kVersionData);
    return b;
}

TEST(PeVersion, ReadsTheFixedNumbersTheStringsAndTheTranslation) {
    Image img;
    std::string error;
    ASSERT_TRUE(read_image(versioned_image(), &img, &error)) << error;
    EXPECT_EQ(img.export_names, std::vector<std::string>{"GetFilterTable"});  // the rest is read as before
    ASSERT_TRUE(img.version.present);
    EXPECT_EQ(img.version.file_version_ms, 0x00010002u);
    EXPECT_EQ(img.version.file_version_ls, 0x00030004u);
    EXPECT_EQ(img.version.product_version_ms, 0x00050006u);
    EXPECT_EQ(img.version.product_version_ls, 0x00070008u);
    const std::map<std::string, std::string> strings = {{"FileVersion", "1.2.3"},
                                                        {"ProductName", "ベルカロ Velkaro"}};
    EXPECT_EQ(img.version.strings, strings);
    EXPECT_EQ(img.version.translations, std::vector<uint32_t>{0x04b00411u});
}

// Two string tables, as a resource in two languages has them: each is read
// under its own key; `strings` stays the first.
TEST(PeVersion, ReadsEveryStringTableByItsKey) {
    const std::vector<uint8_t> data =
        block(u"VS_VERSION_INFO", false, fixed_info(0x00010002, 0x00030004, 0x00050006, 0x00070008),
              {block(u"StringFileInfo", true, {},
                     {block(u"041104B0", true, {},
                            {string_entry(u"FileVersion", u"1.2.3.4"),
                             string_entry(u"FileDescription", u"ベルカロ")}),
                      block(u"040904B0", true, {},
                            {string_entry(u"FileVersion", u"1.2.3.5"),
                             string_entry(u"FileDescription", u"Velkaro")})}),
               block(u"VarFileInfo", true, {},
                     {block(u"Translation", false, {0x11, 0x04, 0xb0, 0x04, 0x09, 0x04, 0xb0, 0x04})})});
    Image img;
    std::string error;
    ASSERT_TRUE(read_image(versioned_image(data), &img, &error)) << error;
    using Table = std::map<std::string, std::string>;
    const std::map<std::string, Table> tables = {
        {"041104B0", Table{{"FileVersion", "1.2.3.4"}, {"FileDescription", "ベルカロ"}}},
        {"040904B0", Table{{"FileVersion", "1.2.3.5"}, {"FileDescription", "Velkaro"}}}};
    EXPECT_EQ(img.version.tables, tables);
    EXPECT_EQ(img.version.strings, tables.at("041104B0"));
    EXPECT_EQ(img.version.translations, (std::vector<uint32_t>{0x04b00411u, 0x04b00409u}));
}

TEST(PeVersion, AnImageWithoutResourcesHasNoVersion) {
    Image img;
    std::string error;
    ASSERT_TRUE(read_image(sample_image(), &img, &error)) << error;
    EXPECT_FALSE(img.version.present);
    EXPECT_TRUE(img.version.strings.empty());
}

TEST(PeVersion, ResourcesOfOtherKindsOnlyHaveNoVersion) {
    std::vector<uint8_t> b = versioned_image();
    put32(b, kRsrc + 16, 3);  // an icon, not a version
    Image img;
    std::string error;
    ASSERT_TRUE(read_image(b, &img, &error)) << error;
    EXPECT_FALSE(img.version.present);
}

// Blocks nested deeper than any version resource has them.
std::vector<uint8_t> nested(int depth) {
    std::vector<uint8_t> b = block(u"x", true, {});
    for (int i = 0; i < depth; ++i) b = block(u"x", true, {}, {b});
    return b;
}

class PeVersionRejects : public ::testing::TestWithParam<Corruption> {};

TEST_P(PeVersionRejects, AndSaysWhy) {
    std::vector<uint8_t> b = versioned_image();
    GetParam().apply(b);
    b.shrink_to_fit();
    Image img;
    std::string error;
    EXPECT_FALSE(read_image(b, &img, &error));
    EXPECT_FALSE(error.empty());
}

const uint32_t R = kRsrc;
const uint32_t V = kRsrc + kVersionData;
INSTANTIATE_TEST_SUITE_P(
    Fields, PeVersionRejects,
    ::testing::Values(
        Corruption{"resource directory outside every section", [](auto &b) { put32(b, kOpt + 112, 0x9000); }},
        Corruption{"resource directory smaller than its root", [](auto &b) { put32(b, kOpt + 116, 8); }},
        Corruption{"resource entry count huge", [](auto &b) { put16(b, R + 12, 0xffff); put16(b, R + 14, 0xffff); }},
        Corruption{"resource entries past the directory's size",
                   [](auto &b) { put16(b, R + 14, 100); put32(b, kOpt + 116, 0x40); }},
        Corruption{"subdirectory past the resource data", [](auto &b) { put32(b, R + 20, 0x80000000u | 0x7ffffff0u); }},
        Corruption{"data entry where a directory belongs", [](auto &b) { put32(b, R + 20, 0x48); }},
        Corruption{"directory where the data entry belongs", [](auto &b) { put32(b, R + 0x30 + 20, 0x80000000u | 0x18); }},
        Corruption{"names without an entry", [](auto &b) { put16(b, R + 0x18 + 14, 0); }},
        Corruption{"data entry past the resource data", [](auto &b) { put32(b, R + 0x30 + 20, 0x3f8); }},
        Corruption{"version data outside every section", [](auto &b) { put32(b, R + 0x48, 0x50000); }},
        Corruption{"version data past its section's end", [](auto &b) { put32(b, R + 0x48 + 4, 0x3b0); }},
        Corruption{"version data huge", [](auto &b) { put32(b, R + 0x48 + 4, 0xfffffff0u); }},
        Corruption{"block longer than the data", [](auto &b) { put16(b, V, 0xfff0); }},
        Corruption{"block shorter than its header", [](auto &b) { put16(b, V, 4); }},
        Corruption{"block key without an end", [](auto &b) { put16(b, V, 16); put32(b, R + 0x48 + 4, 16); }},
        Corruption{"block value past the block", [](auto &b) { put16(b, V + 2, 0x1000); }},
        Corruption{"child longer than its parent", [](auto &b) { put16(b, V + 0x5c, 0x7ff0); }},
        Corruption{"another key", [](auto &b) { b[V + 6] = 'W'; }},
        Corruption{"fixed part without its signature", [](auto &b) { b[V + 0x28] ^= 1; }},
        Corruption{"blocks nested too deep",
                   [](auto &b) {
                       const std::vector<uint8_t> root = block(u"VS_VERSION_INFO", false, fixed_info(0, 0, 0, 0), {nested(8)});
                       std::copy(root.begin(), root.end(), b.begin() + V);
                       put32(b, R + 0x48 + 4, static_cast<uint32_t>(root.size()));
                   }}),
    [](const ::testing::TestParamInfo<Corruption> &param) {
        std::string name;
        for (const char *c = param.param.what; *c; ++c)
            name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return name;
    });

// --- the files of the Windows build ------------------------------------------

std::string win32_build() {
    const char *dir = std::getenv("VELKARO_WIN32_BUILD");
    return dir ? dir : "";
}

std::string lower(std::string s) {
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// DLLs every Windows has; nothing of the compiler's runtime.
const std::set<std::string> kSystemDlls = {"kernel32.dll", "user32.dll", "gdi32.dll", "shlwapi.dll", "msvcrt.dll"};

class Win32Files : public ::testing::Test {
protected:
    void SetUp() override {
        if (win32_build().empty()) GTEST_SKIP() << "VELKARO_WIN32_BUILD not set: no Windows build to read";
    }

    Image read(const std::string &relative) {
        std::string path = win32_build() + "/" + relative;
        const char *auf = std::getenv("VELKARO_AUF");
        if (relative == "lib/Velkaro.auf" && auf != nullptr && *auf != '\0') path = auf;
        Image img;
        std::string error;
        EXPECT_TRUE(velkaro::pe::read_image_file(path, &img, &error)) << path << ": " << error;
        return img;
    }
};

TEST_F(Win32Files, PluginIsA32BitDllExportingOnlyGetFilterTable) {
    const Image img = read("lib/Velkaro.auf");
    EXPECT_EQ(img.machine, 0x14c);
    EXPECT_FALSE(img.pe32_plus);
    EXPECT_NE(img.characteristics & 0x2000, 0) << "not a DLL";
    // The editor loads many plug-ins: one whose preferred address is taken
    // must be movable.
    EXPECT_TRUE(img.relocatable);
    EXPECT_EQ(img.export_module, "Velkaro.auf");
    EXPECT_EQ(img.export_count, 1u) << "exports besides GetFilterTable (by ordinal)";
    // Undecorated: no leading underscore, no @0.
    EXPECT_EQ(img.export_names, std::vector<std::string>{"GetFilterTable"});
}

TEST_F(Win32Files, PluginAndCommandNeedOnlyWindowsOwnDlls) {
    for (const char *file : {"lib/Velkaro.auf", "bin/velkaro.exe"}) {
        const Image img = read(file);
        EXPECT_FALSE(img.imports.empty()) << file;
        for (const auto &imp : img.imports) {
            EXPECT_TRUE(kSystemDlls.count(lower(imp.dll))) << file << " needs " << imp.dll;
            EXPECT_FALSE(imp.delayed) << file << " delay-loads " << imp.dll;
        }
    }
}

// The version Explorer shows is the project's: the one velkaro --version says
// and the release files are named by.  The properties tab shows the file
// version as the four numbers of the fixed part (1.0.0.0); both string
// tables, Japanese and English, say it the same way.
TEST_F(Win32Files, PluginCarriesTheProjectVersion) {
    const Image img = read("lib/Velkaro.auf");
    ASSERT_TRUE(img.version.present) << "no version resource";
    unsigned major = 0, minor = 0, patch = 0;
    ASSERT_EQ(std::sscanf(VELKARO_VERSION, "%u.%u.%u", &major, &minor, &patch), 3);
    EXPECT_EQ(img.version.file_version_ms, major << 16 | minor);
    EXPECT_EQ(img.version.file_version_ls, patch << 16);
    EXPECT_EQ(img.version.product_version_ms, major << 16 | minor);
    EXPECT_EQ(img.version.product_version_ls, patch << 16);
    const std::string four_numbers = std::string(VELKARO_VERSION) + ".0";
    ASSERT_EQ(img.version.tables.size(), 2u);
    for (const char *key : {"041104B0", "040904B0"}) {
        SCOPED_TRACE(key);
        ASSERT_EQ(img.version.tables.count(key), 1u);
        std::map<std::string, std::string> strings = img.version.tables.at(key);
        EXPECT_EQ(strings["FileVersion"], four_numbers);
        EXPECT_EQ(strings["ProductVersion"], VELKARO_VERSION);
        EXPECT_EQ(strings["ProductName"], "Velkaro");
        EXPECT_EQ(strings["InternalName"], "Velkaro");
        EXPECT_EQ(strings["OriginalFilename"], "Velkaro.auf");
        EXPECT_EQ(strings["LegalCopyright"], "Copyright (c) 2026 the Velkaro authors");
    }
    // The Japanese description names the filter as the editor lists it.
    EXPECT_EQ(img.version.tables.at("041104B0").at("FileDescription"),
              "ベルカロ: AviUtl 用の映像フィルタ プラグイン");
    EXPECT_EQ(img.version.tables.at("040904B0").at("FileDescription"), "Velkaro video filter plug-in for AviUtl");
    // Japanese and English, both with their strings in UTF-16.
    EXPECT_EQ(img.version.translations, (std::vector<uint32_t>{1200u << 16 | 0x411u, 1200u << 16 | 0x409u}));
}

// The user-interface calls the plug-in makes are the few it is meant to,
// each through the import table, where a host can redirect it (ours catches
// MessageBoxA there).
TEST_F(Win32Files, PluginCallsOnlyItsFewUserInterfaceFunctions) {
    const std::set<std::string> allowed = {"CreateWindowExA", "SendMessageA", "CreateFontA",
                                           "MessageBoxA",     "wsprintfA",    "PathRemoveExtensionA"};
    const Image img = read("lib/Velkaro.auf");
    std::set<std::string> memory;
    for (const auto &imp : img.imports) {
        const std::string dll = lower(imp.dll);
        for (const std::string &fn : imp.functions) {
            if (dll == "kernel32.dll") {
                if (fn == "VirtualAlloc" || fn == "VirtualFree") memory.insert(fn);
            } else if (dll != "msvcrt.dll") {
                EXPECT_TRUE(allowed.count(fn)) << imp.dll << "!" << fn;
            }
        }
    }
    EXPECT_EQ(memory, (std::set<std::string>{"VirtualAlloc", "VirtualFree"}));
}

}  // namespace
