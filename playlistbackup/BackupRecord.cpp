#include "playlistbackup/BackupRecord.h"

#include "platform/fileid/MountAbilities.h"
#include "platform/safewrite/SafeFile.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QScopeGuard>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace tvl {

namespace {

// The first line: what the file is, its layout's version, the station that
// wrote it, the backup folder's identity, then the record's generation (one
// more with each whole write; layout 2 had none), then the folder's own
// name the station gave it (layout 5 on; the station keeps it too), which
// proves the folder where its file system has no identity of its own. Each further line one folder
// or one file:
//   G <group> <identity> <name>
//   F <playlist> <written> <pending> <version> <folder>/<name>
// where the identity and the version are in the text form of the safe-write
// layer (FileId.h: the file system's own identity, which a remount keeps,
// the device, inode and mark; the version adds length and times), written
// and pending are <length>:<hash>, each "-" when not known. Layouts 2 and 3
// kept the identity as "<device> <inode> <mark>" (each "-" when not known)
// and the version as <device>:<inode>:<length>:<modified>:<changed>: such
// lines are still read (their identities compared by the device), and the
// next whole write gives them the present form. Names come last: they
// may hold blanks, never a line break (control characters are escaped in
// every name the backup makes). The record's lines end with "S " and the
// hash of all the lines before it. Files noted since then follow, a part at
// a time: their "F" lines (each takes the place of the line of the same
// playlist and path, or is added), then "S " and the hash of the seal before
// and the part's lines, so a part proves itself only after the record it
// was added to. What follows the last seal is a part whose writing was cut
// short (the safe-write layer takes it back at the next start): none of its
// files was touched yet, and it is not read.
const QByteArray kHeader = "Rollwarden-Record 5";
const QByteArray kHeaderWithoutName = "Rollwarden-Record 4";
const QByteArray kHeaderByDevice = "Rollwarden-Record 3";
const QByteArray kHeaderWithoutGeneration = "Rollwarden-Record 2";
const QByteArray kSeal = "S ";
// A record larger than this is not read: no backup folder holds that many files.
constexpr qint64 kMaxRecordBytes = qint64(256) << 20;
// Nor is a backup file larger than this: no playlist has that many entries.
constexpr qint64 kMaxBackupBytes = qint64(256) << 20;

QByteArray sealOf(QByteArrayView text)
{
    return QCryptographicHash::hash(text, QCryptographicHash::Blake2b_256).toHex();
}

// The seal of a part noted after the one sealed with previous.
QByteArray sealAfter(const QByteArray &previous, QByteArrayView part)
{
    QCryptographicHash hash(QCryptographicHash::Blake2b_256);
    hash.addData(previous);
    hash.addData(part);
    return hash.result().toHex();
}

// A record's text as far as it proves itself: the record's own lines, the
// lines of each part noted after it, the last seal and where it ends.
struct Sealed {
    QList<QByteArray> lines; // the record's, without the seal
    QList<QByteArray> noted; // the parts' "F" lines, in their order
    QByteArray seal;
    qsizetype end = 0; // after the last seal's line
    int parts = 0;     // noted after the record's own lines
};

std::optional<Sealed> sealedText(const QByteArray &text)
{
    Sealed sealed;
    qsizetype partAt = 0;
    for (qsizetype at = 0; at < text.size();) {
        const qsizetype lineEnd = text.indexOf('\n', at);
        if (lineEnd < 0)
            break; // a line cut short: in a part that was never sealed
        if (text.at(at) == 'S' && lineEnd - at > kSeal.size() && text.mid(at, kSeal.size()) == kSeal) {
            const QByteArrayView part = QByteArrayView(text).sliced(partAt, at - partAt);
            const QByteArray expected = sealed.seal.isEmpty() ? sealOf(part) : sealAfter(sealed.seal, part);
            if (text.mid(at + kSeal.size(), lineEnd - at - kSeal.size()) != expected)
                return std::nullopt;
            QList<QByteArray> lines = part.toByteArray().split('\n');
            lines.removeLast(); // after the part's last line break
            if (sealed.seal.isEmpty()) {
                sealed.lines = std::move(lines);
            } else {
                sealed.noted << lines;
                ++sealed.parts;
            }
            sealed.seal = expected;
            partAt = lineEnd + 1;
            sealed.end = partAt;
        }
        at = lineEnd + 1;
    }
    if (sealed.seal.isEmpty())
        return std::nullopt;
    return sealed;
}

// The fields of a line before its name, and the name.
bool splitLine(const QByteArray &line, int fields, QList<QByteArray> &out, QString &name)
{
    out.clear();
    qsizetype at = 0;
    for (int i = 0; i < fields; ++i) {
        const qsizetype blank = line.indexOf(' ', at);
        if (blank < 0)
            return false;
        out << line.mid(at, blank - at);
        at = blank + 1;
    }
    name = QString::fromUtf8(line.mid(at));
    return !name.isEmpty();
}

std::optional<quint64> unsignedOf(const QByteArray &field)
{
    bool ok = false;
    const quint64 n = field.toULongLong(&ok);
    return ok ? std::optional<quint64>(n) : std::nullopt;
}

// An identity of an earlier layout, in three fields from `from`.
bool idByDevice(const QList<QByteArray> &fields, qsizetype from, std::optional<fileid::FileId> &id)
{
    id.reset();
    if (fields[from] == "-")
        return fields[from + 1] == "-" && fields[from + 2] == "-";
    const auto device = unsignedOf(fields[from]);
    const auto inode = unsignedOf(fields[from + 1]);
    const auto mark = unsignedOf(fields[from + 2]);
    if (!device || !inode || !mark)
        return false;
    id = fileid::FileId{*device, *inode, *mark, {}};
    return true;
}

bool idOfField(const QByteArray &field, std::optional<fileid::FileId> &id)
{
    id.reset();
    if (field == "-")
        return true;
    id = fileid::FileId::fromText(field);
    return id.has_value();
}

QByteArray idText(const std::optional<fileid::FileId> &id)
{
    return id ? id->text() : QByteArray("-");
}

// A folder line's identity and name: of the present layout ("<identity>
// <name>") or of an earlier one ("<device> <inode> <mark> <name>").
bool folderOfLine(const QByteArray &line, std::optional<fileid::FileId> &id, QString &name)
{
    // After "G <group> ".
    const qsizetype at = line.indexOf(' ', 2) + 1;
    if (at <= 0)
        return false;
    const QByteArray rest = line.mid(at);
    QList<QByteArray> fields;
    const qsizetype first = rest.indexOf(' ');
    const QByteArray head = rest.left(first);
    const bool byDevice = !head.contains(':') && (head != "-" || rest.startsWith("- - - "));
    if (byDevice) {
        if (!splitLine(rest, 3, fields, name))
            return false;
        return idByDevice(fields, 0, id);
    }
    return splitLine(rest, 1, fields, name) && idOfField(fields[0], id);
}

bool contentOfField(const QByteArray &field, BackupRecord::Content &content)
{
    content = {};
    if (field == "-")
        return true;
    const qsizetype colon = field.indexOf(':');
    if (colon <= 0)
        return false;
    bool ok = false;
    content.size = field.left(colon).toLongLong(&ok);
    content.hash = QByteArray::fromHex(field.mid(colon + 1));
    return ok && content.size >= 0 && content.hash.size() == 32;
}

// A version of the present layout, or of an earlier one.
bool versionOfField(const QByteArray &field, fileid::FileVersion &version)
{
    version = {};
    if (field == "-")
        return true;
    if (field.count(':') != 4) {
        const std::optional<fileid::FileVersion> read = fileid::FileVersion::fromText(field);
        if (!read || !read->known())
            return false;
        version = *read;
        return true;
    }
    const QList<QByteArray> parts = field.split(':');
    bool ok[5] = {};
    version.id.device = parts[0].toULongLong(&ok[0]);
    version.id.inode = parts[1].toULongLong(&ok[1]);
    version.size = parts[2].toLongLong(&ok[2]);
    version.modifiedNs = parts[3].toLongLong(&ok[3]);
    version.changedNs = parts[4].toLongLong(&ok[4]);
    return ok[0] && ok[1] && ok[2] && ok[3] && ok[4] && version.size >= 0;
}

QByteArray versionText(const fileid::FileVersion &version)
{
    return version.known() ? version.text() : QByteArray("-");
}

// A file's line, made in one piece: a record holds one per file, and the
// station keeps them too, so a run makes thousands.
QByteArray lineOf(qint64 playlist, const BackupRecord::File &file)
{
    const QByteArray folder = file.folder.toUtf8();
    const QByteArray name = file.name.toUtf8();
    QByteArray line;
    line.reserve(192 + folder.size() + name.size());
    char number[24];
    const auto addNumber = [&](qint64 value) {
        line.append(number, std::to_chars(number, number + sizeof number, value).ptr - number);
    };
    const auto addContent = [&](const BackupRecord::Content &content) {
        if (!content.known()) {
            line += '-';
            return;
        }
        addNumber(content.size);
        line += ':';
        line += content.hash.toHex(); // in one piece, not a digit at a time
    };
    line += "F ";
    addNumber(playlist);
    line += ' ';
    addContent(file.written);
    line += ' ';
    addContent(file.pending);
    line += ' ';
    line += versionText(file.seen);
    line += ' ';
    line += folder;
    line += '/';
    line += name;
    line += '\n';
    return line;
}

// Puts file among a playlist's files: in place of the one of the same
// folder and name, or added.
void putFile(QList<BackupRecord::File> &files, const BackupRecord::File &file)
{
    for (BackupRecord::File &recorded : files) {
        if (recorded.folder == file.folder && recorded.name == file.name) {
            recorded = file;
            return;
        }
    }
    files << file;
}

QString systemText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// What a record's first line says.
struct Header {
    bool current = false; // of the present layout
    QString station;
    std::optional<fileid::FileId> folder;
    quint64 generation = 0;
    QString folderName; // the folder's own name; empty before layout 5
};

// A folder's own name: 32 hex digits.
bool isFolderName(const QByteArray &field)
{
    if (field.size() != 32)
        return false;
    for (const char c : field)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

std::optional<Header> headerOf(const QByteArray &line)
{
    const QList<QByteArray> fields = line.split(' ');
    Header header;
    if (fields.size() < 2)
        return std::nullopt;
    const QByteArray layout = fields[0] + ' ' + fields[1];
    std::optional<quint64> generation = 0;
    if ((fields.size() == 6 && layout == kHeader) || (fields.size() == 5 && layout == kHeaderWithoutName)) {
        header.current = true;
        generation = unsignedOf(fields[4]);
        if (!idOfField(fields[3], header.folder))
            return std::nullopt;
        if (layout == kHeader) {
            if (!isFolderName(fields[5]))
                return std::nullopt;
            header.folderName = QString::fromLatin1(fields[5]);
        }
    } else if (fields.size() == 7 && layout == kHeaderByDevice) {
        generation = unsignedOf(fields[6]);
        if (!idByDevice(fields, 3, header.folder))
            return std::nullopt;
    } else if (fields.size() != 6 || layout != kHeaderWithoutGeneration ||
               !idByDevice(fields, 3, header.folder)) {
        return std::nullopt;
    }
    if (!generation)
        return std::nullopt;
    header.generation = *generation;
    header.station = QString::fromLatin1(fields[2]);
    return header;
}

// The bytes of the regular file of that name in folder, opened without
// following a link and without blocking; the reason when there are none.
std::optional<QByteArray> readRegular(const BackupDir &folder, const QString &name, qint64 maxBytes,
                                      QString &reason, int &error, fileid::FileVersion *versionOut = nullptr)
{
    const int fd = folder.openFile(name);
    if (fd < 0) {
        error = errno;
        reason = error == ELOOP ? QStringLiteral("ist eine Verknüpfung") : systemText(error);
        return std::nullopt;
    }
    struct stat st {};
    std::optional<QByteArray> bytes;
    error = 0;
    if (::fstat(fd, &st) != 0) {
        error = errno;
        reason = systemText(error);
    } else if (!S_ISREG(st.st_mode)) {
        reason = QStringLiteral("ist keine gewöhnliche Datei");
    } else if (st.st_size > maxBytes) {
        reason = QStringLiteral("ist zu groß");
    } else {
        if (versionOut && !fileid::versionOf(fd, *versionOut))
            *versionOut = {};
        QByteArray data;
        data.resize(qsizetype(st.st_size));
        qsizetype got = 0;
        bool failed = false;
        for (;;) {
            if (got == data.size())
                data.resize(got + 4096); // grown since it was looked at
            const ssize_t n = ::read(fd, data.data() + got, size_t(data.size() - got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                error = errno;
                reason = systemText(error);
                failed = true;
                break;
            }
            if (n == 0)
                break;
            got += n;
            if (got > maxBytes) {
                reason = QStringLiteral("ist zu groß");
                failed = true;
                break;
            }
        }
        if (!failed) {
            data.truncate(got);
            bytes = std::move(data);
        }
    }
    ::close(fd);
    return bytes;
}

} // namespace

BackupRecord::BackupRecord(BackupDir::Ptr base, const QString &station, const QString &fileName)
    : m_dir(std::move(base)), m_base(m_dir->path()), m_station(station), m_fileName(fileName)
{
}

QString BackupRecord::fileNameFor(const QString &station, int copy)
{
    return copy <= 1 ? QStringLiteral(".Rollwarden.%1.record").arg(station)
                     : QStringLiteral(".Rollwarden.%1.%2.record").arg(station).arg(copy);
}

bool BackupRecord::isRecordName(const QString &name)
{
    return name.startsWith(QLatin1String(".Rollwarden.")) && name.endsWith(QLatin1String(".record")) &&
           name.size() > 19;
}

BackupRecord::Content BackupRecord::contentOf(const QByteArray &bytes)
{
    return {bytes.size(), QCryptographicHash::hash(bytes, QCryptographicHash::Blake2b_256)};
}

std::optional<BackupRecord::Content> BackupRecord::contentIn(const BackupDir &folder, const QString &name,
                                                             const QList<Content> &expected,
                                                             fileid::FileVersion *checked)
{
    const int fd = folder.openFile(name);
    if (fd < 0)
        return std::nullopt;
    const auto closing = qScopeGuard([fd] { ::close(fd); });
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    if (checked && !fileid::versionOf(fd, *checked))
        *checked = {};
    // A file of a length no expected content has is not read; nor is one
    // longer than any backup can be, which is none of the backup's.
    if (expected.isEmpty() && st.st_size > kMaxBackupBytes)
        return std::nullopt;
    if (!expected.isEmpty() && std::none_of(expected.cbegin(), expected.cend(),
                                            [&](const Content &c) { return c.size == st.st_size; }))
        return Content{st.st_size, QByteArray()};
    // Hashed a piece at a time: what a file holds is never all in memory.
    QCryptographicHash hash(QCryptographicHash::Blake2b_256);
    QByteArray piece(qsizetype(64) << 10, Qt::Uninitialized);
    qint64 size = 0;
    for (;;) {
        const ssize_t n = ::read(fd, piece.data(), size_t(piece.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        hash.addData(QByteArrayView(piece.constData(), n));
        size += n;
        // Grown meanwhile beyond any backup: none of the backup's.
        if (size > std::max(kMaxBackupBytes, qint64(st.st_size)))
            return expected.isEmpty() ? std::nullopt : std::optional<Content>(Content{size, QByteArray()});
    }
    return Content{size, hash.result()};
}

std::optional<QString> BackupRecord::stationOf(const BackupDir &folder, const QString &name)
{
    QString reason;
    int error = 0;
    const std::optional<QByteArray> text = readRegular(folder, name, kMaxRecordBytes, reason, error);
    if (!text)
        return std::nullopt;
    const std::optional<Sealed> sealed = sealedText(*text);
    if (!sealed || sealed->lines.isEmpty())
        return std::nullopt;
    const std::optional<Header> header = headerOf(sealed->lines.first());
    if (!header)
        return std::nullopt;
    return header->station;
}

bool BackupRecord::readLine(const QByteArray &line, bool folders, bool noted)
{
    QList<QByteArray> fields;
    QString path;
    if (line.startsWith("G ") && folders) {
        Folder folder;
        if (!folderOfLine(line, folder.id, folder.name) || !splitLine(line, 2, fields, path))
            return false;
        const std::optional<quint64> group = unsignedOf(fields[1]);
        if (!group)
            return false;
        m_folders[qint64(*group)] = folder;
        return true;
    }
    if (!line.startsWith("F "))
        return false;
    File entry;
    if (!splitLine(line, 5, fields, path) || !contentOfField(fields[2], entry.written) ||
        !contentOfField(fields[3], entry.pending) || !versionOfField(fields[4], entry.seen))
        return false;
    const std::optional<quint64> playlist = unsignedOf(fields[1]);
    const qsizetype slash = path.indexOf(QLatin1Char('/'));
    if (!playlist || slash <= 0 || slash + 1 >= path.size())
        return false;
    entry.folder = path.left(slash);
    entry.name = path.mid(slash + 1);
    if (noted) // noted later: in place of its line
        putFile(m_files[qint64(*playlist)], entry);
    else
        m_files[qint64(*playlist)] << entry;
    return true;
}

BackupRecord::Loaded BackupRecord::load(QString *reason, bool anyFolder)
{
    m_folders.clear();
    m_files.clear();
    m_dirs.clear();
    m_generation = 0;
    m_parts = 0;
    m_asRead = false;
    m_earlier = false;
    m_movedFrom.reset();
    m_folderName.clear();
    QString why;
    int error = 0;
    auto refused = [&](const QString &text) {
        m_folders.clear();
        m_files.clear();
        if (reason)
            *reason = text;
        return Loaded::Refused;
    };
    m_onDisk.reset();
    m_foldersChanged = false;
    fileid::FileVersion read;
    const std::optional<QByteArray> text =
        readRegular(*m_dir, m_fileName, kMaxRecordBytes, why, error, &read);
    if (!text)
        return error == ENOENT ? Loaded::Missing : refused(why);
    // The seals first: nothing of a record that does not prove itself is believed.
    const std::optional<Sealed> sealed = sealedText(*text);
    if (!sealed || sealed->lines.isEmpty())
        return refused(QStringLiteral("ist beschädigt (Prüfsumme falsch)"));
    const QList<QByteArray> &lines = sealed->lines;
    const std::optional<Header> header = headerOf(lines[0]);
    if (!header)
        return refused(QStringLiteral("hat ein unbekanntes Format"));
    if (header->station != m_station)
        return refused(QStringLiteral("stammt von einer anderen Station"));
    // The folder is the one on record by its file system's identity; where
    // that has none of its own (its device number stands in, which a replug
    // moves and another disk may take), by the name the station gave it and
    // wrote here, never by the device (while the station knows no name, an
    // earlier version's record is taken by the device as before).
    const fileid::FileId &here = m_dir->id();
    const bool sameId = header->folder && *header->folder == here;
    const bool proven = fileid::identityTells(here, header->folder.value_or(here)) || m_expectedName.isEmpty()
                            ? sameId
                            : header->folderName == m_expectedName;
    if (!proven && !anyFolder)
        return refused(QStringLiteral("gehört zu einem anderen Ordner"));
    m_folderName = header->folderName;
    // Reached through another device since: the group folders on record
    // were seen through the device the folder had then.
    m_movedFrom = sameId || !proven ? std::nullopt : header->folder;
    const qsizetype own = lines.size();
    for (qsizetype i = 1; i < own + sealed->noted.size(); ++i) {
        if (!readLine(i < own ? lines[i] : sealed->noted[i - own], i < own, i >= own))
            return refused(QStringLiteral("hat eine unlesbare Zeile %1").arg(i + 1));
    }
    // A record without the folder's name is given it with its next write,
    // and one read through another device gets the folders' present identities.
    m_earlier = !header->current || header->folderName.isEmpty();
    m_asRead = !m_earlier && !m_movedFrom;
    for (auto &[group, folder] : m_folders)
        throughPresentDevice(folder.id);
    // A group folder an earlier layout knew by its device alone is known by
    // its file system from now on, while the device still says it is the one.
    for (auto &[group, folder] : m_folders) {
        if (header->current)
            break;
        if (!folder.id || fileid::identityTells(*folder.id))
            continue;
        m_asRead = false;
        m_earlier = true;
        if (const BackupDir::Ptr dir = m_dir->folder(folder.name); dir && dir->id() == *folder.id) {
            folder.id = dir->id();
            m_dirs[folder.name] = dir;
        }
    }
    m_generation = header->generation;
    m_parts = sealed->parts;
    // Notes are added to it as it stands, when nothing after its last seal
    // needs to go first.
    if (sealed->end == text->size() && read.known())
        m_onDisk = OnDisk{read.id, sealed->end, sealed->seal};
    return Loaded::Yes;
}

QByteArray BackupRecord::text(quint64 generation) const
{
    QByteArray text = kHeader + ' ' + m_station.toLatin1() + ' ' + m_dir->id().text() + ' ' +
                      QByteArray::number(generation) + ' ' + folderName().toLatin1() + '\n';
    for (const auto &[group, folder] : m_folders)
        text +=
            "G " + QByteArray::number(group) + ' ' + idText(folder.id) + ' ' + folder.name.toUtf8() + '\n';
    for (const auto &[playlist, files] : m_files) {
        for (const File &file : files)
            text += lineOf(playlist, file);
    }
    return text;
}

void BackupRecord::save() const
{
    // Never written through a link or into anything else that took its name.
    const std::optional<struct stat> there = m_dir->statAt(m_fileName);
    if (there && !S_ISREG(there->st_mode))
        throw std::runtime_error(
            QStringLiteral("%1: ist keine gewöhnliche Datei").arg(filePath()).toStdString());
    // The very record this one wrote or read last, and nothing added since:
    // left as it is when it would say the same again (nothing changed since
    // it was read or written, or the same text made again).
    if (m_onDisk && m_parts == 0 && there) {
        const std::optional<fileid::FileVersion> now = m_dir->versionAt(m_fileName);
        const auto same = [&] {
            if (m_asRead)
                return true;
            const QByteArray again = text(m_generation);
            return again.size() + kSeal.size() + m_onDisk->seal.size() + 1 == m_onDisk->size &&
                   sealOf(again) == m_onDisk->seal;
        };
        if (now && now->id == m_onDisk->id && now->size == m_onDisk->size && same()) {
            m_foldersChanged = false;
            return;
        }
    }
    const quint64 next = m_generation + 1;
    QByteArray text = this->text(next);
    const QByteArray seal = sealOf(text);
    text += kSeal + seal + '\n';
    if (!m_dir->writable(m_fileName))
        throw std::runtime_error(QStringLiteral("%1: Der Sicherungsordner steht nicht mehr an seinem Platz.")
                                     .arg(filePath())
                                     .toStdString());
    m_onDisk.reset();
    // Written through the folder's handle; a record with other names (a
    // snapshot's) is replaced, so they keep what they hold.
    safewrite::SafeFile file;
    safewrite::SafeFile::Options options;
    options.create = true;
    options.replaceLinked = true;
    if (!file.openAt(m_dir->handle(), m_fileName, options) || !file.write(text) || !file.commitNow(m_writes))
        throw std::runtime_error(file.errorText().toStdString());
    m_generation = next;
    m_parts = 0;
    m_foldersChanged = false;
    m_asRead = true;
    m_earlier = false;
    // What now stands at its name (a note checks it ends with this seal).
    if (const std::optional<fileid::FileVersion> now = m_dir->versionAt(m_fileName))
        m_onDisk = OnDisk{now->id, qint64(text.size()), seal};
}

void BackupRecord::note(const QList<std::pair<qint64, File>> &files)
{
    if (files.isEmpty())
        return;
    m_asRead = false;
    for (const auto &[playlist, file] : files)
        putFile(m_files[playlist], file);
    if (!m_onDisk || m_foldersChanged || !appendNote(files))
        save();
}

bool BackupRecord::appendNote(const QList<std::pair<qint64, File>> &files) const
{
    const OnDisk disk = *m_onDisk;
    QByteArray part;
    for (const auto &[playlist, file] : files)
        part += lineOf(playlist, file);
    const QByteArray seal = sealAfter(disk.seal, part);
    part += kSeal + seal + '\n';
    const QByteArray lastLine = kSeal + disk.seal + '\n';
    // Added only to the very record this one wrote or read last: the same
    // file (no link), as long as it was then, ending with its last seal,
    // and with no other name: a record with other names (a snapshot's) is
    // saved whole, as a new file, so they keep what they hold. Added
    // through the safe-write layer, in place under its undo journal: after
    // a kill the record is as it was or has the whole part.
    const std::optional<struct stat> st = m_dir->statAt(m_fileName);
    const std::optional<fileid::FileVersion> now = m_dir->versionAt(m_fileName);
    if (!st || !now || !S_ISREG(st->st_mode) || st->st_nlink != 1 || !(now->id == disk.id) ||
        now->size != disk.size || disk.size < lastLine.size() || !m_dir->writable(m_fileName))
        return false;
    safewrite::SafeFile file;
    safewrite::SafeFile::Options options;
    options.replaceLinked = true;
    if (!file.openAt(m_dir->handle(), m_fileName, options) || file.size() != disk.size ||
        file.read(disk.size - lastLine.size(), lastLine.size()) != lastLine)
        return false;
    m_onDisk.reset(); // known again once the part is there
    if (!file.copy(0, disk.size) || !file.write(part) || !file.commitNow(m_writes))
        return false;
    m_onDisk = OnDisk{disk.id, disk.size + part.size(), seal};
    ++m_parts;
    return true;
}

QByteArray BackupRecord::folderLine(qint64 group) const
{
    const Folder *recorded = folder(group);
    if (!recorded)
        return QByteArray();
    return "G " + QByteArray::number(group) + ' ' + idText(recorded->id) + ' ' + recorded->name.toUtf8();
}

QByteArray BackupRecord::fileLine(qint64 playlist) const
{
    const auto it = m_files.find(playlist);
    if (it == m_files.end() || it->second.isEmpty())
        return QByteArray();
    // The bytes it holds and where: enough to know it again.
    const File &file = it->second.first();
    return lineOf(playlist, File{file.folder, file.name, file.written, {}, {}}).chopped(1);
}

void BackupRecord::addNewer(const QList<QByteArray> &lines)
{
    m_asRead = false;
    BackupRecord newer(m_dir, m_station, m_fileName);
    for (const QByteArray &line : lines)
        newer.readLine(line, true, true);
    for (auto &[group, folder] : newer.m_folders) {
        throughPresentDevice(folder.id);
        const Folder *known = this->folder(group);
        if (!known || known->name != folder.name || known->id != folder.id)
            setFolder(group, folder);
    }
    for (const auto &[playlist, files] : newer.m_files) {
        QList<File> &known = m_files[playlist];
        for (const File &file : files) {
            File taken = file;
            for (qsizetype i = 0; i < known.size(); ++i) {
                if (known[i].folder != file.folder || known[i].name != file.name)
                    continue;
                // The bytes this record knew it by may still be there (a
                // whole folder put back): the other bytes it may hold.
                const Content &old = known[i].written.known() ? known[i].written : known[i].pending;
                if (!(old == file.written))
                    taken.pending = old;
                known.removeAt(i);
                break;
            }
            // The backup the playlist has now comes first.
            known.prepend(taken);
        }
    }
}

const BackupRecord::Folder *BackupRecord::folder(qint64 group) const
{
    const auto it = m_folders.find(group);
    return it == m_folders.end() ? nullptr : &it->second;
}

void BackupRecord::setFolder(qint64 group, const Folder &folder, BackupDir::Ptr dir)
{
    m_asRead = false;
    Folder &recorded = m_folders[group];
    if (recorded.name != folder.name || recorded.id != folder.id) {
        m_foldersChanged = true;
        m_dirs.erase(recorded.name);
        m_dirs.erase(folder.name);
    }
    recorded = folder;
    if (dir && folder.id && dir->id() == *folder.id)
        m_dirs[folder.name] = std::move(dir);
}

void BackupRecord::forgetFolder(qint64 group)
{
    m_asRead = false;
    const auto it = m_folders.find(group);
    if (it == m_folders.end())
        return;
    m_dirs.erase(it->second.name);
    m_folders.erase(it);
    m_foldersChanged = true;
}

void BackupRecord::renameFolder(qint64 group, const QString &newName)
{
    m_asRead = false;
    const auto it = m_folders.find(group);
    if (it == m_folders.end() || it->second.name == newName)
        return;
    m_foldersChanged = true;
    const QString oldName = std::exchange(it->second.name, newName);
    m_dirs.erase(oldName);
    m_dirs.erase(newName);
    for (auto &[playlist, files] : m_files) {
        for (File &file : files)
            if (file.folder == oldName)
                file.folder = newName;
    }
}

void BackupRecord::throughPresentDevice(std::optional<fileid::FileId> &id) const
{
    if (m_movedFrom && id && !fileid::identityTells(*id) && id->device == m_movedFrom->device)
        id->device = m_dir->id().device;
}

const QString &BackupRecord::folderName() const
{
    if (m_folderName.isEmpty()) {
        quint32 words[4];
        QRandomGenerator::system()->fillRange(words);
        m_folderName =
            QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(words), sizeof words).toHex());
    }
    return m_folderName;
}

bool BackupRecord::identitiesLast() const
{
    if (!m_identitiesLast)
        m_identitiesLast = fileid::identityTells(m_dir->id(), m_dir->id()) ||
                           !fileid::mountLacks(m_dir->handle(), QByteArray(), fileid::Ability::LastingInodes);
    return *m_identitiesLast;
}

bool BackupRecord::holdsOwnFile(const BackupDir &dir, const QString &recordedName) const
{
    bool recorded = false;
    for (const auto &[playlist, files] : m_files) {
        for (const File &file : files) {
            if (file.folder != recordedName)
                continue;
            recorded = true;
            QList<Content> expected;
            if (file.written.known())
                expected << file.written;
            if (file.pending.known())
                expected << file.pending;
            const std::optional<Content> now =
                expected.isEmpty() ? std::nullopt : contentIn(dir, file.name, expected);
            if (now && expected.contains(*now))
                return true;
        }
    }
    // A folder the backup put nothing in yet is known by its emptiness alone.
    return !recorded && dir.isEmpty();
}

BackupDir::Ptr BackupRecord::recordedFolderAt(const Folder &recorded, const QString &name) const
{
    BackupDir::Ptr dir = m_dir->folder(name);
    if (!dir)
        return nullptr;
    // Being made: only an empty folder can be the one a killed run made.
    if (!recorded.id)
        return dir->isEmpty() ? dir : nullptr;
    // Where identities last from one mount to the next, the same identity
    // is the same folder; where the file system has one of its own, another
    // identity is another folder.
    if (identitiesLast() && dir->id() == *recorded.id)
        return dir;
    if (fileid::identityTells(dir->id(), *recorded.id))
        return nullptr;
    // Reached through another device, or on a disk whose driver numbers its
    // folders anew with each mount (the same stick back in the same port
    // shows them under each other's numbers), a folder of the proven backup
    // folder is the backup's while it holds what the backup wrote into it,
    // never by its number.
    return (m_movedFrom || !identitiesLast()) && holdsOwnFile(*dir, recorded.name) ? dir : nullptr;
}

BackupDir::Ptr BackupRecord::folderDir(const QString &name) const
{
    if (const auto cached = m_dirs.find(name); cached != m_dirs.end())
        return cached->second;
    const Folder *recorded = nullptr;
    for (const auto &[group, folder] : m_folders) {
        if (folder.name == name) {
            recorded = &folder;
            break;
        }
    }
    BackupDir::Ptr dir = recorded ? recordedFolderAt(*recorded, name) : nullptr;
    m_dirs[name] = dir;
    return dir;
}

BackupDir::Ptr BackupRecord::groupFolderAt(qint64 group, const QString &name) const
{
    const Folder *recorded = folder(group);
    return recorded && recorded->id ? recordedFolderAt(*recorded, name) : nullptr;
}

std::optional<BackupRecord::Content> BackupRecord::ownContent(File &file, fileid::FileVersion *checked) const
{
    QList<Content> expected;
    if (file.written.known())
        expected << file.written;
    if (file.pending.known())
        expected << file.pending;
    if (expected.isEmpty())
        return std::nullopt;
    const BackupDir::Ptr dir = folderDir(file.folder);
    if (!dir)
        return std::nullopt;
    const std::optional<fileid::FileVersion> before = dir->versionAt(file.name);
    if (!before)
        return std::nullopt;
    // Unchanged since it was known to hold them, as long as its identity
    // tells it from a file put at its name since.
    if (file.written.known() && file.seen.known() && *before == file.seen && identitiesLast()) {
        if (checked)
            *checked = *before;
        return file.written;
    }
    fileid::FileVersion read;
    const std::optional<Content> now = contentIn(*dir, file.name, expected, &read);
    if (!now || !expected.contains(*now))
        return std::nullopt;
    // Read as it stood before (a change while it was read moves the version).
    if (*now == file.written && read == *before && dir->versionAt(file.name) == before)
        file.seen = *before;
    if (checked)
        *checked = read;
    return now;
}

} // namespace tvl
