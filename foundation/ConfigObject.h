#pragma once
// One entry of the catalogue of named settings and interface texts: a setting
// (with a value stored in section "Value") or a text (caption, label, message).
#include "platform/vbrt/Variant.h"

#include <QString>

namespace tvl {

class ConfigObject {
public:
    QString sTypeOption; // editor of a setting, e.g. "Checkbox" or "Edit.Number"
    QString sName;       // dotted key such as "server.port"; the lookup key
    QString sToolTip;
    QString sTypeName; // group, e.g. "Player" or "Keys"
    QString sImage;
    QString sDescription;     // the text shown
    QString sDescriptionEx;   // a longer text
    vbrt::Variant vValue;     // current value of a setting
    vbrt::Variant vInitValue; // value as registered or last loaded
    vbrt::Variant vDefault;   // value given at registration
    bool bTyp = false;        // a setting whose value lives in section "Value"

    // The text for display: the two characters backslash and n become a line
    // break, then "$1" to "$4" are replaced by the arguments as text, in that
    // order (so an S1 holding "$2" is filled by S2). "Null" or an empty text
    // gives the empty text. The entry itself is not changed.
    QString GetDescription(const vbrt::Variant &S1 = QString(), const vbrt::Variant &S2 = QString(),
                           const vbrt::Variant &S3 = QString(), const vbrt::Variant &S4 = QString()) const;
    // The same for sDescriptionEx.
    QString GetDescriptionEx(const vbrt::Variant &S1 = QString(), const vbrt::Variant &S2 = QString(),
                             const vbrt::Variant &S3 = QString(), const vbrt::Variant &S4 = QString()) const;

    // A value as the catalogue writes it into an INI file; Null counts as empty.
    static QString valueText(const vbrt::Variant &value);
};

} // namespace tvl
