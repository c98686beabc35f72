#include "platform/ini/Ini.h"

#include "platform/safewrite/SafeFile.h"
#include "platform/shell/OutsideFile.h"

#include "platform/vbrt/Codec.h"

#include <QCoreApplication>
#include <QHash>
#include <QMutex>
#include <QSet>

#include <cstdio>

namespace tvl::ini {

namespace {

std::function<bool(const QString &)> &readFault()
{
    static std::function<bool(const QString &)> fault;
    return fault;
}
std::function<bool(const QString &)> &writeFault()
{
    static std::function<bool(const QString &)> fault;
    return fault;
}
QMutex faultMutex;

// Why the last write of this thread failed.
thread_local QString t_writeFailure;

// A refused file is said once per program on standard error (its name and
// the reason), however often it is read.
void noteRefused(const QString &path, const QString &reason)
{
    static QMutex mutex;
    static QSet<QString> said;
    const QString line = QStringLiteral("%1 is not read: %2").arg(path, reason);
    {
        QMutexLocker locker(&mutex);
        if (said.contains(line))
            return;
        said.insert(line);
    }
    const QString program = QCoreApplication::applicationName();
    std::fprintf(stderr, "%s%s\n", program.isEmpty() ? "" : qUtf8Printable(program + QStringLiteral(": ")),
                 qUtf8Printable(line));
    std::fflush(stderr);
}

enum class Encoding { Utf8, Utf8Bom, Windows1252 };

struct Line {
    enum Kind { Blank, Comment, Section, Entry };
    QString raw;
    Kind kind = Blank;
    QString name;                 // section or key name, blanks removed
    std::optional<QString> value; // entries with "=" only
};

bool sameName(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

Line parseLine(const QString &raw)
{
    Line line;
    line.raw = raw;
    const QString t = raw.trimmed();
    if (t.isEmpty())
        return line;
    if (t.startsWith(u';')) {
        line.kind = Line::Comment;
    } else if (t.startsWith(u'[') && t.lastIndexOf(u']') > 0) {
        line.kind = Line::Section;
        line.name = t.mid(1, t.lastIndexOf(u']') - 1).trimmed();
    } else {
        line.kind = Line::Entry;
        const qsizetype eq = t.indexOf(u'=');
        if (eq < 0) {
            line.name = t;
        } else {
            line.name = t.left(eq).trimmed();
            line.value = t.mid(eq + 1).trimmed();
        }
    }
    return line;
}

// One profile file in memory: its lines and how it was stored.
class Profile {
public:
    bool existed = false;
    // The file is there but could not be read (or is no file a profile can
    // be: a pipe, a device, a folder, one too large): writing would replace
    // it with only the change, so a write must not go ahead.
    bool unreadable = false;
    QString reason; // why it is unreadable
    Encoding encoding = Encoding::Utf8;
    QString newline = QStringLiteral("\n");
    QList<Line> lines;

    static Profile load(const QString &path)
    {
        Profile p;
        if (path.isEmpty())
            return p;
        bool injected = false;
        {
            QMutexLocker locker(&faultMutex);
            injected = readFault() && readFault()(path);
        }
        if (injected) {
            p.unreadable = true;
            p.reason = QStringLiteral("sie kann nicht gelesen werden");
            return p;
        }
        shell::OutsideRules rules;
        rules.maxBytes = MaxProfileBytes;
        const shell::OutsideContent content = shell::readOutsideFile(path, rules);
        if (content.missing())
            return p;
        if (!content.ok()) {
            p.unreadable = true;
            p.reason = content.reason;
            noteRefused(path, content.reason);
            return p;
        }
        p.existed = true;
        const QByteArray &bytes = content.bytes;
        bool utf8 = true;
        const QString text = vbrt::decodeText(bytes, &utf8);
        p.encoding = !utf8 ? Encoding::Windows1252
                           : (bytes.startsWith("\xEF\xBB\xBF") ? Encoding::Utf8Bom : Encoding::Utf8);
        const qsizetype firstEnd = text.indexOf(u'\n');
        if (firstEnd > 0 && text[firstEnd - 1] == u'\r')
            p.newline = QStringLiteral("\r\n");
        qsizetype start = 0;
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (text[i] != u'\n' && text[i] != u'\r')
                continue;
            p.lines << parseLine(text.mid(start, i - start));
            if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
                ++i;
            start = i + 1;
        }
        if (start < text.size())
            p.lines << parseLine(text.mid(start));
        return p;
    }

    // [begin, end) of a section's body (the lines after its header), or
    // header -1 when the section is missing. The first of equal sections counts.
    struct Range {
        qsizetype header = -1, begin = 0, end = 0;
    };
    Range section(const QString &name) const
    {
        Range r;
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (lines[i].kind != Line::Section)
                continue;
            if (r.header >= 0) {
                r.end = i;
                return r;
            }
            if (sameName(lines[i].name, name)) {
                r.header = i;
                r.begin = i + 1;
            }
        }
        r.end = lines.size();
        return r;
    }

