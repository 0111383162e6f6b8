// Code page 932 to UTF-8: through Windows' own conversion on Windows, iconv
// elsewhere, a byte that starts no valid character shown as U+FFFD.  The
// output buffer takes 4 bytes an input byte (none becomes more than 3: a
// half-width kana's single byte), so iconv fills it in one go.
#include "editor/text.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#endif

#include <vector>

namespace velkaro {

#ifdef _WIN32

std::string cp932_to_utf8(const std::string &text) {
    if (text.empty()) return {};
    int wide = MultiByteToWideChar(932, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (wide <= 0) return text;
    std::vector<wchar_t> w(static_cast<size_t>(wide));
    MultiByteToWideChar(932, 0, text.data(), static_cast<int>(text.size()), w.data(), wide);
    int bytes = WideCharToMultiByte(CP_UTF8, 0, w.data(), wide, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), wide, out.data(), bytes, nullptr, nullptr);
    return out;
}

#else

std::string cp932_to_utf8(const std::string &text) {
    iconv_t cd = iconv_open("UTF-8", "CP932");
    if (cd == reinterpret_cast<iconv_t>(-1)) return text;
    std::string out;
    std::vector<char> buf(text.size() * 4 + 16);
    char *in = const_cast<char *>(text.data());
    size_t in_left = text.size();
    while (in_left > 0) {
        char *o = buf.data();
        size_t o_left = buf.size();
        size_t r = iconv(cd, &in, &in_left, &o, &o_left);
        out.append(buf.data(), static_cast<size_t>(o - buf.data()));
        if (r == static_cast<size_t>(-1)) {
            // Not a valid sequence here: show a replacement and go on.
            out += "\xEF\xBF\xBD";
            ++in;
            --in_left;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    iconv_close(cd);
    return out;
}

#endif

}  // namespace velkaro
