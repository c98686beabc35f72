#pragma once
// "IMP_ERR_MP3.txt" in the data folder: the files and folders a scan or a
// commit left out, for the person who has to find them. UTF-8, one line an
// entry: the moment, the path from the first print zone after it, and for
// some entries a reason. Control characters in the path or the reason are
// escaped, so one entry is always one line.
#include <QString>

namespace tvl {

QString intakeErrorLogPath(const QString &dataPath);

// Appends one entry; a log that cannot be written loses the entry.
void appendIntakeErrorLog(const QString &dataPath, const QString &path, const QString &reason = QString());

// The reasons of the entries that have one.
namespace intakereason {
inline const QString UnstorableName = QStringLiteral("Name kann nicht gespeichert werden");
inline const QString FolderNotOpened = QStringLiteral("Verzeichnis kann nicht geöffnet werden");
inline const QString FolderNotFound = QStringLiteral("Verzeichnis nicht gefunden");
// Symbolic links; %1 where the link leads.
inline const QString LinkToFile = QStringLiteral("Verknüpfung auf %1");
inline const QString LinkToFolder = QStringLiteral("Verknüpfung auf das Verzeichnis %1, nicht durchsucht");
inline const QString LinkDangling = QStringLiteral("Verknüpfung ohne erreichbares Ziel");
inline const QString LinkLoop = QStringLiteral("Verknüpfung auf sich selbst (Schleife)");
// The station's record could not be written into the file (%1: why): the
// file is staged all the same, as it stands.
inline const QString RecordNotWritten = QStringLiteral("Datensatz kann nicht geschrieben werden: %1");
inline const QString LinkUnstorableTarget =
    QStringLiteral("Verknüpfung auf %1, Name kann nicht gespeichert werden");
} // namespace intakereason

} // namespace tvl
