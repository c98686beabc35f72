#pragma once
// What a file tells without being played: the station's record at its end
// (product block plus ID3v1 tag), a plain ID3v1 tag, and its ID3v2 tag.
#include <QByteArray>
#include <QString>

namespace tvl::gxmplay {

constexpr int kRecordSize = 174; // product block 46 + ID3v1 128
constexpr int kProductBlockSize = 46;
constexpr int kId3v1Size = 128;

struct FileTags {
    // The product block of the record; blockVersion 0 when there is none.
    int blockVersion = 0;
    QString storedFid;
    int storedRating = 0; // character code of the rating
    QString storedBpm;
    int storedFrameStart = 0;
    int storedFrameStop = 0;
    int storedNormalize = 0;

    // ID3v1, texts without trailing blanks; genre 255 when there is no tag.
    QString v1Title, v1Artist, v1Album, v1Year, v1Comment, v1Track;
    int v1GenreNumber = 255;

    // ID3v2.
    QString v2Title, v2Artist, v2Album, v2Year, v2Genre, v2Category, v2Track, v2Bpm;
    QString v2Comments; // entries joined by "<NEXTTAG>", fields by U+00FF U+00FE
    QString v2UserTexts;
    int pictureCount = 0;             // pictures within the size limit (Id3v2Reader.h)
    qint64 largestSkippedPicture = 0; // bytes of the largest picture above it; 0: none
};

// Reads all of the above from a file; a file that cannot be read gives the defaults.
FileTags readFileTags(const QString &path);

// Fills the record and ID3v1 fields from the last bytes of a file (up to 174).
void parseEndBlock(const QByteArray &tail, FileTags &tags);

// How many bytes at the end of a file of that size are tag data, not audio:
// 174 for the record, 128 for a plain ID3v1 tag, else 0.
qint64 trailingTagBytes(int fd, qint64 size);

} // namespace tvl::gxmplay
