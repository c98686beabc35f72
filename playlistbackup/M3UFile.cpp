#include "playlistbackup/M3UFile.h"

#include "platform/safewrite/SafeFile.h"
#include "platform/shell/Shell.h"
#include "platform/vbrt/Codec.h"
#include "platform/vbrt/Print.h"
#include "platform/vbrt/Variant.h"
#include "playlistbackup/M3UReader.h"
#include "playlistbackup/TvlM3U.h"

#include <QFile>
#include <QFileInfo>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace tvl {

namespace {
// True for a character a text holds only escaped. Asked of every character
// of every text written, so it is looked up, in a table taken once from the
// reader's escapes (all of them ASCII characters).
bool isEscaped(QChar c)
{
    static const std::array<bool, 128> escaped = [] {
        std::array<bool, 128> table{};
        for (char16_t u = 0; u < table.size(); ++u)
            table[u] = !M3UReader::escapeLetter(QChar(u)).isNull();
        return table;
    }();
    return c.unicode() < escaped.size() && escaped[c.unicode()];
}

std::function<bool(const QString &)> &saveFault()
{
    static std::function<bool(const QString &)> fault;
    return fault;
}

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

const QString &M3UFile::EscapedVersionLine()
{
    static const QString line = QStringLiteral("#TVL:VER=1.1");
    return line;
}

void M3UFile::addHeader()
{
    addLine(HeaderLine());
    m_versionAt = m_text.size();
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
        // Sign place, digits and blank added in one piece: a backup adds
        // several numbers for each of its entries.
        const int number = *static_cast<const int *>(value.constData());
        char printed[16];
        char *at = printed;
        if (number >= 0)
            *at++ = ' ';
        at = std::to_chars(at, printed + sizeof printed - 1, number).ptr;
        *at++ = ' ';
        text += QLatin1String(printed, at - printed);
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

bool M3UFile::appendEscaped(QString &out, QStringView text)
{
    qsizetype lead = 0;
    while (lead < text.size() && text[lead] == QLatin1Char(' '))
        ++lead;
    qsizetype trail = text.size();
    while (trail > lead && text[trail - 1] == QLatin1Char(' '))
        --trail;
    const bool null = text.size() == 4 && text.compare(QLatin1String("Null"), Qt::CaseInsensitive) == 0;
    bool plain = lead == 0 && trail == text.size() && !null;
    for (qsizetype i = 0; plain && i < text.size(); ++i)
        plain = !isEscaped(text[i]);
    if (plain) {
        out += text;
        return false;
    }
    out.reserve(out.size() + text.size() + 8);
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A text that would read as Null: its last letter escaped ("Nul\l";
        // an "l" is no escape of its own, as an "n" would be).
        if (null && i == 3)
            out += QLatin1Char('\\');
        const QChar letter = i < lead || i >= trail ? QChar(u's') : M3UReader::escapeLetter(text[i]);
        if (letter.isNull()) {
            out += text[i];
        } else {
            out += QLatin1Char('\\');
            out += letter;
        }
    }
    return true;
}

void M3UFile::addText(QStringView text)
{
    if (!appendEscaped(m_text, text) || m_escaped)
        return;
    m_escaped = true;
    // Both version lines are as long: the number is put right in place.
    m_text.replace(m_versionAt, EscapedVersionLine().size(), EscapedVersionLine());
}

void M3UFile::addValue(const QVariant &value, bool plainValues)
{
    // Before the header, as files without a version line were written.
    if (m_versionAt < 0) {
        if (plainValues)
            m_text += plainText(value);
        else
            appendValueText(m_text, value);
        return;
    }
    if (value.typeId() == QMetaType::QString) {
        addText(*static_cast<const QString *>(value.constData()));
        return;
    }
    // Null and numbers hold nothing to escape; other values, as printed, may.
    if (value.typeId() != QMetaType::Int && value.isValid() && !value.isNull()) {
        const vbrt::Variant v = vbrt::Variant::fromQVariant(value);
        if (v.type() != vbrt::Variant::Type::Long && v.type() != vbrt::Variant::Type::Double) {
            addText(plainValues ? value.toString() : vbrt::printItem(v));
            return;
        }
    }
    if (plainValues)
        m_text += plainText(value);
    else
        appendValueText(m_text, value);
}

void M3UFile::addTvlLines(const Values &values, bool plainValues)
{
    auto joined = [&](std::initializer_list<Column> columns) {
        bool first = true;
        for (const Column c : columns) {
            if (!first)
                m_text += QLatin1Char('|');
            first = false;
            addValue(values[c], plainValues);
        }
        m_text += QLatin1String("\r\n");
    };
    m_text += QLatin1String("#TVL:FID=");
    // The identifier as the backup writes it in both forms: Null as "Null".
    addValue(values[FID], false);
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

namespace {

bool isSeparator(QChar c)
{
    return c == QLatin1Char('/') || c == QLatin1Char('\\');
}

// "/", or a drive's root ("C:/", "C:\\"): a folder that keeps its separator.
bool isRoot(QStringView folder)
{
    return folder.size() == 1 || (folder.size() == 3 && folder[1] == QLatin1Char(':'));
}

// Folder (without its last separator, but for a root) and file name of the
// path folder + name, as they are meant: a folder that does not end with a
// separator runs on into the name up to the last "/".
void splitMeant(const QString &folder, const QString &name, QString &outFolder, QString &outName)
{
    outFolder = folder;
    outName = name;
    if (!folder.isEmpty() && !isSeparator(folder.back())) {
        const QString line = folder + name;
        const qsizetype cut = line.lastIndexOf(QLatin1Char('/'));
        outFolder = cut < 0 ? QString() : line.left(cut + 1);
        outName = line.mid(cut + 1);
    }
    if (!outFolder.isEmpty() && !isRoot(outFolder))
        outFolder.chop(1);
}

} // namespace

bool M3UFile::pathReadsBack(const QString &folder, const QString &name)
{
    for (const QString *part : {&folder, &name})
        for (const QChar c : *part)
            if (c == QLatin1Char('|') || c == QLatin1Char('\r') || c == QLatin1Char('\n') || c.isNull())
                return false;
    if (folder.isEmpty() && name.isEmpty())
        return true;
    // Read as a comment or a blank line.
    const QChar first = folder.isEmpty() ? name.front() : folder.front();
    if (first == QLatin1Char('#') || first == QLatin1Char(' '))
        return false;
    // A file name whose blanks the import trims; a backslash, which a path
    // line takes for a separator, in a file name or in a folder of a path
    // that names its folders with "/".
    auto readsBack = [first](QStringView meantFolder, QStringView meantName) {
        const QChar backslash(u'\\');
        return !meantName.startsWith(QLatin1Char(' ')) && !meantName.endsWith(QLatin1Char(' ')) &&
               meantName.indexOf(backslash) < 0 &&
               !(first == QLatin1Char('/') && meantFolder.indexOf(backslash) >= 0);
    };
    // A path line nearly always names a folder that ends with its
    // separator: then folder and name are meant as they stand (the folder
    // without that separator), and nothing needs to be put together.
    if (folder.isEmpty() || isSeparator(folder.back()))
        return readsBack(QStringView(folder).left(isRoot(folder) ? folder.size() : folder.size() - 1), name);
    QString meantFolder;
    QString meantName;
    splitMeant(folder, name, meantFolder, meantName);
    return readsBack(meantFolder, meantName);
}

bool M3UFile::addPath(const QString &folder, const QString &name)
{
    if (pathReadsBack(folder, name)) {
        // One line as it stands: it holds no line break.
        m_text += folder;
        m_text += name;
        m_text += QLatin1String("\r\n");
        return true;
    }
    const QString line = folder + name;
    if (m_versionAt < 0 || line.contains(QChar(0))) {
        addLine(line);
        return false;
    }
    QString meantFolder;
    QString meantName;
    splitMeant(folder, name, meantFolder, meantName);
    m_text += QLatin1String("#TVL:PTH=");
    addText(meantFolder);
    m_text += QLatin1Char('|');
    addText(meantName);
    m_text += QLatin1String("\r\n");
    if (!m_escaped) {
        m_escaped = true;
        m_text.replace(m_versionAt, EscapedVersionLine().size(), EscapedVersionLine());
    }
    const bool relative = !M3UReader::isAbsolute(line);
    addLine(relative && (line.front() == QLatin1Char('#') || line.front() == QLatin1Char(' '))
                ? QStringLiteral("./") + line
                : line);
    return true;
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

namespace {

// Locked (waiting for another writer), checked and filled: the new file.
// folder -1: target is a path.
void prepare(safewrite::SafeFile &file, int folder, const QString &name, const QString &target,
             const QByteArray &data, bool backup)
{
    struct stat st {};
    const bool readOnly =
        folder < 0 ? M3UFile::isReadOnly(target)
                   : ::fstatat(folder, QFile::encodeName(name).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                         S_ISREG(st.st_mode) && shell::isReadOnly(st);
    if (readOnly)
        throw readOnlyError(target);
    safewrite::SafeFile::Options options;
    options.create = true;
    options.overwrite = backup;
    options.replaceLinked = backup;
    if (!(folder < 0 ? file.open(target, options) : file.openAt(folder, name, options)))
        throw std::runtime_error(file.errorText().toStdString());
    if (saveFault() && saveFault()(target))
        throw std::runtime_error(QStringLiteral("%1: Datenträger voll").arg(target).toStdString());
    file.write(data);
}

} // namespace

void M3UFile::save(const QString &target, const QByteArray &data)
{
    safewrite::SafeFile file;
    prepare(file, -1, QString(), target, data, false);
    if (!file.commit())
        throw std::runtime_error(file.errorText().toStdString());
}

void M3UFile::saveAt(int folder, const QString &name, const QString &shown, const QByteArray &data,
                     safewrite::SyncBatch &batch, quint64 key)
{
    safewrite::SafeFile file;
    prepare(file, folder, name, shown, data, true);
    if (!file.commit(batch, key))
        throw std::runtime_error(file.errorText().toStdString());
}

bool M3UFile::isReadOnly(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode) &&
           shell::isReadOnly(st);
}

} // namespace tvl
