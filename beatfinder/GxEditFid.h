#pragma once
// The model behind an editor of one library track: a fixed catalogue of the
// track's db_all columns (label, source table, lock and write flags, editor
// type), loading a track's values, telling whether any was changed, and
// writing the changed, writable columns back with the track queued in
// db_edit for the tag writer. Every value travels as a bound parameter, and
// only the columns that were changed are written.
#include "platform/vbrt/Variant.h"

#include <QList>
#include <QObject>
#include <QString>

#include <memory>

namespace tvl {

struct GxField {
    QString Name;       // db_all column; the field's key
    QString ParentName; // left empty by the model
    QString ImageName;  // left empty by the model
    vbrt::Variant Value;
    vbrt::Variant OldValue; // left empty by the model
    vbrt::Variant EditValue;
    bool Enabled = false; // the column may be written back
    QString Description;  // the label an editor shows
    bool Locked = false;  // one of the tag fields; the model does not use it
    QString SourceField;  // left empty by the model
    QString SourceTable;
    qint32 GxType = 0; // editor type code
    bool Multisel = false;
};

class GxEditFid : public QObject {
    Q_OBJECT
public:
    explicit GxEditFid(QObject *parent = nullptr);

    bool Update = false; // cleared by GetFidData; otherwise the editor's

    // True when any field's edit value differs from its loaded value
    // (texts compared without leading and trailing blanks).
    bool IsChanged() const;
    // Writes the enabled fields whose edit value differs from the loaded one
    // into the track's row and queues the track in db_edit, both in one
    // transaction. bMulti is not looked at. Database errors reach the caller,
    // with nothing written.
    void UpdateFID(const QString &FID, bool bMulti = false);
    // Loads the track's values; an empty FID only turns the title field into
    // the combined "Titel, Iterpret" field. Database errors reach the caller.
    void GetFidData(const QString &FID);

    QList<std::shared_ptr<GxField>> GxFieds() const { return m_fields; }
    // The field of that name (without regard to case); nullptr when none.
    std::shared_ptr<GxField> GetField(const QString &sFieldName) const;

    QString db_name() const { return m_dbName; }
    void setDb_name(const QString &path) { m_dbName = path; }

signals:
    // Raised for each column just before UpdateFID writes it.
    void UpdateField(const QString &name);

private:
    void AddField(const QString &Name, const QString &Description, const QString &SourceTable, bool Locked,
                  bool Enabled, qint32 GxType);

    QString m_dbName;
    QList<std::shared_ptr<GxField>> m_fields;
};

} // namespace tvl
