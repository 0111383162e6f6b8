// Texts of the plug-in (code page 932) shown to our users (UTF-8).
#ifndef VELKARO_EDITOR_TEXT_H
#define VELKARO_EDITOR_TEXT_H

#include <string>

namespace velkaro {

// Code page 932 bytes to UTF-8.  Bytes that are no valid text come out as
// U+FFFD, so a broken text never stops a message from being shown.
std::string cp932_to_utf8(const std::string &text);

}  // namespace velkaro

#endif
