#include "platform/audiogenie/AudioGenie.h"

#include "platform/shell/SafeFile.h"
#include "platform/vbrt/Conversion.h"

#include <QBuffer>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QStringDecoder>

#include <taglib/attachedpictureframe.h>
#include <taglib/commentsframe.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2header.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/popularimeterframe.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/textidentificationframe.h>

#include <cmath>
#include <functional>
#include <vector>

namespace tvl::audiogenie {

namespace {

QString qstr(const TagLib::String &s)
{
    // A leading U+FEFF is part of the text: QString::fromUtf8 would drop it.
    const std::string utf8 = s.to8Bit(true);
    QStringDecoder decode(QStringDecoder::Utf8,
                          QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    return decode(QByteArrayView(utf8.data(), qsizetype(utf8.size())));
}

TagLib::String tstr(const QString &s)
{
    return TagLib::String(s.toStdString(), TagLib::String::UTF8);
}

bool isLatin1(const QString &s)
{
    for (const QChar c : s)
        if (c.unicode() > 0xff)
            return false;
    return true;
}

// Latin-1 where it holds the text, else UTF-16: both are valid in ID3v2.3
// and 2.4, so the choice does not depend on the version written.
TagLib::String::Type encodingFor(const QString &s)
{
    return isLatin1(s) ? TagLib::String::Latin1 : TagLib::String::UTF16;
}

TagLib::ByteVector language(const QString &lang)
{
    QByteArray l = lang.toLatin1().left(3);
    while (l.size() < 3)
        l.append(' ');
    return TagLib::ByteVector(l.constData(), 3);
}

template <class List> QString fieldAt(const List &list, int index, QString List::value_type::*field)
{
    return index >= 1 && index <= list.size() ? list[index - 1].*field : QString();
}

// One entry per key, in the place of the key's first entry: the one the
// caller set last, else the first.
template <class T, class Key> QList<T> oneEach(const QList<T> &list, Key key)
{
    QList<T> result;
    QHash<QString, qsizetype> at;
    for (const T &item : list) {
        const QString k = key(item);
        const auto found = at.constFind(k);
        if (found == at.constEnd()) {
            at.insert(k, result.size());
            result.append(item);
        } else if (item.set) {
            result[*found] = item;
        }
    }
    return result;
}

// The tag library opens any file; only one with an MPEG frame is audio.
bool isAudio(TagLib::MPEG::File &file)
{
    return file.isValid() && file.firstFrameOffset() >= 0;
}

// The tag's text values the control offers, in the order they are written.
const char *const kTextIds[] = {"TIT2", "TPE1", "TALB", "TDRC", "TIT1", "TCON", "TRCK", "TBPM", "TLEN"};

// Where the file's ID3v2 tag starts: at the start of the file, or after
// leading bytes that are no audio, before the first MPEG frame. -1 when the
// tag of that size is not found there.
qint64 tagLocation(const QString &path, qint64 firstFrame, unsigned tagSize)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray head = file.read(qMax<qint64>(firstFrame, 10));
    for (qsizetype at = head.indexOf("ID3"); at >= 0; at = head.indexOf("ID3", at + 1)) {
        const TagLib::ID3v2::Header header(
            TagLib::ByteVector(head.constData() + at, unsigned(head.size() - at)));
        if (header.completeTagSize() == tagSize)
            return at;
    }
    return -1;
}

// The frames of a rendered tag: without its header and its padding.
TagLib::ByteVector frameBytes(const TagLib::ByteVector &rendered)
{
    const unsigned header = TagLib::ID3v2::Header::size();
    if (rendered.size() <= header)
        return TagLib::ByteVector();
    unsigned end = rendered.size();
    while (end > header && rendered[end - 1] == 0)
        --end;
    return rendered.mid(header, end - header);
}

// Some frames the tag library reads back otherwise than it writes them (a
// text frame with an encoding it does not know, say), so each save would
// change them again. The tag is read back from its rendering until that
// rendering changes no more, and takes the frames as read: the next save of
// the file then writes the same bytes. Only the caller's own texts keep
// their text (restore puts it back into each reading): a genre such as
// "(255)" reads back as none, yet is written as it was given.
void settleFrames(TagLib::ID3v2::Tag *tag, TagLib::ID3v2::Version version,
                  const std::function<void(TagLib::ID3v2::Tag *)> &restore)
{
    if (tag->isEmpty())
        return;
    TagLib::ByteVector rendered = tag->render(version);
    for (int round = 0; round < 3; ++round) {
        TagLib::ByteVectorStream stream(rendered);
        TagLib::MPEG::File reread(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
        TagLib::ID3v2::Tag *again = reread.ID3v2Tag(true);
        restore(again);
        const TagLib::ByteVector renderedAgain =
            again->isEmpty() ? TagLib::ByteVector() : again->render(version);
        if (frameBytes(renderedAgain) == frameBytes(rendered))
            return;
        const TagLib::ID3v2::FrameList &old = tag->frameList();
        for (TagLib::ID3v2::Frame *frame : std::vector<TagLib::ID3v2::Frame *>(old.begin(), old.end()))
            tag->removeFrame(frame);
        const TagLib::ID3v2::FrameList &read = again->frameList();
        for (TagLib::ID3v2::Frame *frame : std::vector<TagLib::ID3v2::Frame *>(read.begin(), read.end())) {
            again->removeFrame(frame, false);
            tag->addFrame(frame);
        }
        if (renderedAgain.isEmpty())
            return;
        rendered = renderedAgain;
    }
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
    texts_.clear();
    setIds_.clear();
    comments_.clear();
    userTexts_.clear();
    popms_.clear();
    pictures_.clear();
    commentsSet_ = userTextsSet_ = popmsSet_ = picturesSet_ = false;
    clearError();

    TagLib::MPEG::File file(QFile::encodeName(path).constData(), false);
    if (!isAudio(file))
        return fail(ErrorOpen, QStringLiteral("Cannot open %1 as an MPEG audio file").arg(path));
    if (!file.hasID3v2Tag())
        return true;
    const TagLib::ID3v2::Tag *tag = file.ID3v2Tag();
    const auto &frames = tag->frameListMap();
    for (const char *id : kTextIds) {
        const auto it = frames.find(id);
        if (it != frames.end() && !it->second.isEmpty())
            texts_.insert(QByteArray(id), qstr(it->second.front()->toString()));
    }
    for (const auto *frame : tag->frameList()) {
        if (const auto *c = dynamic_cast<const TagLib::ID3v2::CommentsFrame *>(frame)) {
            const TagLib::ByteVector lang = c->language();
            comments_.append({QString::fromLatin1(lang.data(), int(lang.size())), qstr(c->description()),
                              qstr(c->text())});
        } else if (const auto *u = dynamic_cast<const TagLib::ID3v2::UserTextIdentificationFrame *>(frame)) {
            TagLib::StringList values = u->fieldList();
            if (!values.isEmpty())
                values.erase(values.begin()); // the first field is the description
            userTexts_.append({qstr(u->description()), qstr(values.toString(" "))});
        } else if (const auto *p = dynamic_cast<const TagLib::ID3v2::PopularimeterFrame *>(frame)) {
            popms_.append({qstr(p->email()), p->rating(), qint64(p->counter())});
        } else if (const auto *a = dynamic_cast<const TagLib::ID3v2::AttachedPictureFrame *>(frame)) {
            const TagLib::ByteVector d = a->picture();
            pictures_.append({qstr(a->mimeType()), qstr(a->description()), int(a->type()),
                              QByteArray(d.data(), int(d.size()))});
        }
    }
    return true;
}

void AudioGenie::setText(const char *id, const QString &value)
{
    const QByteArray key(id);
    if (value.isEmpty())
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

template <class T> bool AudioGenie::putAt(QList<T> &list, int index, const T &value, bool &changed)
{
    clearError();
    if (index < 1 || index > list.size() + 1)
        return fail(ErrorIndex,
                    QStringLiteral("Frame index %1 outside 1 .. %2").arg(index).arg(list.size() + 1));
    if (index > list.size())
        list.append(value);
    else
        list[index - 1] = value;
    changed = true;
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
    return putAt(comments_, index, Comment{language, description, text, true}, commentsSet_);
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
    return putAt(userTexts_, index, UserTextEntry{description, text, true}, userTextsSet_);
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
                 Popularimeter{owner, qBound(0, rating, 255), qBound<qint64>(0, counter, 0xffffffffLL)},
                 popmsSet_);
}

bool AudioGenie::AddPicture(const QString &path, const QString &description, int, int, int)
{
    clearError();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(ErrorPicture, QStringLiteral("Cannot read the picture %1").arg(path));
    Picture picture;
    picture.data = file.readAll();
    picture.description = description;
    picture.mime =
        picture.data.startsWith("\x89PNG") ? QStringLiteral("image/png") : QStringLiteral("image/jpeg");
    picture.type = int(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
    for (Picture &existing : pictures_) {
        if (existing.description == description) {
            existing = picture;
            picturesSet_ = true;
            return true;
        }
    }
    pictures_.append(picture);
    picturesSet_ = true;
    return true;
}

bool AudioGenie::SavePictureFile(int index, const QString &target)
{
    clearError();
    if (index < 1 || index > pictures_.size())
        return fail(ErrorPicture, QStringLiteral("No picture %1").arg(index));
    const Picture &picture = pictures_[index - 1];
    QByteArray jpeg = picture.data;
    if (!jpeg.startsWith("\xff\xd8")) {
        QImage image;
        if (!image.loadFromData(picture.data))
            return fail(ErrorPicture, QStringLiteral("Picture %1 is no readable image").arg(index));
        jpeg.clear();
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        if (!image.save(&buffer, "JPEG", 90))
            return fail(ErrorPicture, QStringLiteral("Picture %1 cannot be converted").arg(index));
    }
    // Whole or not at all, and on the disk: a cover someone may rely on.
    QString why;
    if (!shell::writeWholeFile(target, jpeg, &why))
        return fail(ErrorWrite, QStringLiteral("Cannot write %1 (%2)").arg(target, why));
    return true;
}

void AudioGenie::applyTo(TagLib::ID3v2::Tag *tag) const
{
    // The frames the control handles come after all others, in one order
    // whatever was set: the text values in the order of kTextIds, then
    // comments, user texts, popularity meters and pictures. A kind that was
    // set is written anew, one that was not keeps the file's frames as they
    // are. So the same values render the same tag, also when one save set a
    // kind and the next did not.
    const auto renew = [tag](const TagLib::ByteVector &id, bool set) {
        // The pointers only: a copy of the tag library's list could own them.
        const TagLib::ID3v2::FrameList &list = tag->frameList(id);
        const std::vector<TagLib::ID3v2::Frame *> frames(list.begin(), list.end());
        for (TagLib::ID3v2::Frame *frame : frames) {
            tag->removeFrame(frame, set); // a frame set anew goes for good
            if (!set)
                tag->addFrame(frame);
        }
    };
    for (const char *id : kTextIds) {
        const QByteArray key(id);
        const bool set = setIds_.contains(key);
        renew(id, set);
        const QString value = texts_.value(key);
        if (!set || value.isEmpty())
            continue;
        auto *frame = new TagLib::ID3v2::TextIdentificationFrame(id, encodingFor(value));
        frame->setText(tstr(value));
        tag->addFrame(frame);
    }
    // An empty comment or user text leaves no frame: the tag library reads a
    // comment without text back without its description, so such a frame
    // could never be found again, and each save would add another.
    // Language and description as the station's readers compare them.
    const auto commentKey = [](const Comment &c) {
        const QString language = c.language.toLower();
        return QString::number(language.size()) + u':' + language + c.description.toLower();
    };
    renew("COMM", commentsSet_);
    if (commentsSet_) {
        for (const Comment &c : oneEach(comments_, commentKey)) {
            if (c.text.isEmpty())
                continue;
            auto *frame = new TagLib::ID3v2::CommentsFrame(encodingFor(c.description + c.text));
            frame->setLanguage(language(c.language));
            frame->setDescription(tstr(c.description));
            frame->setText(tstr(c.text));
            tag->addFrame(frame);
        }
    }
    renew("TXXX", userTextsSet_);
    if (userTextsSet_) {
        for (const UserTextEntry &u :
             oneEach(userTexts_, [](const UserTextEntry &e) { return e.description.toLower(); })) {
            if (u.text.isEmpty())
                continue;
            auto *frame = new TagLib::ID3v2::UserTextIdentificationFrame(encodingFor(u.description + u.text));
            frame->setDescription(tstr(u.description));
            frame->setText(tstr(u.text));
            tag->addFrame(frame);
        }
    }
    renew("POPM", popmsSet_);
    if (popmsSet_) {
        for (const Popularimeter &p : std::as_const(popms_)) {
            auto *frame = new TagLib::ID3v2::PopularimeterFrame();
            frame->setEmail(tstr(p.owner));
            frame->setRating(p.rating);
            frame->setCounter(static_cast<unsigned int>(p.counter));
            tag->addFrame(frame);
        }
    }
    renew("APIC", picturesSet_);
    if (picturesSet_) {
        for (const Picture &p : std::as_const(pictures_)) {
            auto *frame = new TagLib::ID3v2::AttachedPictureFrame();
            frame->setTextEncoding(encodingFor(p.description));
            frame->setMimeType(tstr(p.mime));
            frame->setDescription(tstr(p.description));
            frame->setType(TagLib::ID3v2::AttachedPictureFrame::Type(p.type));
            frame->setPicture(TagLib::ByteVector(p.data.constData(), unsigned(p.data.size())));
            tag->addFrame(frame);
        }
    }
    // The text values the caller set keep their text through the settling.
    const auto restore = [this](TagLib::ID3v2::Tag *again) {
        for (const QByteArray &id : setIds_) {
            const QString value = texts_.value(id);
            const TagLib::ByteVector frameId(id.constData(), unsigned(id.size()));
            const TagLib::ID3v2::FrameList &frames = again->frameList(frameId);
            auto *frame = frames.isEmpty()
                              ? nullptr
                              : dynamic_cast<TagLib::ID3v2::TextIdentificationFrame *>(frames.front());
            if (!value.isEmpty() && frame && qstr(frame->toString()) != value)
                frame->setText(tstr(value));
        }
    };
    settleFrames(tag, version_ == 4 ? TagLib::ID3v2::v4 : TagLib::ID3v2::v3, restore);
}

bool AudioGenie::SaveTags(const QString &path)
{
    return SaveTags(path, SaveOptions());
}

bool AudioGenie::failedSave(const shell::SafeFile &file)
{
    switch (file.error()) {
    case shell::SafeFile::NotFound:
        return fail(ErrorOpen, file.errorText());
    case shell::SafeFile::Refused:
    case shell::SafeFile::Busy:
        return fail(ErrorRefused, file.errorText());
    case shell::SafeFile::CannotReplace:
        return fail(ErrorReplace, file.errorText());
    default:
        return fail(ErrorWrite, file.errorText());
    }
}

bool AudioGenie::SaveTags(const QString &path, const SaveOptions &options)
{
    clearError();
    shell::SafeFile file;
    shell::SafeFile::Options opening;
    opening.keepTime = options.keepTime;
    if (!file.open(path, opening))
        return failedSave(file);
    if (!SaveTags(file, options))
        return false;
    return file.commit() || failedSave(file);
}

bool AudioGenie::SaveTags(shell::SafeFile &file, const SaveOptions &options)
{
    clearError();
    // The real file from here on: a link is followed to the file it names.
    const QString real = file.target();
    const QString &path = real;

    // The new content is the old one with the new tag in place of the old:
    // the bytes before the tag, the tag as the tag library renders it (with
    // its padding), everything after the old tag as it is on disk now, and
    // the caller's new end in place of the old one.
    TagLib::MPEG::File mpeg(QFile::encodeName(real).constData(), false);
    if (!isAudio(mpeg))
        return fail(ErrorOpen, QStringLiteral("Cannot open %1 as an MPEG audio file").arg(path));
    qint64 tagStart = 0;
    qint64 tagSize = 0;
    if (mpeg.hasID3v2Tag()) {
        tagSize = mpeg.ID3v2Tag()->header()->completeTagSize();
        tagStart = tagLocation(real, mpeg.firstFrameOffset(), unsigned(tagSize));
        if (tagStart < 0)
            return fail(ErrorTag, QStringLiteral("The tag of %1 cannot be written").arg(path));
    }
    TagLib::ID3v2::Tag *tag = mpeg.ID3v2Tag(true);
    applyTo(tag);
    // A tag left without frames is removed, as the tag library does.
    const TagLib::ByteVector rendered =
        tag->isEmpty() ? TagLib::ByteVector()
                       : tag->render(version_ == 4 ? TagLib::ID3v2::v4 : TagLib::ID3v2::v3);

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
    if (!file.copy(0, tagStart) || !file.write(rendered.data(), qint64(rendered.size())) ||
        !file.copy(rest, restLength) || !file.write(end))
        return failedSave(file);
    return true;
}

} // namespace tvl::audiogenie
