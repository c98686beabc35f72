#include "platform/gxmplay/Id3v2Reader.h"

#include "platform/audiogenie/Id3v2Layout.h"
#include "platform/audiogenie/Id3v2Text.h"
#include "platform/shell/OutsideFile.h"

#include <QFile>
#include <QHash>
#include <QList>
#include <QSet>
#include <QStringList>

#include <algorithm>

#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tvl::gxmplay {

namespace {

const QString kEntrySeparator = QStringLiteral("<NEXTTAG>");
const QString kFieldSeparator = QString(QChar(0xFF)) + QChar(0xFE);

namespace id3v2 = audiogenie::id3v2;

// A regular file opened for reading as every file from outside is (a pipe
// or a device is not opened, as reading it could block for ever), or the
// descriptor of one a caller opened so.
class TagFile {
public:
    // A track is read in pieces, never whole: no bound on its size.
    explicit TagFile(const QString &path)
        : m_own(path, shell::OutsideFile::Access::Read, shell::readInPieces())
    {
        m_fd = m_own.handle();
        m_size = m_own.size();
    }
    TagFile(int fd, qint64 size) : m_fd(fd), m_size(size) {}
    TagFile(const TagFile &) = delete;
    TagFile &operator=(const TagFile &) = delete;

    qint64 size() const { return m_size; }
    id3v2::ReadAt reader() const
    {
        return [fd = m_fd](qint64 offset, char *out, qint64 n) -> qint64 {
            qint64 done = 0;
            while (done < n) {
                const ssize_t got = ::pread(fd, out + done, size_t(n - done), off_t(offset + done));
                if (got <= 0)
                    break;
                done += got;
            }
            return done;
        };
    }
    bool open() const { return m_fd >= 0; }

private:
    shell::OutsideFile m_own;
    int m_fd = -1;
    qint64 m_size = 0;
};

// Walks the frames of the file's tag, wherever every reader of the suite
// finds it; visit returns false to stop.
void walkFrames(const TagFile &file,
                const std::function<bool(id3v2::FrameWalk &, const id3v2::FrameInfo &)> &visit)
{
    if (!file.open())
        return;
    const id3v2::ReadAt read = file.reader();
    const qint64 at = id3v2::findTag(read, file.size());
    char head[10];
    id3v2::TagHeader header;
    if (at < 0 || read(at, head, 10) != 10 || !id3v2::parseTagHeader(head, header))
        return;
    id3v2::FrameWalk walk(read, at, header, file.size());
    id3v2::FrameInfo frame;
    while (walk.next(frame))
        if (!frame.empty && !visit(walk, frame))
            return;
}

// "language ÿþ description ÿþ text"
QString commentEntry(const QByteArray &data, bool cut)
{
    const id3v2::CommentText c = id3v2::commentText(data, cut);
    return QString::fromLatin1(c.language) + kFieldSeparator + c.description + kFieldSeparator + c.text;
}

// "ÿþ description ÿþ text"
QString userTextEntry(const QByteArray &data, bool cut)
{
    const id3v2::UserTextValue u = id3v2::userTextValue(data, cut);
    return kFieldSeparator + u.description + kFieldSeparator + u.text;
}

QString *textField(FileTags &tags, const QByteArray &id)
{
    static const QHash<QByteArray, QString FileTags::*> fields{
        {"TIT2", &FileTags::v2Title}, {"TPE1", &FileTags::v2Artist}, {"TALB", &FileTags::v2Album},
        {"TDRC", &FileTags::v2Year},  {"TCON", &FileTags::v2Genre},  {"TIT1", &FileTags::v2Category},
        {"TBPM", &FileTags::v2Bpm},   {"TRCK", &FileTags::v2Track}};
    const auto it = fields.constFind(id);
    return it == fields.constEnd() ? nullptr : &(tags.*(*it));
}

void readTagFrom(const TagFile &file, FileTags &tags)
{
    QSet<QByteArray> taken; // of each text frame the first readable one counts
    QStringList comments;
    QStringList userTexts;
    walkFrames(file, [&](id3v2::FrameWalk &walk, const id3v2::FrameInfo &frame) {
        const QByteArray &id = frame.name;
        if (frame.encrypted)
            return true; // holds nothing to read, as the tag control sees it
        // The content up to a limit; cut: the frame held more, or is cut itself.
        bool cut = false;
        const auto read = [&](qint64 limit, QByteArray &data) {
            data = walk.content(limit, cut);
            return !(frame.compressed && data.isEmpty());
        };
        QByteArray data;
        if (id == "APIC") {
            if (frame.size > kPictureLimitBytes) {
                tags.largestSkippedPicture = qMax(tags.largestSkippedPicture, frame.size);
            } else {
                ++tags.pictureCount;
            }
        } else if (id == "COMM") {
            if (comments.size() < kListEntries && read(kTextFrameBytes, data))
                comments << commentEntry(data, cut);
        } else if (id == "TXXX") {
            if (userTexts.size() < kListEntries && read(kTextFrameBytes, data))
                userTexts << userTextEntry(data, cut);
        } else if (QString *field = textField(tags, id); field && !taken.contains(id)) {
            if (read(kTextFrameBytes, data)) {
                taken.insert(id);
                const QStringList strings = id3v2::textStrings(data, cut);
                *field = (id == "TCON" ? id3v2::genreStrings(strings) : strings).join(u' ');
            }
        }
        return true;
    });
    // "7/12" is track 7.
    tags.v2Track = tags.v2Track.section(QLatin1Char('/'), 0, 0).trimmed();
    tags.v2Comments = comments.join(kEntrySeparator);
    tags.v2UserTexts = userTexts.join(kEntrySeparator);
}

} // namespace

void readId3v2Tag(const QString &path, FileTags &tags)
{
    const TagFile file(path);
    readTagFrom(file, tags);
}

void readId3v2Tag(int fd, qint64 size, FileTags &tags)
{
    const TagFile file(fd, size);
    readTagFrom(file, tags);
}

QByteArray firstPicture(const QString &path)
{
    const TagFile file(path);
    QByteArray picture;
    walkFrames(file, [&](id3v2::FrameWalk &walk, const id3v2::FrameInfo &frame) {
        if (frame.name != "APIC" || frame.encrypted || frame.size > kPictureLimitBytes)
            return true;
        bool cut = false;
        const QByteArray data = walk.content(kPictureLimitBytes, cut);
        if (!cut)
            picture = id3v2::pictureValue(data, frame.id == "PIC").data;
        return picture.isEmpty();
    });
    return picture;
}

} // namespace tvl::gxmplay
