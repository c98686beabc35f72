#include "platform/audiogenie/AudioGenie.h"

#include "platform/audiogenie/Id3v2Layout.h"
#include "platform/audiogenie/Id3v2Tag.h"
#include "platform/audiogenie/Id3v2Text.h"
#include "platform/safewrite/SafeFile.h"
#include "platform/shell/OutsideFile.h"
#include "platform/shell/Shell.h"
#include "platform/vbrt/Codec.h"
#include "platform/vbrt/Conversion.h"

#include <cmath>
#include <functional>

namespace tvl::audiogenie {

namespace {

template <class List> QString fieldAt(const List &list, int index, QString List::value_type::*field)
{
    return index >= 1 && index <= list.size() ? list[index - 1].*field : QString();
}

// Whether the file read through read (size bytes, its tag starting at
// tagStart, -1 without one) holds MPEG audio where a decoder finds it.
template <class Read> bool isAudio(Read &&read, qint64 size, qint64 tagStart)
{
    const id3v2::ReadAt readAt = [&read](qint64 offset, char *out, qint64 n) {
        const QByteArray bytes = read(offset, n);
        std::copy(bytes.constData(), bytes.constData() + bytes.size(), out);
        return qint64(bytes.size());
    };
    qint64 tagEnd = 0;
    if (tagStart >= 0) {
        const QByteArray head = read(tagStart, 10);
        id3v2::TagHeader header;
        if (head.size() == 10 && id3v2::parseTagHeader(head.constData(), header))
            tagEnd = tagStart + header.storedSize();
    }
    return id3v2::findAudio(readAt, size, tagEnd) >= 0;
}

QString noAudio(const QString &path)
{
    return QStringLiteral("Cannot open %1 as an MPEG audio file: no MPEG frame within %2 KB after its tag")
        .arg(path)
        .arg(id3v2::kAudioSearch / 1024);
}

// The tag's text values the control offers, in the order new ones are written.
const char *const kTextIds[] = {"TIT2", "TPE1", "TALB", "TDRC", "TIT1", "TCON", "TRCK", "TBPM", "TLEN"};

// Reads the file's tag through read(offset, length), at the place every
// reader of the suite finds it (id3v2::findTag); tag stays new (of its
// version) when the file of size bytes has none.
template <class Read> bool readTag(Read &&read, qint64 size, Id3v2Tag &tag, qint64 &start, QString &why)
{
    start = -1;
    const id3v2::ReadAt readAt = [&read](qint64 offset, char *out, qint64 n) {
        const QByteArray bytes = read(offset, n);
        std::copy(bytes.constData(), bytes.constData() + bytes.size(), out);
        return qint64(bytes.size());
    };
    const qint64 at = id3v2::findTag(readAt, size);
    if (at < 0)
        return true;
    const QByteArray head = read(at, 10);
    id3v2::TagHeader header;
    if (head.size() < 10 || !id3v2::parseTagHeader(head.constData(), header))
        return true;
    if (!tag.parse(read(at, header.storedSize()), &why))
        return false;
    start = at;
    return true;
}

QByteArray language(const QString &lang)
{
    QByteArray l = lang.toLatin1().left(3);
    while (l.size() < 3)
        l.append(' ');
    return l;
}

// Text with its encoding byte, as text frames hold it.
QByteArray encodedText(const QString &text)
{
    const char encoding = id3v2::encodingFor(text);
    return encoding + id3v2::encode(text, encoding);
}

// Two texts joined by the terminator, under one encoding byte.
QByteArray describedText(const QByteArray &prefix, const QString &description, const QString &text)
{
    const char encoding = id3v2::encodingFor(description + text);
    return encoding + prefix + id3v2::encode(description, encoding) + id3v2::terminator(encoding) +
           id3v2::encode(text, encoding);
}

QString latin1Until0(const QByteArray &data, qsizetype &at)
{
    const qsizetype end = data.indexOf('\0', at);
    const QString s = QString::fromLatin1(data.mid(at, (end < 0 ? data.size() : end) - at));
    at = end < 0 ? data.size() : end + 1;
    return s;
}

AudioGenie::Popularimeter readPopularimeter(const QByteArray &data)
{
    AudioGenie::Popularimeter p;
    qsizetype at = 0;
    p.owner = latin1Until0(data, at);
    if (at < data.size())
        p.rating = quint8(data[at++]);
    quint64 counter = 0;
    for (; at < data.size(); ++at)
        counter = qMin<quint64>(counter << 8 | quint8(data[at]), 0xffffffffULL);
    p.counter = qint64(counter);
    return p;
}

QByteArray popularimeterContent(const AudioGenie::Popularimeter &p)
{
    const quint32 c = quint32(p.counter);
    const char counter[] = {char(c >> 24), char(c >> 16), char(c >> 8), char(c)};
    return p.owner.toLatin1() + '\0' + char(p.rating) + QByteArray(counter, 4);
}

AudioGenie::Picture readPicture(const QByteArray &data, int version)
{
    const id3v2::PictureValue v = id3v2::pictureValue(data, version == 2);
    AudioGenie::Picture p;
    p.mime = v.mime;
    p.description = v.description;
    p.type = v.type;
    p.data = v.data;
    return p;
}

QByteArray pictureContent(const AudioGenie::Picture &p, int version)
{
    const QByteArray kind =
        version == 2 ? (p.mime.contains(QLatin1String("png")) ? "PNG" : "JPG") : p.mime.toLatin1() + '\0';
    return describedText(kind + char(p.type), p.description, QString()) + p.data;
}

bool isNumber(const QString &text)
{
    bool ok = false;
    text.trimmed().toDouble(&ok);
    return ok;
}

// Whether the file's value of a text frame already says what the caller
// set: the same text, or the same number where the frame holds one. What a
// value reads as otherwise (a year's date, a track's count, a genre's
// number) is for the caller to decide before it sets a value.
bool sameText(const QByteArray &id, const QString &inFile, const QString &wanted)
{
    const QString file = inFile.trimmed();
    const QString want = wanted.trimmed();
    if (file == want)
        return true;
    if (id == "TBPM" || id == "TLEN")
        return isNumber(file) && isNumber(want) && file.toDouble() == want.toDouble();
    return false;
}

// The frames an ID3v2.2 or 2.3 tag holds the rest of the year's date in
// (day and month, time): readers join them to the year, so they go with a
// year written anew. Recording dates (TRDA) are a text of their own that no
// reader joins to it: they stay.
bool isDatePart(const QByteArray &id)
{
    for (const char *part : {"TDAT", "TIME", "TDA", "TIM"})
        if (id == part)
            return true;
    return false;
}

} // namespace

AudioGenie::AudioGenie() = default;

void AudioGenie::setID3v2Version(int version)
{
    version_ = version == 4 ? 4 : 3;
}

void AudioGenie::clearError()
{
    lastError_ = NoError;
    lastErrorText_.clear();
}

bool AudioGenie::fail(Error error, const QString &text)
{
    lastError_ = error;
    lastErrorText_ = text;
    return false;
}

bool AudioGenie::OpenFile(const QString &path)
{
    // Opened once, without waiting, only a regular file; everything below
    // reads that descriptor.
    shell::OutsideFile file(path, shell::OutsideFile::Access::Read);
    if (!file.isOpen()) {
        load({}, 0, path);
        return fail(ErrorOpen, QStringLiteral("Cannot open %1 (%2)").arg(path, file.reason()));
    }
    const int fd = file.handle();
    return load(
        [fd](qint64 offset, qint64 length) {
            QByteArray bytes(qMax<qint64>(length, 0), Qt::Uninitialized);
            const qint64 got = length > 0 ? shell::readAt(fd, bytes.data(), length, offset) : 0;
            bytes.truncate(qMax<qint64>(got, 0));
            return bytes;
        },
        file.size(), path);
}

bool AudioGenie::OpenFile(const safewrite::SafeFile &file)
{
    return load([&file](qint64 offset, qint64 length) { return file.read(offset, length); }, file.size(),
                file.target());
}

bool AudioGenie::load(const std::function<QByteArray(qint64 offset, qint64 length)> &read, qint64 size,
                      const QString &path)
{
    texts_.clear();
    setIds_.clear();
    comments_.clear();
    userTexts_.clear();
    popms_.clear();
    pictures_.clear();
    clearError();
    if (!read)
        return false;
    Id3v2Tag tag(version_);
    qint64 start = -1;
    QString why;
    const bool tagRead = readTag(read, size, tag, start, why);
    if (!isAudio(read, size, start))
        return fail(ErrorOpen, noAudio(path));
    if (!tagRead)
        return true; // a tag that cannot be read is as none; the save refuses it
    for (const Id3v2Tag::Frame &f : std::as_const(tag.frames)) {
        if (!f.readable)
            continue;
        if (f.name == "COMM") {
            const id3v2::CommentText c = id3v2::commentText(f.content, f.cut, true);
            comments_.append({QString::fromLatin1(c.language), c.description, c.text, false, f.stored});
        } else if (f.name == "TXXX") {
            const id3v2::UserTextValue u = id3v2::userTextValue(f.content, f.cut);
            userTexts_.append({u.description, u.text, false, f.stored});
        } else if (f.name == "POPM") {
            Popularimeter p = readPopularimeter(f.content);
            p.origin = f.stored;
            popms_.append(p);
        } else if (f.name == "APIC") {
            Picture p = readPicture(f.content, tag.version());
            p.origin = f.stored;
            pictures_.append(p);
        } else if (!f.name.isEmpty() && !texts_.contains(f.name)) {
            for (const char *id : kTextIds)
                if (f.name == id)
                    texts_.insert(f.name, id3v2::textValue(f.name, f.content, f.cut));
        }
    }
    return true;
}

void AudioGenie::setText(const char *id, const QString &value)
{
    const QByteArray key(id);
    if (value.trimmed().isEmpty())
        texts_.remove(key);
    else
        texts_.insert(key, value);
    if (!setIds_.contains(key))
        setIds_.append(key);
}

double AudioGenie::Bpm() const
{
    return text("TBPM").trimmed().toDouble();
}

int AudioGenie::LengthMs() const
{
    return text("TLEN").trimmed().toInt();
}

void AudioGenie::setBpm(double bpm)
{
    // Halves to even, as every number the station makes whole (CLng); the
    // whole number's digits, however large.
    const double whole = std::isfinite(bpm) ? vbrt::roundHalfEven(bpm) : 0;
    setText("TBPM", whole > 0 ? QString::number(whole, 'f', 0) : QString());
}

void AudioGenie::setLengthMs(int ms)
{
    setText("TLEN", ms > 0 ? QString::number(ms) : QString());
}

template <class T> bool AudioGenie::putAt(QList<T> &list, int index, const T &value)
{
    clearError();
    if (index < 1 || index > list.size() + 1)
        return fail(ErrorIndex,
                    QStringLiteral("Frame index %1 outside 1 .. %2").arg(index).arg(list.size() + 1));
    T entry = value;
    entry.set = true;
    if (index > list.size()) {
        list.append(entry);
    } else {
        entry.origin = list[index - 1].origin; // the frame it replaces
        list[index - 1] = entry;
    }
    return true;
}

QString AudioGenie::CommentLanguage(int index) const
{
    return fieldAt(comments_, index, &Comment::language);
}
QString AudioGenie::CommentDescription(int index) const
{
    return fieldAt(comments_, index, &Comment::description);
}
QString AudioGenie::CommentText(int index) const
{
    return fieldAt(comments_, index, &Comment::text);
}

bool AudioGenie::SetComment(int index, const QString &language, const QString &description,
                            const QString &text)
{
    return putAt(comments_, index, Comment{language, description, text, true, QByteArray()});
}

QString AudioGenie::UserTextDescription(int index) const
{
    return fieldAt(userTexts_, index, &UserTextEntry::description);
}
QString AudioGenie::UserText(int index) const
{
    return fieldAt(userTexts_, index, &UserTextEntry::text);
}

bool AudioGenie::SetUserText(int index, const QString &description, const QString &text)
{
    return putAt(userTexts_, index, UserTextEntry{description, text, true, QByteArray()});
}

QString AudioGenie::PopularimeterOwner(int index) const
{
    return fieldAt(popms_, index, &Popularimeter::owner);
}

int AudioGenie::PopularimeterRating(int index) const
{
    return index >= 1 && index <= popms_.size() ? popms_[index - 1].rating : 0;
}

qint64 AudioGenie::PopularimeterCounter(int index) const
{
    return index >= 1 && index <= popms_.size() ? popms_[index - 1].counter : 0;
}

bool AudioGenie::SetPopularimeter(int index, const QString &owner, int rating, qint64 counter)
{
    return putAt(popms_, index,
                 Popularimeter{owner, qBound(0, rating, 255), qBound<qint64>(0, counter, 0xffffffffLL), true,
                               QByteArray()});
}

QByteArray AudioGenie::PictureData(int index) const
{
    return index >= 1 && index <= pictures_.size() ? pictures_[index - 1].data : QByteArray();
}

QString AudioGenie::PictureDescription(int index) const
{
    return fieldAt(pictures_, index, &Picture::description);
}

int AudioGenie::PictureType(int index) const
{
    return index >= 1 && index <= pictures_.size() ? pictures_[index - 1].type : -1;
}

bool AudioGenie::AddPicture(const QString &path, const QString &description, int, int, int)
{
    return SetPicture(PictureCount() + 1, path, description);
}

bool AudioGenie::SetPicture(int index, const QString &path, const QString &description)
{
    clearError();
    if (index < 1 || index > pictures_.size() + 1)
        return fail(ErrorIndex,
                    QStringLiteral("Frame index %1 outside 1 .. %2").arg(index).arg(pictures_.size() + 1));
    // A picture no tag can hold is refused by its size before a byte of it
    // is read; a pipe or a device at its name is never opened.
    shell::OutsideRules rules;
    rules.maxBytes = kLargestPicture;
    shell::OutsideFile file(path, shell::OutsideFile::Access::Read, rules);
    Picture picture;
    if (!file.isOpen() || !file.readAll(picture.data))
        return fail(ErrorPicture, QStringLiteral("Cannot read the picture %1 (%2)").arg(path, file.reason()));
    picture.description = description;
    picture.mime =
        picture.data.startsWith("\x89PNG") ? QStringLiteral("image/png") : QStringLiteral("image/jpeg");
    picture.type = 3; // the front cover
    return putAt(pictures_, index, picture);
}

void AudioGenie::applyTo(Id3v2Tag &tag) const
{
    QList<Id3v2Tag::Frame> &frames = tag.frames;
    QList<bool> gone(frames.size(), false);
    QList<bool> claimed(frames.size(), false);
    QList<Id3v2Tag::Frame> added;
    // The frame an entry was read from, matched by its stored bytes, each
    // frame to one entry; -1 for a new entry or a frame no longer there.
    const auto locate = [&](const QByteArray &origin) {
        if (origin.isEmpty())
            return -1;
        for (qsizetype i = 0; i < frames.size(); ++i) {
            if (!claimed[i] && frames[i].stored == origin) {
                claimed[i] = true;
                return int(i);
            }
        }
        return -1;
    };
    // The entry's frame anew where it differs: in the place of the frame it
    // was read from, else after all others; an empty content removes it.
    const auto put = [&](int at, const QByteArray &name, bool same, bool remove,
                         const std::function<QByteArray()> &content) {
        if (remove) {
            if (at >= 0)
                gone[at] = true;
            return;
        }
        if (at >= 0 && same)
            return;
        const Id3v2Tag::Frame frame = tag.make(name, content());
        if (at >= 0)
            frames[at] = frame;
        else
            added.append(frame);
    };

    for (const char *id : kTextIds) {
        const QByteArray name(id);
        if (!setIds_.contains(name))
            continue;
        const QString value = texts_.value(name);
        QList<int> held; // the file's frames of the value, first one first
        for (qsizetype i = 0; i < frames.size(); ++i)
            if (frames[i].readable && frames[i].name == name && !gone[i])
                held.append(int(i));
        const bool same =
            !held.isEmpty() &&
            sameText(name, id3v2::textValue(name, frames[held.first()].content, frames[held.first()].cut),
                     value);
        if (value.isEmpty() || !same) {
            for (qsizetype k = 1; k < held.size(); ++k)
                gone[held[k]] = true; // a stale second frame of the value is never read
            if (name == "TDRC" && tag.version() <= 3 && !(held.isEmpty() && value.isEmpty()))
                for (qsizetype i = 0; i < frames.size(); ++i)
                    if (isDatePart(frames[i].id))
                        gone[i] = true;
        }
        put(held.isEmpty() ? -1 : held.first(), name, same, value.isEmpty(), [&] {
            QString text = value;
            // ID3v2.2 and 2.3's own form of a genre number.
            bool number = false;
            const int n = value.trimmed().toInt(&number);
            if (name == "TCON" && tag.version() <= 3 && number && n >= 0 && n <= 255)
                text = u'(' + QString::number(n) + u')';
            return encodedText(text);
        });
    }
    const auto trimmedEqual = [](const QString &a, const QString &b) { return a.trimmed() == b.trimmed(); };
    // Entries not set claim their frames too, so each set one finds its own.
    QList<int> commentAt, userTextAt, popmAt, pictureAt;
    for (const Comment &c : comments_)
        commentAt.append(locate(c.origin));
    for (const UserTextEntry &u : userTexts_)
        userTextAt.append(locate(u.origin));
    for (const Popularimeter &p : popms_)
        popmAt.append(locate(p.origin));
    for (const Picture &p : pictures_)
        pictureAt.append(locate(p.origin));

    for (qsizetype i = 0; i < comments_.size(); ++i) {
        const Comment &c = comments_[i];
        if (!c.set)
            continue;
        const int at = commentAt[i];
        bool same = false;
        if (at >= 0) {
            const id3v2::CommentText old = id3v2::commentText(frames[at].content, frames[at].cut, true);
            same = QString::fromLatin1(old.language).compare(c.language, Qt::CaseInsensitive) == 0 &&
                   old.description == c.description && trimmedEqual(old.text, c.text);
        }
        put(at, "COMM", same, c.text.trimmed().isEmpty(),
            [&] { return describedText(language(c.language), c.description, c.text); });
    }
    for (qsizetype i = 0; i < userTexts_.size(); ++i) {
        const UserTextEntry &u = userTexts_[i];
        if (!u.set)
            continue;
        const int at = userTextAt[i];
        bool same = false;
        if (at >= 0) {
            const id3v2::UserTextValue old = id3v2::userTextValue(frames[at].content, frames[at].cut);
            same = old.description == u.description && trimmedEqual(old.text, u.text);
        }
        put(at, "TXXX", same, u.text.trimmed().isEmpty(),
            [&] { return describedText(QByteArray(), u.description, u.text); });
    }
    for (qsizetype i = 0; i < popms_.size(); ++i) {
        const Popularimeter &p = popms_[i];
        if (!p.set)
            continue;
        const int at = popmAt[i];
        bool same = false;
        if (at >= 0) {
            const Popularimeter old = readPopularimeter(frames[at].content);
            same = old.owner == p.owner && old.rating == p.rating && old.counter == p.counter;
        }
        put(at, "POPM", same, false, [&] { return popularimeterContent(p); });
    }
    for (qsizetype i = 0; i < pictures_.size(); ++i) {
        const Picture &p = pictures_[i];
        if (!p.set)
            continue;
        const int at = pictureAt[i];
        bool same = false;
        if (at >= 0) {
            const Picture old = readPicture(frames[at].content, tag.version());
            same = old.mime == p.mime && old.description == p.description && old.type == p.type &&
                   old.data == p.data;
        }
        put(at, "APIC", same, false, [&] { return pictureContent(p, tag.version()); });
    }

    // New frames follow every frame all readers read: before a frame of size
    // 0 (where some readers stop) and before a cut frame (which they would
    // make whole).
    QList<Id3v2Tag::Frame> result;
    result.reserve(frames.size() + added.size());
    bool placed = false;
    for (qsizetype i = 0; i < frames.size(); ++i) {
        if (!placed && (frames[i].empty || frames[i].cut)) {
            result += added;
            placed = true;
        }
        if (!gone[i])
            result.append(frames[i]);
    }
    if (!placed)
        result += added;
    frames = result;
}

bool AudioGenie::SaveTags(const QString &path)
{
    return SaveTags(path, SaveOptions());
}

bool AudioGenie::failedSave(const safewrite::SafeFile &file)
{
    switch (file.error()) {
    case safewrite::SafeFile::NotFound:
        return fail(ErrorOpen, file.errorText());
    case safewrite::SafeFile::Refused:
    case safewrite::SafeFile::Busy:
        return fail(ErrorRefused, file.errorText());
    case safewrite::SafeFile::CannotReplace:
        return fail(ErrorReplace, file.errorText());
    default:
        return fail(ErrorWrite, file.errorText());
    }
}

bool AudioGenie::SaveTags(const QString &path, const SaveOptions &options)
{
    clearError();
    safewrite::SafeFile file;
    safewrite::SafeFile::Options opening;
    opening.keepTime = options.keepTime;
    if (!file.open(path, opening))
        return failedSave(file);
    if (!SaveTags(file, options))
        return false;
    return file.commit() || failedSave(file);
}

bool AudioGenie::SaveTags(safewrite::SafeFile &file, const SaveOptions &options)
{
    clearError();
    // The real file from here on: a link is followed to the file it names.
    const QString path = file.target();

    // The new content is the old one with the new tag in place of the old:
    // the bytes before the tag, the tag with the caller's frames spliced in,
    // everything after the old tag as it is on disk now (a second tag
    // included), and the caller's new end in place of the old one.
    const auto read = [&file](qint64 offset, qint64 length) { return file.read(offset, length); };
    Id3v2Tag tag(version_);
    qint64 tagStart = -1;
    QString why;
    const bool tagRead = readTag(read, file.size(), tag, tagStart, why);
    if (!isAudio(read, file.size(), tagStart))
        return fail(ErrorOpen, noAudio(path));
    if (!tagRead || !tag.writable(&why))
        return fail(ErrorTag, QStringLiteral("The tag of %1 cannot be written: %2").arg(path, why));
    const qint64 tagSize = tagStart < 0 ? 0 : tag.storedSize();
    tagStart = qMax<qint64>(tagStart, 0);
    applyTo(tag);
    const QByteArray rendered = tag.render();
    if (rendered.isEmpty() && !tag.frames.isEmpty())
        return fail(ErrorTag, QStringLiteral("The tag of %1 would be too large").arg(path));
    if (!rendered.isEmpty() && !tag.readsBack(rendered, &why))
        return fail(ErrorTag, QStringLiteral("The tag of %1 cannot be written: %2").arg(path, why));

    const qint64 rest = tagStart + tagSize;
    qint64 restLength = file.size() - rest;
    QByteArray end;
    if (options.end.write) {
        const qint64 look = qMin(options.end.look, restLength);
        const QByteArray last = file.read(rest + restLength - look, look);
        qint64 keep = last.size();
        QString why;
        if (last.size() != look || !options.end.write(last, keep, end, why))
            return fail(ErrorEnd,
                        why.isEmpty() ? QStringLiteral("Cannot read the end of %1").arg(path) : why);
        restLength -= look - qBound<qint64>(0, keep, look);
    }
    if (!file.copy(0, tagStart) || !file.write(rendered) || !file.copy(rest, restLength) || !file.write(end))
        return failedSave(file);
    return true;
}

} // namespace tvl::audiogenie
