// The media library's notes and warnings go to its caller: each host shows
// them its own way (the command on standard error, the preview on its
// terminal without the notes a seek makes again and again), and the
// library prints nothing of its own.
#ifndef VELKARO_MEDIA_MESSAGES_H
#define VELKARO_MEDIA_MESSAGES_H

#include <functional>
#include <string>

namespace velkaro {

enum class MediaSays {
    Note,     // how something was done: a seek, a stream converted
    Warning,  // what the user may not expect of the output
};

// Called on whichever thread the library says it on; set once, before
// anything is opened.  None set: the messages are dropped.
using MediaListener = std::function<void(MediaSays, const std::string &)>;
void set_media_listener(MediaListener listener);

namespace media_detail {

// A message of the library, printf's way.
void say(MediaSays kind, const char *format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace media_detail

}  // namespace velkaro

#endif
