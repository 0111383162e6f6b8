// The command's failures: a message for the user.
#ifndef VELKARO_COMMON_ERRORS_H
#define VELKARO_COMMON_ERRORS_H

#include <stdexcept>
#include <string>

namespace velkaro {

// Failed while working: an input that can't be read, a write error, a side
// file the plug-in refuses.
class UserError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The command line can't be carried out as given: an unknown flag or a bad
// value, an unsupported output, an existing output without --overwrite, an
// output that is one of the inputs.
class UsageError : public UserError {
public:
    using UserError::UserError;
};

// Stopped by SIGINT or SIGTERM: the command ends with 128 + the signal.
class Interrupted : public UserError {
public:
    explicit Interrupted(int signal_number) : UserError("interrupted"), signal(signal_number) {}
    int signal;
};

}  // namespace velkaro

#endif
