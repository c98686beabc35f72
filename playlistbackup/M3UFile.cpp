#include "playlistbackup/M3UFile.h"

#include "platform/shell/Shell.h"
#include "platform/vbrt/Codec.h"
#include "platform/vbrt/Print.h"
#include "platform/vbrt/Variant.h"
#include "playlistbackup/TvlM3U.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSaveFile>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace tvl {

namespace {
std::function<bool(const QString &)> &saveFault()
{
    static std::function<bool(const QString &)> fault;
    return fault;
}

const QString kStagedPrefix = QStringLiteral(".tvl-backup-");
const QString kStagedSuffix = QStringLiteral(".tmp");

// The text appended from start on kept on its line: CR and LF as blanks.
void keepOnOneLine(QString &text, qsizetype start)
{
    for (auto it = text.begin() + start; it != text.end(); ++it)
        if (*it == QLatin1Char('\r') || *it == QLatin1Char('\n'))
            *it = QLatin1Char(' ');
}

bool hasLineBreak(QStringView text)
{
    for (const QChar c : text)
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n'))
            return true;
    return false;
}

std::runtime_error readOnlyError(const QString &target)
{
    return std::runtime_error(QStringLiteral("%1: Datei ist schreibgeschützt").arg(target).toStdString());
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
    const qsizetype start = text.size();
    switch (value.typeId()) {
    case QMetaType::QString: {
        const QString &string = *static_cast<const QString *>(value.constData());
        text += string;
        if (hasLineBreak(string))
            keepOnOneLine(text, start);
        return;
    }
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
        keepOnOneLine(text, start);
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
    QString text = value.toString();
    keepOnOneLine(text, 0);
    return text;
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
    const qsizetype start = m_text.size();
    m_text += line;
    if (hasLineBreak(line))
        keepOnOneLine(m_text, start);
    m_text += QLatin1String("\r\n");
}

QByteArray M3UFile::bytes() const
{
    // Readers take a file that is valid UTF-8 as UTF-8.
    if (vbrt::fitsWindows1252(m_text)) {
        QByteArray windows1252 = vbrt::toWindows1252(m_text);
        if (!QByteArrayView(windows1252).isValidUtf8())
            return windows1252;
    }
    return m_text.toUtf8();
}

void M3UFile::save(const QString &target) const
{
    save(target, bytes());
}

void M3UFile::save(const QString &target, const QByteArray &data)
{
    if (isReadOnly(target))
        throw readOnlyError(target);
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

namespace {

QString reason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

std::runtime_error systemError(const QString &path, int error)
{
    return std::runtime_error(QStringLiteral("%1: %2").arg(path, reason(error)).toStdString());
}

} // namespace

QString M3UFile::stageFile(const QString &target, const QByteArray &data)
{
    const QFileInfo info(target);
    if (saveFault() && saveFault()(target))
        throw std::runtime_error(QStringLiteral("%1: Datenträger voll").arg(target).toStdString());
    // A replaced file keeps its permissions; a new one gets the usual ones.
    struct stat existing {};
    const bool replaces = ::stat(QFile::encodeName(target).constData(), &existing) == 0;
    if (replaces && isReadOnly(target))
        throw readOnlyError(target);
    QString temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        // A name of its own length: a target name near the longest a folder
        // takes would leave no room for more.
        temporary = info.absolutePath() + QLatin1Char('/') + kStagedPrefix +
                    QString::number(QRandomGenerator::global()->generate64(), 36) + kStagedSuffix;
        fd = ::open(QFile::encodeName(temporary).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && (errno != EEXIST || attempt >= 16))
            throw systemError(target, errno);
    }
    int error = 0;
    if (replaces && ::fchmod(fd, existing.st_mode & 07777) != 0)
        error = errno;
    if (!error && !shell::writeAll(fd, data.constData(), data.size()))
        error = errno;
    if (::close(fd) != 0 && !error)
        error = errno;
    if (error) {
        ::unlink(QFile::encodeName(temporary).constData());
        throw systemError(target, error);
    }
    return temporary;
}

QString M3UFile::placeStaged(const QString &temporary, const QString &target)
{
    const QByteArray from = QFile::encodeName(temporary);
    if (::rename(from.constData(), QFile::encodeName(target).constData()) == 0)
        return QString();
    const QString failure = QStringLiteral("%1: %2").arg(target, reason(errno));
    ::unlink(from.constData());
    return failure;
}

bool M3UFile::isStagedName(const QString &fileName)
{
    return fileName.startsWith(kStagedPrefix) && fileName.endsWith(kStagedSuffix);
}

bool M3UFile::isReadOnly(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode) &&
           (st.st_mode & S_IWUSR) == 0;
}

QHash<QString, QString> M3UFile::syncFolders(const QStringList &folders)
{
    QHash<QString, QString> failed;
    QHash<dev_t, QString> synced; // per file system: "" or the reason its sync failed
    for (const QString &folder : folders) {
        const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct stat st {};
        if (fd < 0 || ::fstat(fd, &st) != 0) {
            failed.insert(folder, QStringLiteral("%1: %2").arg(folder, reason(errno)));
            if (fd >= 0)
                ::close(fd);
            continue;
        }
        auto known = synced.constFind(st.st_dev);
        if (known == synced.constEnd())
            known = synced.insert(st.st_dev, ::syncfs(fd) == 0 ? QString() : reason(errno));
        ::close(fd);
        if (!known->isEmpty())
            failed.insert(folder, QStringLiteral("%1: %2").arg(folder, *known));
    }
    return failed;
}

} // namespace tvl