    qsizetype entry(const Range &r, const QString &key) const
    {
        if (r.header < 0)
            return -1;
        for (qsizetype i = r.begin; i < r.end; ++i)
            if (lines[i].kind == Line::Entry && sameName(lines[i].name, key))
                return i;
        return -1;
    }

    QByteArray serialize() const
    {
        QString text;
        for (const Line &l : lines)
            text += l.raw + newline;
        if (encoding == Encoding::Windows1252 && vbrt::fitsWindows1252(text)) {
            // The file was taken for Windows-1252 because of bytes that are
            // not UTF-8. Once an edit drops them, what is left may read as
            // UTF-8 and so as other text ("Ã¤" as "ä"): then it is kept in
            // UTF-8, as for a character the code page cannot hold.
            QByteArray bytes = vbrt::toWindows1252(text);
            if (vbrt::decodeText(bytes) == text)
                return bytes;
        }
        QByteArray bytes = text.toUtf8();
        if (encoding == Encoding::Utf8Bom)
            bytes.prepend("\xEF\xBB\xBF");
        return bytes;
    }
};

// Locked read-modify-write. change() edits the profile and returns false when
// nothing needs writing.
bool modify(const QString &path, const std::function<bool(Profile &)> &change)
{
    t_writeFailure.clear();
    if (path.isEmpty())
        return false;
    // The lock is the kernel's on a file of its own beside the profile, so
    // a writer that was killed leaves none held.
    shell::OutsideLock lock;
    if (lock.lock(path + QStringLiteral(".lock"), shell::OutsideLock::Mode::Exclusive, 30000, true) !=
        shell::OutsideLock::Result::Locked) {
        t_writeFailure = lock.failure();
        return false;
    }
    Profile profile = Profile::load(path);
    if (profile.unreadable) {
        t_writeFailure = QStringLiteral("%1: %2").arg(path, profile.reason);
        return false;
    }
    if (!change(profile))
        return true;
    {
        QMutexLocker locker(&faultMutex);
        if (writeFault() && writeFault()(path)) {
            t_writeFailure = QStringLiteral("%1: it cannot be written").arg(path);
            return false;
        }
    }
    QString error;
    if (safewrite::writeWholeFile(path, profile.serialize(), &error))
        return true;
    t_writeFailure = error;
    return false;
}

QString stripQuotes(const QString &v)
{
    if (v.size() >= 2 && (v.front() == u'"' || v.front() == u'\'') && v.back() == v.front())
        return v.mid(1, v.size() - 2);
    return v;
}

} // namespace

std::optional<QString> readValue(const QString &fileName, const QString &section, const QString &key)
{
    const Profile p = Profile::load(fileName);
    const qsizetype i = p.entry(p.section(section), key);
    if (i < 0)
        return std::nullopt;
    return p.lines[i].value.value_or(QString());
}

namespace {
QString profileString(const std::optional<QString> &value, const QString &defaultValue, int size)
{
    const QString text = value ? stripQuotes(*value) : defaultValue;
    return size <= 0 ? QString() : text.left(size - 1);
}
} // namespace

QString GetPrivateProfileString(const QString &section, const QString &key, const QString &defaultValue,
                                const QString &fileName, int size)
{
    return profileString(readValue(fileName, section, key), defaultValue, size);
}

struct ProfileSnapshot::Data {
    Profile profile;
    mutable QHash<QString, Profile::Range> sections; // by the name as asked
};

ProfileSnapshot::ProfileSnapshot(const QString &fileName) : m_data(std::make_unique<Data>())
{
    m_data->profile = Profile::load(fileName);
}

ProfileSnapshot::~ProfileSnapshot() = default;

QString ProfileSnapshot::GetPrivateProfileString(const QString &section, const QString &key,
                                                 const QString &defaultValue, int size) const
{
    const Profile &p = m_data->profile;
    auto range = m_data->sections.constFind(section);
    if (range == m_data->sections.constEnd())
        range = m_data->sections.insert(section, p.section(section));
    const qsizetype i = p.entry(*range, key);
    return profileString(i < 0 ? std::nullopt : std::optional<QString>(p.lines[i].value.value_or(QString())),
                         defaultValue, size);
}

