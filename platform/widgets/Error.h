#pragma once
// Errors the grid, toolbar and image-list calls report to their caller: the
// number is the one the controls' callers test (an unknown row or column,
// a key used twice, a key that is not there).
#include <QString>
#include <stdexcept>

namespace tvl::widgets {

class Error : public std::runtime_error {
public:
    Error(int number, const QString &description)
        : std::runtime_error(description.toStdString()), m_number(number), m_description(description)
    {
    }

    int Number() const { return m_number; }
    QString Description() const { return m_description; }

    static constexpr int InvalidPropertyValue = 380;
    static constexpr int SubscriptOutOfRange = 381;
    static constexpr int ElementNotFound = 35601;
    static constexpr int KeyNotUnique = 35602;

private:
    int m_number;
    QString m_description;
};

} // namespace tvl::widgets
