#pragma once
// One row of db_all, loaded by its FID into read-only properties, with the
// splitting of artist and title out of the file name and the queueing of a
// FID for tag rewriting. The database is the one named by DBName.
#include <QDateTime>
#include <QString>

namespace tvl {

class GetFIDData {
public:
    // Interpret and Titel from DName: the first ".mp3" (any case) removed,
    // "_" turned into blanks, optionally proper case, split at the first sSplit.
    void SplitDateiname(const QString &sSplit, bool bConvert);
    // Queues the FID (without surrounding blanks) in db_edit; every call adds a row.
    void SaveEditFID(const QString &fid);

    QString DBName() const { return m_DBName; }
    void setDBName(const QString &path) { m_DBName = path; }

    // True when the row was found and loaded; otherwise nothing changes.
    // A Null in a column that must hold a value throws (error 94) and
    // leaves the properties read before it changed.
    bool FillByFID(const QString &fid);

    QString FileName() const { return m_Path + m_DName; }
    QString FID() const { return m_FID; }
    QString Titel() const { return m_Titel; }
    QString Interpret() const { return m_Interpret; }
    void setTitel(const QString &vNewValue) { m_Titel = vNewValue; }
    void setInterpret(const QString &vNewValue) { m_Interpret = vNewValue; }
    QString Kommentar() const { return m_Kommentar; }
    QString Album() const { return m_Album; }
    QString Jahr() const { return m_Jahr; }
    QString Name() const { return QString(); }
    QString DName() const { return m_DName; }
    void setDName(const QString &vNewValue) { m_DName = vNewValue; }
    qint32 DTimeMsec() const { return m_DTimeMsec; }
    QString DTime() const { return m_DTime; }
    // A Null date reads as an invalid date.
    QDateTime DTSDatei() const { return m_DTSDatei; }
    QDateTime DTSImport() const { return m_DTSImport; }
    qint32 DKhz() const { return m_DKhz; }
    qint32 DBit() const { return m_DBit; }
    qint32 BPM() const { return m_BPM; }
    bool DEL() const { return m_DEL; }
    QDateTime Play() const { return m_Play; }
    qint32 PlayCountDay() const { return m_PlayCountDay; }
    qint32 PlayCountAll() const { return m_PlayCountAll; }
    QString Path() const { return m_Path; }
    qint32 DriveTyp() const { return m_DriveTyp; }
    QString DriveName() const { return m_DriveName; }
    qint32 FrameStart() const { return m_FrameStart; }
    qint32 FrameStop() const { return m_FrameStop; }
    qint32 Volume() const { return m_Volume; }
    qint32 MIX_IN_1() const { return m_mix[0]; }
    qint32 MIX_IN_2() const { return m_mix[1]; }
    qint32 MIX_IN_3() const { return m_mix[2]; }
    qint32 MIX_IN_4() const { return m_mix[3]; }
    qint32 MIX_OUT_1() const { return m_mix[4]; }
    qint32 MIX_OUT_2() const { return m_mix[5]; }
    qint32 MIX_OUT_3() const { return m_mix[6]; }
    qint32 MIX_OUT_4() const { return m_mix[7]; }
    qint32 MIX_IN_VOL() const { return m_mix[8]; }
    qint32 MIX_OUT_VOL() const { return m_mix[9]; }
    qint32 band1() const { return m_mix[10]; }
    qint32 band2() const { return m_mix[11]; }
    qint32 band3() const { return m_mix[12]; }
    qint32 band4() const { return m_mix[13]; }
    qint32 Normalize() const { return m_Normalize; }
    QString Genre() const { return m_Genre; }

private:
    QString m_DBName, m_FID, m_Interpret, m_Titel, m_Kommentar, m_Album, m_Jahr, m_DName, m_DTime, m_Path,
        m_DriveName, m_Genre;
    QDateTime m_DTSDatei, m_DTSImport, m_Play;
    qint32 m_DTimeMsec = 0, m_DKhz = 0, m_DBit = 0, m_BPM = 0, m_PlayCountDay = 0, m_PlayCountAll = 0,
           m_DriveTyp = 0, m_FrameStart = 0, m_FrameStop = 0, m_Normalize = 0, m_Volume = 0;
    qint32 m_mix[14] = {};
    bool m_DEL = false;
};

} // namespace tvl