QString GetPrivateProfileSection(const QString &section, const QString &fileName, int size)
{
    const Profile p = Profile::load(fileName);
    const Profile::Range r = p.section(section);
    QString out;
    if (r.header < 0)
        return out;
    for (qsizetype i = r.begin; i < r.end; ++i) {
        const Line &l = p.lines[i];
        if (l.kind != Line::Entry)
            continue;
        out += l.value ? l.name + u'=' + *l.value : l.name;
        out += QChar(0);
    }
    if (out.size() + 1 > size)
        out.truncate(qMax(0, size - 2));
    return out;
}

bool WritePrivateProfileString(const QString &section, const QString &key,
                               const std::optional<QString> &rawValue, const QString &fileName)
{
    // A line break inside a value would turn the rest into lines of their
    // own (a key or section of the caller's choosing); it is written as a blank.
    t_writeFailure.clear();
    std::optional<QString> value = rawValue;
    if (value)
        value->replace(u'\r', u' ').replace(u'\n', u' ');
    // The lines written must read back as this section and this key: a name
    // with a line break, a key with "=" or a leading ";", or a key that starts
    // with "[" and a value with "]" would make some other line (a comment, a
    // section, another key), so the write is refused.
    const auto hasBreak = [](const QString &s) { return s.contains(u'\r') || s.contains(u'\n'); };
    if (value) {
        const Line probe = parseLine(key + u'=' + *value);
        if (hasBreak(section) || hasBreak(key) || probe.kind != Line::Entry ||
            !sameName(probe.name, key.trimmed())) {
            t_writeFailure =
                QStringLiteral("[%1] %2 cannot be written into a profile file").arg(section, key);
            return false;
        }
    }
    return modify(fileName, [&](Profile &p) {
        const Profile::Range r = p.section(section);
        const qsizetype i = p.entry(r, key);
        if (!value) {
            if (i < 0)
                return false;
            p.lines.removeAt(i);
            return true;
        }
        if (i >= 0) {
            if (p.lines[i].value == *value)
                return false;
            p.lines[i] = parseLine(p.lines[i].name + u'=' + *value);
            p.lines[i].value = *value; // keeps blanks the caller asked for
            return true;
        }
        const Line entry = [&] {
            Line l = parseLine(key + u'=' + *value);
            l.value = *value;
            return l;
        }();
        if (r.header < 0) {
            if (!p.lines.isEmpty() && p.lines.back().kind != Line::Blank)
                p.lines << Line();
            p.lines << parseLine(u'[' + section + u']') << entry;
            return true;
        }
        // After the section's last non-blank line, so blank separators stay
        // in front of the next section.
        qsizetype at = r.end;
        while (at > r.begin && p.lines[at - 1].kind == Line::Blank)
            --at;
        p.lines.insert(at, entry);
        return true;
    });
}

bool DeletePrivateProfileSection(const QString &section, const QString &fileName)
{
    return modify(fileName, [&](Profile &p) {
        const Profile::Range r = p.section(section);
        if (r.header < 0)
            return false;
        p.lines.remove(r.header, r.end - r.header);
        return true;
    });
}

QStringList sectionNames(const QString &fileName)
{
    QStringList names;
    for (const Line &l : Profile::load(fileName).lines)
        if (l.kind == Line::Section)
            names << l.name;
    return names;
}

QStringList keyNames(const QString &fileName, const QString &section)
{
    const Profile p = Profile::load(fileName);
    const Profile::Range r = p.section(section);
    QStringList names;
    if (r.header >= 0)
        for (qsizetype i = r.begin; i < r.end; ++i)
            if (p.lines[i].kind == Line::Entry)
                names << p.lines[i].name;
    return names;
}

QString readFailure(const QString &fileName)
{
    const Profile p = Profile::load(fileName);
    return p.unreadable ? p.reason : QString();
}

QString lastWriteFailure()
{
    return t_writeFailure;
}

void setReadFault(std::function<bool(const QString &path)> fault)
{
    QMutexLocker locker(&faultMutex);
    readFault() = std::move(fault);
}

void setWriteFault(std::function<bool(const QString &path)> fault)
{
    QMutexLocker locker(&faultMutex);
    writeFault() = std::move(fault);
}

} // namespace tvl::ini
