/*
 * Carries a VB error number and its text as a C++ exception. The static factories give each number
 * used here its fixed text, and callers throw the result.
 */
#pragma once
// A run-time error as the VB run time raises it: a number and a text.
#include <QString>
#include <stdexcept>

namespace tvl::vbrt {

enum ErrorNumber {
    errInvalidProcedureCall = 5,
    errOverflow = 6,
    errSubscriptOutOfRange = 9,
    errTypeMismatch = 13,
    errInvalidUseOfNull = 94,
    errKeyAlreadyAssociated = 457,
    errElementNotFound = 32811,
};

// Deriving from std::runtime_error lets a plain std::exception handler catch it as well, with
// what() giving the description as converted by toStdString.
class Error : public std::runtime_error {
public:
    // The number is kept apart from the text so that a handler can tell errors apart without
    // comparing descriptions.
    Error(int number, const QString &description)
        : std::runtime_error(description.toStdString()), m_number(number), m_description(description)
    {
    }
    int number() const { return m_number; }
    QString description() const { return m_description; }

    static Error overflow() { return Error(errOverflow, QStringLiteral("Overflow")); }
    static Error invalidCall()
    {
        return Error(errInvalidProcedureCall, QStringLiteral("Invalid procedure call or argument"));
    }
    static Error subscript()
    {
        return Error(errSubscriptOutOfRange, QStringLiteral("Subscript out of range"));
    }
    static Error typeMismatch() { return Error(errTypeMismatch, QStringLiteral("Type mismatch")); }
    static Error invalidUseOfNull()
    {
        return Error(errInvalidUseOfNull, QStringLiteral("Invalid use of Null"));
    }
    static Error duplicateKey()
    {
        return Error(errKeyAlreadyAssociated,
                     QStringLiteral("This key is already associated with an element of this collection"));
    }
    static Error elementNotFound() { return Error(errElementNotFound, QStringLiteral("Element not found")); }

private:
    int m_number;
    QString m_description;
};

} // namespace tvl::vbrt
