// libFuzzer target: any bytes as a profile (INI) file, read and written
// through the functions the programs call. Every write goes through a whole
// read and rewrite of the file, so after each of a few writes every value
// must read as before, except the one the write changed (a write the file
// cannot hold is refused and changes none): a key added in a section of its
// own, a value replaced by another value of the file, a key deleted, a
// section deleted. Bytes that are no text (a NUL or a control character no
// settings file holds) read as no values, and every write leaves them be.
#include "platform/ini/Ini.h"

#include "tests/fuzz/FuzzSupport.h"

#include <limits>

using tvl::fuzz::check;
namespace ini = tvl::ini;

namespace {

const QString kProbeSection = QStringLiteral("tvl fuzz probe");
const QString kProbeKey = QStringLiteral("added");
// What the functions return for a missing key; no value in a file can hold it.
const QString kMissing = QStringLiteral("\n(missing)\n");

bool sameName(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

qsizetype countOf(const QStringList &names, const QString &name)
{
    qsizetype n = 0;
    for (const QString &x : names)
        n += sameName(x, name) ? 1 : 0;
    return n;
}

// Whether the bytes are text a settings file can hold: line ends, tabs, form
// feeds and the old end-of-file mark among the control characters.
bool isText(const uint8_t *data, size_t size)
{
    for (size_t i = 0; i < size; ++i) {
        const uint8_t c = data[i];
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v' && c != 0x1a)
            return false;
    }
    return true;
}

struct Value {
    QString section, key, value;
};

// Every value a program can read: the first section of each name, the first
// key of each name in it, as GetPrivateProfileString gives it (no length
// limit). One snapshot answers all of them, as single reads of the file would.
struct Values {
    QStringList sections; // as listed, with repeats
    QList<QStringList> keys;
    QList<Value> values;
};

QString valueOf(const QString &path, const QString &section, const QString &key)
{
    return ini::GetPrivateProfileString(section, key, kMissing, path, std::numeric_limits<int>::max());
}

Values readValues(const QString &path)
{
    Values v;
    v.sections = ini::sectionNames(path);
    const ini::ProfileSnapshot snapshot(path);
    for (qsizetype s = 0; s < v.sections.size(); ++s) {
        const QString &section = v.sections[s];
        if (countOf(v.sections.first(s), section) > 0) {
            v.keys << QStringList();
            continue;
        }
        const QStringList keys = ini::keyNames(path, section);
        v.keys << keys;
        for (qsizetype k = 0; k < keys.size(); ++k) {
            if (countOf(keys.first(k), keys[k]) > 0)
                continue;
            const QString value =
                snapshot.GetPrivateProfileString(section, keys[k], kMissing, std::numeric_limits<int>::max());
            check(value != kMissing, "a listed key has a value");
            v.values << Value{section, keys[k], value};
        }
    }
    if (!v.values.isEmpty()) {
        const Value &first = v.values.front();
        check(valueOf(path, first.section, first.key) == first.value,
              "the snapshot answers as a read of the file");
    }
    return v;
}

void checkValues(const QString &path, const QList<Value> &expected, const char *after)
{
    const QList<Value> now = readValues(path).values;
    bool same = now.size() == expected.size();
    for (qsizetype i = 0; same && i < now.size(); ++i)
        same = now[i].section == expected[i].section && now[i].key == expected[i].key &&
               now[i].value == expected[i].value;
    check(same, after);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString path = tvl::fuzz::writeInput(QStringLiteral("settings.ini"), data, size);
    const Values read = readValues(path);
    if (!isText(data, size)) {
        check(read.values.isEmpty(), "a file that is no text holds no values");
        check(!ini::WritePrivateProfileString(kProbeSection, kProbeKey, QStringLiteral("1"), path),
              "no key is added to a file that is no text");
        check(tvl::fuzz::readWhole(path) == QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)),
              "a file that is no text keeps its bytes");
        return 0;
    }
    QList<Value> expected = read.values;

    // A key in a section of its own: the file is rewritten, nothing else changes.
    if (countOf(read.sections, kProbeSection) == 0) {
        check(ini::WritePrivateProfileString(kProbeSection, kProbeKey, QStringLiteral("1"), path),
              "adding a key succeeds");
        expected << Value{kProbeSection, kProbeKey, QStringLiteral("1")};
        checkValues(path, expected, "adding a key in a section of its own changes no other value");
    }
    if (read.values.isEmpty())
        return 0;

    // The first value replaced by the last one, each in full (quotes kept).
    // A write the file could not hold is refused and changes nothing.
    const Value first = read.values.front();
    const Value last = read.values.back();
    const std::optional<QString> lastWhole = ini::readValue(path, last.section, last.key);
    check(lastWhole.has_value(), "a listed key has a whole value");
    if (ini::WritePrivateProfileString(first.section, first.key, *lastWhole, path)) {
        check(ini::readValue(path, first.section, first.key) == lastWhole, "the new value reads in full");
        expected.front().value = last.value;
    }
    checkValues(path, expected, "replacing a value changes that value only");

    // The last key deleted, unless a second key of its name would show then.
    const qsizetype lastSection = read.sections.indexOf(last.section);
    if (countOf(read.keys[lastSection], last.key) == 1) {
        check(ini::WritePrivateProfileString(last.section, last.key, std::nullopt, path),
              "deleting a key succeeds");
        expected.removeAt(read.values.size() - 1);
        checkValues(path, expected, "deleting a key removes that key only");
    }

    // The first value's section deleted, unless it is there twice.
    if (countOf(read.sections, first.section) == 1) {
        check(ini::DeletePrivateProfileSection(first.section, path), "deleting a section succeeds");
        expected.removeIf([&](const Value &v) { return v.section == first.section; });
        checkValues(path, expected, "deleting a section removes that section only");
    }
    return 0;
}
