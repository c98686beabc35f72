#pragma once
// The tag library control: loads a file's ID3v2 tag, lets the caller read and
// change its text values, comments, user texts, popularity meters and
// pictures, and writes the tag back.
//
// OpenFile takes a copy of the tag; nothing touches the file until SaveTags.
// SaveTags writes through the safe-write layer (safewrite::SafeFile; a symbolic
// link is followed, so it stays a link): after a kill the file is wholly old
// or wholly new. A tag that fits the old one's place is written there, in
// place; a larger one moves the audio, and the file is made anew. Only the
// ID3v2 tag at the start changes: the audio data and whatever lies at the
// end of the file (the station's record and the ID3v1 tag) stay as they are
// on disk at the moment of the save, also when they changed after OpenFile,
// unless the caller hands the save a new end.
//
// Only what the caller set is written, and only where it differs from what
// the file holds (another text; a tempo or length another number); what a
// value reads in as beyond that (a year's date, a track's count, a genre's
// number) is the caller's to weigh before it sets one. A year written anew
// into an ID3v2.2 or 2.3 tag takes the day and time frames that readers
// join to it (TDAT, TIME) with it. Every other frame
// (unknown names, encrypted, grouped or compressed frames, comments and user
// texts the caller did not set, other owners' ratings) stays byte for byte
// in its place, and the tag keeps its version (ID3v2.2, 2.3 or 2.4), its
// extended header, unsynchronisation and footer (Id3v2Tag). A value set
// anew replaces the frame it was read from in its place; a new one follows
// all others. An empty or blank value leaves no frame: a text value,
// comment or user text set so removes the frame it was read from. Texts are
// written as given (a leading U+FEFF included; a genre such as "(255)"
// stays as it is). Saving the values a file already holds changes no byte.
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <functional>

namespace tvl::safewrite {
class SafeFile;
}

namespace tvl::audiogenie {

class Id3v2Tag;

class AudioGenie {
public:
    enum Error {
        NoError = 0,
        ErrorOpen = 1,    // the file cannot be read or is no MPEG audio file
        ErrorIndex = 2,   // a frame index outside 1 .. count + 1
        ErrorPicture = 3, // a picture file that cannot be read, or no such picture
        ErrorWrite = 4,   // the copy cannot be written (disk full, refused)
        ErrorTag = 5,     // the tag library refused to write the tag
        ErrorReplace = 6, // the copy cannot be renamed over the file
        ErrorRefused = 7, // the file may not be written: read-only, or being
                          // written by another program for too long
        ErrorEnd = 8,     // the new end of the file could not be made (EndWriter)
    };

    // A new end for the file, written in the same save: given the file's
    // last bytes (look of them, fewer when the audio after the tag is
    // shorter), how many of them stay (keep, from their start) and the bytes
    // that follow them. False, with the reason in why, refuses the save.
    struct EndWriter {
        qint64 look = 0;
        std::function<bool(const QByteArray &last, qint64 &keep, QByteArray &append, QString &why)> write;
    };
    struct SaveOptions {
        EndWriter end;         // none: the end stays as it is
        bool keepTime = false; // the file keeps its modification time
    };

    // The largest picture file a tag can hold: an ID3v2 tag has at most
    // 2^28 - 1 bytes, of which the picture's frame header and its fields
    // take a few.
    static constexpr qint64 kLargestPicture = 0x0FFFFFFF - 64;

    AudioGenie();

    // 3 (the default) or 4: the ID3v2 version of a tag SaveTags makes for
    // a file without one; a file's own tag keeps its version.
    void setID3v2Version(int version);
    int ID3v2Version() const { return version_; }

    // Loads the file's ID3v2 tag; an empty tag when it has none. False when
    // the file cannot be read as MPEG audio: no regular file, or no MPEG
    // frame within id3v2::kAudioSearch bytes after its tag (the file is
    // opened once and never read through).
    bool OpenFile(const QString &path);
    // The same for a file the caller opened (and so locked): its tag is
    // read through that descriptor, the file not opened again by its name.
    bool OpenFile(const safewrite::SafeFile &file);

    QString Title() const { return text("TIT2"); }
    QString Artist() const { return text("TPE1"); }
    QString Album() const { return text("TALB"); }
    QString Year() const { return text("TDRC"); }
    QString Category() const { return text("TIT1"); }
    QString Genre() const { return text("TCON"); }
    QString Track() const { return text("TRCK"); }
    double Bpm() const;
    QString BpmText() const { return text("TBPM"); }
    int LengthMs() const;

    // An empty or blank text removes the frame.
    void setTitle(const QString &v) { setText("TIT2", v); }
    void setArtist(const QString &v) { setText("TPE1", v); }
    void setAlbum(const QString &v) { setText("TALB", v); }
    void setYear(const QString &v) { setText("TDRC", v); }
    void setCategory(const QString &v) { setText("TIT1", v); }
    void setGenre(const QString &v) { setText("TCON", v); }
    void setTrack(const QString &v) { setText("TRCK", v); }
    void setBpm(double bpm); // written as a whole number, halves to even (as CLng)
    void setLengthMs(int ms);

