#pragma once
// The suite settings of one program, read from "tavolier4.ini" in the data
// folder at creation. DbName is the one source of the station database path.
// A program holds one, in its ProgramContext; a test makes its own.
#include "foundation/ToolBox.h"

#include <QString>
#include <QStringList>
#include <limits>
#include <optional>

namespace tvl {

class GlobalValues {
public:
    QString SkinFileName;       // Global/SkinFileName; "tavolier.skn" when not in the data folder's Skin
    QString DbName;             // Global/DBName; the data folder's tavolier.mdb when bare or missing
    QString LangFile;           // never filled here
    qint32 MessageHandleDB = 0; // Message/Handle.DB
    qint32 MessageHandleDJ = 0; // Message/Handle.DJ
    qint32 MessageHandleImportEdit = 0; // Message/Handle.Import.Edit
    qint32 MessageHandleCuesmith = 0;   // Message/Handle.Cuesmith
    qint32 HandleDB = 0;                // Global/HandleDB
    qint32 HandleDJ = 0;                // Global/HandleDJ
    qint32 HandleCuesmith = 0;          // Global/Cuesmith
    QString LastImportDir;              // Global/LastImportDir; "" when no such folder
    qint32 DefaultVolume = 7000;        // Global/DefaultVolume
    qint32 ID3v2Tags = 2;               // Global/ID3v2Tags

    // Reads the file: SkinFileName and DbName once, then Refresh().
    GlobalValues();

    // Reads the handle fields, DefaultVolume, LastImportDir and ID3v2Tags again.
    void Refresh();

    // Numeric key as a whole number (halves to even; 0 when present but
    // empty or not a number); lValue when the key is missing or its number
    // does not fit: beyond 32 bits, or outside low .. high (by default:
    // negative, which none of the suite's number keys takes).
    qint32 GetKeyValueLong(const QString &sSection, const QString &sKeyname, qint32 lValue, qint32 low = 0,
                           qint32 high = std::numeric_limits<qint32>::max());
    QString GetKeyValue(const QString &sSection, const QString &sKeyname, const QString &sValue = QString());
    // std::nullopt deletes the key. True when the file holds the change.
    bool WriteKeyValue(const QString &sSection, const QString &sKeyname,
                       const std::optional<QString> &sValue);
    // A program's message handle where the station looks for it; false (and
    // said on standard error) when the file was not written.
    bool PublishMessageHandle(const QString &sSection, const QString &sKeyname, qint32 handle);
    // WriteKeyValue for a program that stores its own choices as it goes:
    // the first value it cannot store is said on standard error with the
    // key, the settings file and why (its lock a pipe, the disk read-only);
    // the program goes on.
    bool StoreKeyValue(const QString &sSection, const QString &sKeyname,
                       const std::optional<QString> &sValue);
    QStringList getSection(const QString &Name);

private:
    ToolBox m_toolBox;
    bool m_storeFailureSaid = false;
};

} // namespace tvl
