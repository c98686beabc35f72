#pragma once
// Single-byte text of the tag blocks (Windows-1252).
#include <QByteArray>
#include <QString>

namespace tvl::gxmplay {
QString decodeAnsi(const QByteArray &bytes);
}
