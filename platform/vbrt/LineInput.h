#pragma once
// "Line Input #": lines ended by CR, LF or CR LF; the line end is not part of
// the line, and a last line without an end is still a line.
#include <QByteArray>
#include <QIODevice>
#include <QList>

namespace tvl::vbrt {

class LineInput {
public:
    explicit LineInput(QIODevice *device) : m_device(device) {}

    // True when no line is left (EOF).
    bool atEnd() const { return !m_device || m_device->atEnd(); }
    // The next line's bytes; empty at the end.
    QByteArray readLine();

private:
    QIODevice *m_device;
};

// Every line of a text's bytes.
QList<QByteArray> splitLines(const QByteArray &bytes);

} // namespace tvl::vbrt
