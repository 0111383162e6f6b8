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

}  // namespace velkaro

#endif
