/*
 * Keeps registry-style values as typed lines in one INI file per root, through
 * ini::WritePrivateProfileString and ini::readValue. The writers tag the data with its type
 * ("sz:", "expand_sz:" or "dword:") and quote and escape text, and queryValue strips the tag,
 * unescapes the text and works out dataSize. Each key path becomes a section name and each value
 * name an entry name on the way in and out, so readers and writers meet at the same line.
 * specialFolderPath maps CSIDL numbers to folders taken from environment variables.
 */
#include "platform/registry/Registry.h"

#include "platform/ini/Ini.h"
#include "platform/vbrt/Codec.h"

#include <QDir>
#include <QFileInfo>

namespace tvl::registry {

namespace {

// A variable that is set to the empty text still wins over the fallback, so callers can get "".
QString envOr(const char *name, const QString &fallback)
{
    return qEnvironmentVariableIsSet(name) ? qEnvironmentVariable(name) : fallback;
}

// Trailing backslashes are dropped so that "Software\X\" and "Software\X" name the same section.
QString section(const QString &keyPath)
{
    QString s = keyPath;
    while (s.endsWith(u'\\'))
        s.chop(1);
    return s;
}

QString entryName(const QString &name)
{
    return name.isEmpty() ? QStringLiteral("@") : name;
}

// Newlines and carriage returns are escaped so each value stays on one INI line; for example, the
// text a\b followed by a newline is written as "a\\b\n" in quotes.
QString escape(const QString &text)
{
    QString out;
    for (const QChar c : text) {
        if (c == u'\\')
            out += QStringLiteral("\\\\");
        else if (c == u'\n')
            out += QStringLiteral("\\n");
        else if (c == u'\r')
            out += QStringLiteral("\\r");
        else if (c == QChar(0))
            out += QStringLiteral("\\0");
        else
            out += c;
    }
    return u'"' + out + u'"';
}

// The quotes are stripped only when both ends carry one. A backslash at the very end is kept as it
// is, and an unknown escape keeps its character, so \q reads as q.
QString unescape(QString text)
{
    if (text.size() >= 2 && text.startsWith(u'"') && text.endsWith(u'"'))
        text = text.mid(1, text.size() - 2);
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != u'\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const QChar n = text[++i];
        out += n == u'n' ? QChar(u'\n') : n == u'r' ? QChar(u'\r') : n == u'0' ? QChar(0) : n;
    }
    return out;
}

// Counts one byte per character for text within Windows-1252, otherwise UTF-8 bytes; "abc" gives
// 3.
qsizetype byteSize(const QString &text)
{
    return vbrt::fitsWindows1252(text) ? text.size() : text.toUtf8().size();
}

// The folder is made first so that the first write under a fresh home can create the file; the
// result comes only from the INI write.
bool write(Root root, const QString &keyPath, const QString &name, const QString &data)
{
    const QString file = rootFile(root);
    QDir().mkpath(QFileInfo(file).absolutePath());
    return ini::WritePrivateProfileString(section(keyPath), entryName(name), data, file);
}

} // namespace

QString rootFile(Root root)
{
    if (root == Root::LocalMachine)
        return envOr("TAVOLIER_SYSCONFDIR", QStringLiteral("/etc/gorvex/Tavolier4")) +
               QStringLiteral("/registry.ini");
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty())
        config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/gorvex/Tavolier4/registry.ini");
}

bool setString(Root root, const QString &keyPath, const QString &name, const QString &text, ValueType type)
{
    const QString prefix =
        type == ValueType::ExpandString ? QStringLiteral("expand_sz:") : QStringLiteral("sz:");
    return write(root, keyPath, name, prefix + escape(text));
}

bool setDword(Root root, const QString &keyPath, const QString &name, quint32 number)
{
    return write(root, keyPath, name, QStringLiteral("dword:") + QString::number(number));
}

bool deleteValue(Root root, const QString &keyPath, const QString &name)
{
    // A nullopt value removes the entry; no folder is made, since a missing file has nothing to
    // delete.
    return ini::WritePrivateProfileString(section(keyPath), entryName(name), std::nullopt, rootFile(root));
}

std::optional<Value> queryValue(Root root, const QString &keyPath, const QString &name)
{
    const std::optional<QString> raw = ini::readValue(rootFile(root), section(keyPath), entryName(name));
    if (!raw)
        return std::nullopt;
    Value v;
    if (raw->startsWith(QStringLiteral("dword:"))) {
        bool ok = false;
        v.type = ValueType::Dword;
        // Base 0 reads "0x102" and "258" alike as 258. Any text that is not a number makes the
        // whole value unreadable rather than zero.
        v.number = raw->mid(6).trimmed().toUInt(&ok, 0);
        v.dataSize = 4;
        if (!ok)
            return std::nullopt;
        return v;
    }
    if (raw->startsWith(QStringLiteral("expand_sz:"))) {
        v.type = ValueType::ExpandString;
        v.text = unescape(raw->mid(10));
    } else if (raw->startsWith(QStringLiteral("sz:"))) {
        v.text = unescape(raw->mid(3));
    } else {
        // An untyped line stays a String with its raw text: no unescaping, and any quotes are
        // kept.
        v.text = *raw;
    }
    v.dataSize = byteSize(v.text);
    return v;
}

QString specialFolderPath(int csidl)
{
    switch (csidl) {
    // An empty XDG_DATA_HOME counts as unset; with no HOME either, the result is "".
    case CSIDL_APPDATA: {
        const QString data = qEnvironmentVariable("XDG_DATA_HOME");
        if (!data.isEmpty())
            return data;
        const QString home = qEnvironmentVariable("HOME");
        return home.isEmpty() ? QString() : home + QStringLiteral("/.local/share");
    }
    case CSIDL_COMMON_APPDATA:
        return envOr("TAVOLIER_COMMON_APPDATA", QStringLiteral("/var/lib"));
    case CSIDL_PROGRAM_FILES:
        return envOr("TAVOLIER_PROGRAM_FILES", QStringLiteral("/opt"));
    default:
        return QString();
    }
}

} // namespace tvl::registry
