#pragma once
// The built-in catalogue of every named setting and interface text of the
// station, with German defaults, and its registration.
#include "catalogue/CatalogueRows.h"
#include "foundation/ConfigObjects.h"

#include <QString>

namespace tvl {

// Registers the whole catalogue into the program's catalogue, then loads
// the stored values from section "Value" of "tavolier4.ini" and the texts of
// the language file named by "Sprach.Datei". The first registration of a key
// wins; a second call adds nothing and loads values and texts again. The
// result names a language file that is there but cannot be read (and why),
// which ends the start of a program that shows the catalogue's texts;
// empty when the texts could be loaded or no language file is there.
QString RegisterCatalogue(ConfigObjects &objects);

// The row operations, adding one item to the catalogue. A
// value, text or extended text that is exactly "Null" is registered as the
// empty text.
void AddTextItem(ConfigObjects &objects, const QString &key, const vbrt::Variant &value, const QString &text,
                 const QString &textEx);
void AddTypedItem(ConfigObjects &objects, const QString &key, const vbrt::Variant &value, const QString &text,
                  const QString &typeName, const QString &typeOption);
void AddKeyItem(ConfigObjects &objects, const QString &key, const vbrt::Variant &value, const QString &text,
                const QString &textEx);

} // namespace tvl
