#pragma once
// The typed error of the skin layer: a skin file that cannot be read, a form
// or object that a skin does not define, a picture number out of range.
#include <QString>

#include <stdexcept>

namespace tvl::skin {

class Error : public std::runtime_error {
public:
    explicit Error(const QString &message) : std::runtime_error(message.toStdString()), m_message(message) {}

    QString message() const { return m_message; }

private:
    QString m_message;
};

} // namespace tvl::skin
