#pragma once
// The message boxes the cue editor shows, behind an interface so that tests
// answer them and see what a user would have been told.
#include <QString>

namespace tvl {

class UserMessages {
public:
    virtual ~UserMessages() = default;
    // A message with only an OK button and the program's title.
    virtual void showMessage(const QString &text) = 0;
};

} // namespace tvl
