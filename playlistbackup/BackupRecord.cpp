#include "playlistbackup/BackupRecord.h"

#include "platform/shell/SafeFile.h"

#include <QFile>

#include <stdexcept>
#include <sys/stat.h>

namespace tvl {

namespace {

// The first line: what the file is, its layout's version, then the backup
// folder's device and inode. Each further line one folder or one file:
//   G <group> <device> <inode> <name>
//   F <playlist> <+ written | ? pending> <device> <inode> <size> <modified> <folder>/<name>
// An identity not known yet is "-" in each of its places. Names come last:
// they may hold blanks, never a line break (control characters are escaped
// in every name the backup makes).
const QByteArray kHeader = "Rollwarden-Record 1";

QByteArray number(quint64 n)
{
    return QByteArray::number(n);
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

// An identity from its fields ("-" in the first: none); false when they are no identity.
bool idOf(const QList<QByteArray> &fields, qsizetype from, bool file, std::optional<BackupRecord::Id> &id)
{
    id.reset();
    if (fields[from] == "-")
        return true;
    BackupRecord::Id read;
    const auto device = unsignedOf(fields[from]);
    const auto inode = unsignedOf(fields[from + 1]);
    if (!device || !inode)
        return false;
    read.device = *device;
    read.inode = *inode;
    if (file) {
        bool sizeOk = false;
        bool timeOk = false;
        read.size = fields[from + 2].toLongLong(&sizeOk);
        read.modified = fields[from + 3].toLongLong(&timeOk);
        if (!sizeOk || !timeOk)
            return false;
    }
    id = read;
    return true;
}

QByteArray idText(const std::optional<BackupRecord::Id> &id, bool file)
{
    if (!id)
        return file ? "- - - -" : "- -";
    QByteArray text = number(id->device) + ' ' + number(id->inode);
    if (file)
        text += ' ' + QByteArray::number(id->size) + ' ' + QByteArray::number(id->modified);
    return text;
}

} // namespace

const QString &BackupRecord::FileName()
{
    static const QString name = QStringLiteral(".Rollwarden.record");
    return name;
}

BackupRecord::BackupRecord(const QString &base) : m_base(base) {}

std::optional<BackupRecord::Id> BackupRecord::folderId(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return std::nullopt;
    return Id{quint64(st.st_dev), quint64(st.st_ino), 0, 0};
}

std::optional<BackupRecord::Id> BackupRecord::fileId(const QString &path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return Id{quint64(st.st_dev), quint64(st.st_ino), qint64(st.st_size),
              qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

bool BackupRecord::anythingAt(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

bool BackupRecord::load()
{
    m_folders.clear();
    m_files.clear();
    QFile file(m_base + FileName());
    const std::optional<Id> base = folderId(m_base);
    if (!base || !file.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> lines = file.readAll().split('\n');
    QList<QByteArray> fields;
    QString name;
    if (lines.isEmpty() || !splitLine(lines[0], 2, fields, name) || fields[0] + ' ' + fields[1] != kHeader ||
        name != QString::number(base->device) + QLatin1Char(' ') + QString::number(base->inode))
        return false;
    bool ok = true;
    for (qsizetype i = 1; ok && i < lines.size(); ++i) {
        const QByteArray &line = lines[i];
        if (line.isEmpty())
            continue;
        if (line.startsWith("G ")) {
            Folder folder;
            ok = splitLine(line, 4, fields, folder.name) && idOf(fields, 2, false, folder.id);
            const auto group = ok ? unsignedOf(fields[1]) : std::nullopt;
            ok = ok && group;
            if (ok)
                m_folders[qint64(*group)] = folder;
        } else if (line.startsWith("F ")) {
            File entry;
            QString path;
            ok = splitLine(line, 7, fields, path) && (fields[2] == "+" || fields[2] == "?") &&
                 idOf(fields, 3, true, entry.id);
            const auto playlist = ok ? unsignedOf(fields[1]) : std::nullopt;
            const qsizetype slash = path.indexOf(QLatin1Char('/'));
            ok = ok && playlist && slash > 0 && slash + 1 < path.size();
            if (ok) {
                entry.folder = path.left(slash);
                entry.name = path.mid(slash + 1);
                entry.pending = fields[2] == "?";
                m_files[qint64(*playlist)] << entry;
            }
        } else {
            ok = false;
        }
    }
    if (!ok) {
        m_folders.clear();
        m_files.clear();
    }
    return ok;
}

void BackupRecord::save() const
{
    const std::optional<Id> base = folderId(m_base);
    if (!base)
        throw std::runtime_error(QStringLiteral("Pfad nicht gefunden: %1").arg(m_base).toStdString());
    QByteArray text = kHeader + ' ' + number(base->device) + ' ' + number(base->inode) + '\n';
    for (const auto &[group, folder] : m_folders)
        text += "G " + QByteArray::number(group) + ' ' + idText(folder.id, false) + ' ' +
                folder.name.toUtf8() + '\n';
    for (const auto &[playlist, files] : m_files) {
        for (const File &file : files)
            text += "F " + QByteArray::number(playlist) + (file.pending ? " ? " : " + ") +
                    idText(file.id, true) + ' ' + file.folder.toUtf8() + '/' + file.name.toUtf8() + '\n';
    }
    QString error;
    if (!shell::writeWholeFile(m_base + FileName(), text, &error))
        throw std::runtime_error(error.toStdString());
}

const BackupRecord::Folder *BackupRecord::folder(qint64 group) const
{
    const auto it = m_folders.find(group);
    return it == m_folders.end() ? nullptr : &it->second;
}

void BackupRecord::setFolder(qint64 group, const Folder &folder)
{
    m_folders[group] = folder;
}

void BackupRecord::forgetFolder(qint64 group)
{
    m_folders.erase(group);
}

void BackupRecord::renameFolder(qint64 group, const QString &newName)
{
    const auto it = m_folders.find(group);
    if (it == m_folders.end())
        return;
    const QString oldName = std::exchange(it->second.name, newName);
    for (auto &[playlist, files] : m_files) {
        for (File &file : files)
            if (file.folder == oldName)
                file.folder = newName;
    }
}

bool BackupRecord::owns(const Folder &folder) const
{
    const std::optional<Id> now = folderId(m_base + folder.name);
    return now && (!folder.id || (now->device == folder.id->device && now->inode == folder.id->inode));
}

bool BackupRecord::owns(const File &file) const
{
    const std::optional<Id> now = fileId(path(file));
    return now && (file.pending || now == file.id);
}

} // namespace tvl
