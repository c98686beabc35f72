#include "playlistbackup/M3UFile.h"

#include "platform/vbrt/Codec.h"
#include "platform/vbrt/Print.h"
#include "platform/vbrt/Variant.h"
#include "playlistbackup/TvlM3U.h"

#include <QSaveFile>

#include <charconv>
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
    addLine(HeaderLine());
    addLine(VersionLine());
}

const std::array<QString, M3UFile::ColumnCount> &M3UFile::columnNames()
{
    static const std::array<QString, ColumnCount> names = {
        QStringLiteral("FID"),       QStringLiteral("Titel"),     QStringLiteral("Interpret"),
        QStringLiteral("Genre"),     QStringLiteral("Volume"),    QStringLiteral("Pitch"),
        QStringLiteral("BPM"),       QStringLiteral("DTimeMsec"), QStringLiteral("FrameStart"),
        QStringLiteral("FrameStop"), QStringLiteral("MixTime"),   QStringLiteral("MixIn"),
        QStringLiteral("MixOut"),    QStringLiteral("eq"),        QStringLiteral("DName"),
        QStringLiteral("Path")};
    return names;
}

M3UFile::Values M3UFile::valuesOf(const M3URow &row)
{
    Values values;
    for (int c = 0; c < ColumnCount; ++c)
        values[c] = row.value(columnNames()[c]);
    return values;
}

QString M3UFile::valueText(const QVariant &value)
{
    QString text;
    appendValueText(text, value);
    return text;
}

void M3UFile::appendValueText(QString &text, const QVariant &value)
{
    // The database layer hands Null over as an empty QVariant.
    if (value.isNull() || !value.isValid()) {
        text += QLatin1String("Null");
        return;
    }
    // Texts and whole numbers, nearly every value, as printed but without
    // going through a Variant: the text as it stands, the number between
    // its sign place and a blank.
    switch (value.typeId()) {
    case QMetaType::QString:
        text += *static_cast<const QString *>(value.constData());
        return;
    case QMetaType::Int: {
        const int number = *static_cast<const int *>(value.constData());
        char digits[16];
        const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
        if (number >= 0)
            text += QLatin1Char(' ');
        text += QLatin1String(digits, end - digits);
        text += QLatin1Char(' ');
        return;
    }
    default:
        text += vbrt::printItem(vbrt::Variant::fromQVariant(value));
    }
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
    addTvlLines(valuesOf(row), plainValues);
}

void M3UFile::addTvlLines(const Values &values, bool plainValues)
{
    auto joined = [&](std::initializer_list<Column> columns) {
        bool first = true;
        for (const Column c : columns) {
            if (!first)
                m_text += QLatin1Char('|');
            first = false;
            if (plainValues)
                m_text += plainText(values[c]);
            else
                appendValueText(m_text, values[c]);
        }
        m_text += QLatin1String("\r\n");
    };
    m_text += QLatin1String("#TVL:FID=");
    appendValueText(m_text, values[FID]);
    m_text += QLatin1String("\r\n#TVL:TIT=");
    joined({Titel, Interpret, Genre});
    m_text += QLatin1String("#TVL:VOL=");
    joined({Volume, Pitch, BPM, DTimeMsec});
    m_text += QLatin1String("#TVL:MIX=");
    joined({FrameStart, FrameStop, MixTime, MixIn, MixOut, Eq});
}

void M3UFile::addLine(const QString &line)
{
    m_text += line;
    m_text += QLatin1String("\r\n");
}

QByteArray M3UFile::bytes() const
{
    if (vbrt::fitsWindows1252(m_text))
        return vbrt::toWindows1252(m_text);
    return m_text.toUtf8();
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
