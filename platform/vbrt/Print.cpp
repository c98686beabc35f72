#include "platform/vbrt/Print.h"

namespace tvl::vbrt {

QString printItem(const Variant &item)
{
    switch (item.type()) {
    case Variant::Type::Null:
        return QStringLiteral("Null");
    case Variant::Type::Long:
    case Variant::Type::Double: {
        const QString text = item.toString();
        return (text.startsWith(u'-') ? text : u' ' + text) + u' ';
    }
    default:
        return item.toString();
    }
}

QString printZones(const QList<Variant> &items)
{
    QString line;
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (i > 0) {
            // A column already on a zone start (an item that filled its zone
            // exactly) still moves on, so items never touch.
            const qsizetype next = (line.size() / kPrintZoneWidth + 1) * kPrintZoneWidth;
            line += QString(next - line.size(), u' ');
        }
        line += printItem(items[i]);
    }
    return line;
}

} // namespace tvl::vbrt
