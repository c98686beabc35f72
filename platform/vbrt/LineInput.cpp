/*
 * Reads lines from a QIODevice one byte at a time, and splits a whole byte array by running the
 * same reader over a QBuffer.
 */
#include "platform/vbrt/LineInput.h"

#include <QBuffer>

namespace tvl::vbrt {

QByteArray LineInput::readLine()
{
    QByteArray line;
    char c = 0;
    while (m_device && m_device->getChar(&c)) {
        if (c == '\n')
            break;
        if (c == '\r') {
            char next = 0;
            // The LF is consumed only when peek shows it follows the CR, so CR LF counts as one
            // line end and a lone CR still ends a line.
            if (m_device->peek(&next, 1) == 1 && next == '\n')
                m_device->getChar(&next);
            break;
        }
        line += c;
    }
    return line;
}

QList<QByteArray> splitLines(const QByteArray &bytes)
{
    QByteArray copy(bytes);
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    LineInput input(&buffer);
    QList<QByteArray> lines;
    while (!input.atEnd())
        lines << input.readLine();
    return lines;
}

} // namespace tvl::vbrt
