/*
 * Holds a fixed catalogue of track fields, built in the constructor in display order, and moves
 * their values between one db_all row and an editor. GetFidData fills each field's Value and
 * EditValue from the row. The editor changes EditValue through the shared field objects that
 * GxFieds() hands out. IsChanged compares the two values, and UpdateFID writes the differing,
 * enabled ones back. db_name must be set before either database call, and GetFidData should run
 * before IsChanged or UpdateFID so that both values come from the same row.
 */
#include "beatfinder/GxEditFid.h"

#include "library/QueueTrackChange.h"
#include "platform/jet/Database.h"
#include "platform/jet/Error.h"
#include "platform/jet/Recordset.h"
#include "platform/vbrt/Error.h"
#include "platform/vbrt/Strings.h"

namespace tvl {

namespace {

// Trims the FID and binds it as a parameter. A FID with no row throws jet error 3021, so callers
// never read or edit an empty recordset.
jet::Recordset openTrack(jet::Database &db, const QString &FID)
{
    jet::Recordset rs =
        db.OpenRecordset(QStringLiteral("select * from db_all where fid = ?"), {vbrt::Trim(FID)});
    if (rs.Eof())
        throw jet::Error(3021, QStringLiteral("No current record."));
    return rs;
}

} // namespace

// The order of these calls is the order of m_fields, and so the order in which GetFidData reads
// the columns and UpdateFID writes them and raises UpdateField. Genre names its own source table,
// and Path, DriveTyp and DriveName name DB_PATH.
GxEditFid::GxEditFid(QObject *parent) : QObject(parent)
{
    const QString all = QStringLiteral("DB_ALL");
    const QString path = QStringLiteral("DB_PATH");
    AddField(QStringLiteral("FID"), QStringLiteral("FID"), all, false, false, 0);
    AddField(QStringLiteral("Titel"), QStringLiteral("Titel"), all, true, true, 8);
    AddField(QStringLiteral("Interpret"), QStringLiteral("Interpret"), all, true, true, 8);
    AddField(QStringLiteral("Kommentar"), QStringLiteral("Kommentar"), all, true, true, 0);
    AddField(QStringLiteral("TRACK"), QStringLiteral("Track"), all, true, true, 4);
    AddField(QStringLiteral("Album"), QStringLiteral("Album"), all, true, true, 0);
    AddField(QStringLiteral("Jahr"), QStringLiteral("Jahr"), all, true, true, 0);
    AddField(QStringLiteral("Genre"), QStringLiteral("Genre"), QStringLiteral("Genre"), true, true, 1);
    AddField(QStringLiteral("Note"), QStringLiteral("Note"), all, true, true, 3);
    AddField(QStringLiteral("BPM"), QStringLiteral("BPM"), all, true, true, 4);
    AddField(QStringLiteral("Volume"), QStringLiteral("Volume"), all, false, false, 5);
    AddField(QStringLiteral("Pitch"), QStringLiteral("Pitch"), all, false, false, 5);
    AddField(QStringLiteral("DKhz"), QStringLiteral("Hz"), all, false, true, 0);
    AddField(QStringLiteral("DBit"), QStringLiteral("KBit"), all, false, true, 11);
    AddField(QStringLiteral("DTime"), QStringLiteral("Gesamtzeit"), all, false, true, 0);
    AddField(QStringLiteral("FrameStart"), QStringLiteral("Default Startposition"), all, false, true, 6);
    AddField(QStringLiteral("FrameStop"), QStringLiteral("Default Stopposition"), all, false, true, 6);
    AddField(QStringLiteral("Normalize"), QStringLiteral("Song Lautstärke"), all, false, true, 14);
    AddField(QStringLiteral("Play"), QStringLiteral("Zuletzt gespielt"), all, false, true, 2);
    AddField(QStringLiteral("PlayCountDay"), QStringLiteral("Anzahl Heute"), all, false, true, 0);
    AddField(QStringLiteral("PlayCountAll"), QStringLiteral("Anzahl Gesamt"), all, false, true, 0);
    AddField(QStringLiteral("DName"), QStringLiteral("Datei"), all, false, true, 0);
    AddField(QStringLiteral("Path"), QStringLiteral("Path"), path, false, true, 0);
    AddField(QStringLiteral("DLen"), QStringLiteral("Dateilänge"), all, false, true, 0);
    AddField(QStringLiteral("DriveTyp"), QStringLiteral("DriveTyp"), path, false, false, 7);
    AddField(QStringLiteral("DriveName"), QStringLiteral("Datenträgerbezeichnung"), path, false, true, 0);
    AddField(QStringLiteral("DTimeMsec"), QStringLiteral("Gesamtzeit in millisec"), all, false, true, 0);
    AddField(QStringLiteral("DTSDatei"), QStringLiteral("Dateidatum"), all, false, true, 2);
    AddField(QStringLiteral("DTSImport"), QStringLiteral("Importiert"), all, false, true, 2);
    // Runs after every field exists, because GetField would return nullptr for a name not yet
    // added.
    for (const char *name : {"Kommentar", "Album", "Genre", "Jahr", "Note", "Titel"})
        GetField(QString::fromLatin1(name))->Multisel = true;
}

void GxEditFid::AddField(const QString &Name, const QString &Description, const QString &SourceTable,
                         bool Locked, bool Enabled, qint32 GxType)
{
    // Names are compared without regard to case, so "titel" after "Titel" also throws; this keeps
    // GetField's first match its only match.
    if (GetField(Name))
        throw vbrt::Error::duplicateKey();
    auto field = std::make_shared<GxField>();
    field->Name = Name;
    field->Description = Description;
    field->SourceTable = SourceTable;
    field->Locked = Locked;
    field->Enabled = Enabled;
    field->GxType = GxType;
    m_fields.append(field);
}

std::shared_ptr<GxField> GxEditFid::GetField(const QString &sFieldName) const
{
    // Linear search in catalogue order; for example, "bpm" finds the field "BPM".
    for (const auto &field : m_fields)
        if (field->Name.compare(sFieldName, Qt::CaseInsensitive) == 0)
            return field;
    return nullptr;
}

void GxEditFid::GetFidData(const QString &FID)
{
    Update = false;
    const auto title = GetField(QStringLiteral("Titel"));
    // An empty FID changes only the title field's type and label and opens no database, so every
    // Value and EditValue keeps what an earlier load left.
    if (FID.isEmpty()) {
        title->GxType = 9;
        title->Description = QStringLiteral("Titel, Iterpret");
        return;
    }
    title->GxType = 8;
    title->Description = QStringLiteral("Titel");
    jet::Database db(m_dbName);
    jet::Recordset rs = openTrack(db, FID);
    // Each field is read by its Name from the db_all row, including the ones whose SourceTable is
    // DB_PATH.
    for (const auto &field : m_fields) {
        const jet::Field column = rs.Fields(field->Name);
        // A NULL column is stored as an empty text rather than as the column's null. Value and
        // EditValue start equal, so IsChanged is false straight after a load.
        const vbrt::Variant value =
            column.IsNull() ? vbrt::Variant(QString()) : vbrt::Variant::fromQVariant(column.Value());
        field->Value = value;
        field->EditValue = value;
    }
    rs.Close();
    db.Close();
}

bool GxEditFid::IsChanged() const
{
    for (const auto &field : m_fields) {
        const bool valueNull = field->Value.isNull();
        const bool editNull = field->EditValue.isNull();
        // One side null and the other not counts as a change, and two nulls count as equal.
        if (valueNull != editNull)
            return true;
        if (valueNull)
            continue;
        try {
            // Blanks at either end are ignored, so a loaded "Rock " and an edited "Rock" are not a
            // change.
            if (vbrt::Trim(field->Value.toString()) != vbrt::Trim(field->EditValue.toString()))
                return true;
        } catch (const std::exception &) {
            return true; // a value without a text form counts as changed
        }
    }
    return false;
}

void GxEditFid::UpdateFID(const QString &FID, bool)
{
    jet::Database db(m_dbName);
    QueueTrackChange(db, vbrt::Trim(FID), [&] {
        jet::Recordset rs = openTrack(db, FID);
        rs.Edit();
        for (const auto &field : m_fields) {
            // This test uses Variant equality without trimming, so a field that IsChanged counts
            // as unchanged only because of blanks at its ends is still written here.
            if (!field->Enabled || field->Value.isNull() || field->EditValue.isNull() ||
                field->EditValue == field->Value)
                continue;
            // The signal is raised before the column is assigned, once for each field that is
            // written.
            emit UpdateField(field->Name);
            rs.Fields(field->Name) = field->EditValue.toQVariant();
        }
        // Runs even when no field qualified, so the row is saved and the track is queued in any
        // case.
        rs.Update();
        rs.Close();
        return true;
    });
    db.Close();
}

} // namespace tvl
