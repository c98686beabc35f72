#include "playlistbackup/M3UFile.h"

#include "platform/vbrt/Codec.h"
#include "platform/vbrt/Print.h"
#include "platform/vbrt/Variant.h"
#include "playlistbackup/TvlM3U.h"

#include <QSaveFile>

#include <stdexcept>

namespace tvl {

namespace {
std::function<bool(const QString &)> &saveFault()
{
    static std::function<bool(const QString &)> fault;
    return fault;
}
} // namespace

void M3UFile::setSaveFault(std::function<bool(const QString &target)> fault)
{
    saveFault() = std::move(fault);
}

const QString &M3UFile::HeaderLine()
{
    static const QString line = QStringLiteral("#Tavolier-M3U https://tavolier.example/m3u");
    return line;
}

const QString &M3UFile::VersionLine()
{
    static const QString line = QStringLiteral("#TVL:VER=1.0");
    return line;
}

void M3UFile::addHeader()
{
    m_lines << HeaderLine() << VersionLine();
}

QString M3UFile::valueText(const QVariant &value)
{
    // The database layer hands Null over as an empty QVariant.
    if (value.isNull() || !value.isValid())
        return QStringLiteral("Null");
    return vbrt::printItem(vbrt::Variant::fromQVariant(value));
}

QString M3UFile::plainText(const QVariant &value)
{
    if (value.isNull() || !value.isValid())
        return QString();
    const vbrt::Variant v = vbrt::Variant::fromQVariant(value);
    // A number as its plain text: the printed form without the sign place and
    // the trailing blank.
    if (v.type() == vbrt::Variant::Type::Long || v.type() == vbrt::Variant::Type::Double)
        return vbrt::printItem(v).trimmed();
    return value.toString();
}

void M3UFile::addTvlLines(const M3URow &row, bool plainValues)
{
    auto text = [&](const char *column) {
        const QVariant v = row.value(QString::fromLatin1(column));
        return plainValues ? plainText(v) : valueText(v);
    };
    auto joined = [&](std::initializer_list<const char *> columns) {
        QStringList parts;
        for (const char *c : columns)
            parts << text(c);
        return parts.join(QLatin1Char('|'));
    };
    m_lines << QStringLiteral("#TVL:FID=") + valueText(row.value(QStringLiteral("FID")));
    m_lines << QStringLiteral("#TVL:TIT=") + joined({"Titel", "Interpret", "Genre"});
    m_lines << QStringLiteral("#TVL:VOL=") + joined({"Volume", "Pitch", "BPM", "DTimeMsec"});
    m_lines << QStringLiteral("#TVL:MIX=") +
                   joined({"FrameStart", "FrameStop", "MixTime", "MixIn", "MixOut", "eq"});
}

void M3UFile::addLine(const QString &line)
{
    m_lines << line;
}

QByteArray M3UFile::bytes() const
{
    QString text;
    for (const QString &line : m_lines)
        text += line + QStringLiteral("\r\n");
    if (vbrt::fitsWindows1252(text))
        return vbrt::toWindows1252(text);
    return text.toUtf8();
}

void M3UFile::save(const QString &target) const
{
    save(target, bytes());
}

void M3UFile::save(const QString &target, const QByteArray &data)
{
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly))
        throw std::runtime_error(QStringLiteral("%1: %2").arg(target, file.errorString()).toStdString());
    if (saveFault() && saveFault()(target)) {
        file.cancelWriting();
        throw std::runtime_error(QStringLiteral("%1: Datenträger voll").arg(target).toStdString());
    }
    if (file.write(data) != data.size() || !file.commit())
        throw std::runtime_error(QStringLiteral("%1: %2").arg(target, file.errorString()).toStdString());
}

} // namespace tvl
