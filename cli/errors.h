// The command's one kind of failure: a message for the user.
#ifndef VELKARO_CLI_ERRORS_H
#define VELKARO_CLI_ERRORS_H

#include <stdexcept>
#include <string>

namespace velkaro {

class UserError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Stopped by SIGINT or SIGTERM: the command ends with 128 + the signal.
class Interrupted : public UserError {
public:
    explicit Interrupted(int signal_number) : UserError("interrupted"), signal(signal_number) {}
    int signal;
};

}  // namespace velkaro

#endif