    // Frame lists; indexes run from 1 to the count. Reading outside gives an
    // empty text or 0. Setting index count + 1 adds a frame, 1 .. count
    // replaces one; any other index is refused (LastErrorNumber ErrorIndex).
    // A comment or user text with an empty text keeps its index here until
    // the save, which leaves it out of the file.
    int CommentCount() const { return int(comments_.size()); }
    QString CommentLanguage(int index) const;
    QString CommentDescription(int index) const;
    QString CommentText(int index) const;
    bool SetComment(int index, const QString &language, const QString &description, const QString &text);

    int UserTextCount() const { return int(userTexts_.size()); }
    QString UserTextDescription(int index) const;
    QString UserText(int index) const;
    bool SetUserText(int index, const QString &description, const QString &text);

    int PopularimeterCount() const { return int(popms_.size()); }
    QString PopularimeterOwner(int index) const;
    int PopularimeterRating(int index) const;
    qint64 PopularimeterCounter(int index) const;
    // Rating 0 .. 255 (clamped), counter 0 or more.
    bool SetPopularimeter(int index, const QString &owner, int rating, qint64 counter);

    int PictureCount() const { return int(pictures_.size()); }
    // The picture's bytes (index 1-based); empty outside.
    QByteArray PictureData(int index) const;
    // The picture's description and kind (3 the front cover); empty and -1 outside.
    QString PictureDescription(int index) const;
    int PictureType(int index) const;
    // Embeds a picture file as the front cover, a frame of its own: another
    // program's picture stays, also one with the same description (readers
    // tell such pictures apart). The three numbers are accepted for the
    // callers' sake and have no effect.
    bool AddPicture(const QString &path, const QString &description, int kind, int arg4, int arg5);
    // Puts a picture file as the front cover in place of picture index, or
    // adds it at count + 1; any other index is refused (ErrorIndex), as is
    // a file that is no regular file or larger than kLargestPicture
    // (ErrorPicture, before it is read).
    bool SetPicture(int index, const QString &path, const QString &description);
    // Writes picture index (1-based) to target as a JPEG file; a picture
    // stored in another format is converted. False when there is no such
    // picture or the file cannot be written.
    bool SavePictureFile(int index, const QString &target);

    // Writes the tag into the file at path (normally the one opened).
    bool SaveTags(const QString &path);
    bool SaveTags(const QString &path, const SaveOptions &options);
    // Makes the tag the new content of file, which the caller opened (and
    // so locked) and commits; options.keepTime is the caller's to give
    // when it opens the file.
    bool SaveTags(safewrite::SafeFile &file, const SaveOptions &options);

    int LastErrorNumber() const { return lastError_; }
    QString LastErrorText() const { return lastErrorText_; }

    // Each entry remembers the stored bytes of the frame it was read from
    // (empty for a new one), so the save finds that frame again.
    struct Comment {
        QString language, description, text;
        bool set = false; // by the caller, not read from the file
        QByteArray origin;
    };
    struct UserTextEntry {
        QString description, text;
        bool set = false;
        QByteArray origin;
    };
    struct Popularimeter {
        QString owner;
        int rating = 0;
        qint64 counter = 0;
        bool set = false;
        QByteArray origin;
    };
    struct Picture {
        QString mime, description;
        int type = 3;
        QByteArray data;
        bool set = false;
        QByteArray origin;
    };

private:
    QString text(const char *id) const { return texts_.value(QByteArray(id)); }
    // Forgets the last file's values and loads the tag read through read
    // (a file of size bytes named path); false, with the error set, when it
    // holds no MPEG audio. Without read it only forgets.
    bool load(const std::function<QByteArray(qint64 offset, qint64 length)> &read, qint64 size,
              const QString &path);
    void setText(const char *id, const QString &value);
    // Puts the values and frame entries the caller set into a tag; false
    // when a frame cannot be made.
    void applyTo(Id3v2Tag &tag) const;
    bool fail(Error error, const QString &text);
    // The save's failure as the control reports it.
    bool failedSave(const safewrite::SafeFile &file);
    void clearError();
    // Replaces item index (1-based) or, at count + 1, appends it.
    template <class T> bool putAt(QList<T> &list, int index, const T &value);

    int version_ = 3;
    QMap<QByteArray, QString> texts_;
    QList<QByteArray> setIds_; // text frames the caller set
    QList<Comment> comments_;
    QList<UserTextEntry> userTexts_;
    QList<Popularimeter> popms_;
    QList<Picture> pictures_;
    int lastError_ = NoError;
    QString lastErrorText_;
};

} // namespace tvl::audiogenie
