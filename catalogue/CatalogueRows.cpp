// The catalogue of named settings and interface texts with their German
// defaults, transcribed row for row: keys, values, texts, extended texts, type
// names and type options are registered exactly as written here, spelling,
// blanks and all. "\\n" below is the two characters backslash and n, which
// GetDescription turns into a line break.
#include "catalogue/CatalogueRows.h"

namespace tvl::catalogue {

namespace {

// AddTextItem(key, value, text, extended text)
constexpr Row textItem(const char *key, RowValue value, const char *text, const char *textEx = "")
{
    // The seven fields are filled by position, so their order here must match the declaration
    // order of Row. A text row leaves the type name and type option empty. It takes the extended
    // text only when one is given; mnuPOPDBGRID_9 and the two server message rows pass one. The
    // value may be a string or a number: conf.monitor.playtype passes the integer 2, while every
    // other row passes a string literal. Because each argument at every call is a string literal,
    // the pointers stay valid for the whole program, and every table can be built at compile time.
    return {RowKind::Text, key, value, text, textEx, "", ""};
}

// AddKeyItem(key, value, text, extended text): a key assignment of group "Keys".
constexpr Row keyItem(const char *key, RowValue value, const char *text, const char *textEx = "")
{
    // Key rows have the same layout as text rows and differ only in their kind. Only kMainList
    // uses them. The rows mixer.button.0 to mixer.button.9 carry the value NUM-N-TASTE, with N
    // equal to the button's own digit: mixer.button.4 holds "NUM-4-TASTE". player.1.button.0
    // passes empty strings for value and text. The two genre rows leave the value empty and carry
    // a text, and EditBox.Caption.NewGenre also carries an extended text.
    return {RowKind::Key, key, value, text, textEx, "", ""};
}

// AddTypedItem(key, value, text, type name, type option)
constexpr Row typedItem(const char *key, RowValue value, const char *text, const char *typeName,
                        const char *typeOption)
{
    // Typed rows always leave the extended text empty. Their values are the strings "0" and "1"
    // rather than numbers, including player.WaitForMixTime, whose type option is Edit.Number.
    // Every other typed row uses Checkbox. The type name is either "Player" or the key of a
    // caption row written as a text row in the same table, such as other.db.settings for
    // Tree.Item.No.Data.
    return {RowKind::Typed, key, value, text, "", typeName, typeOption};
}

// One row per line, as registered.
// clang-format off

// The main list, registered first.
constexpr Row kMainList[] = {
    // Phonetic index texts, the monitor play setting and common button texts.
    // The extended text of conf.monitor.playtype lists its choices as value "#;" label, separated by "|".
    textItem("create.index.progress", "", "Index zu $1 % angelegt"),
    textItem("create.index.finish", "", "Der Index für die phonetische Textsuche ist jetzt angelegt und kann verwendet werden"),
    textItem("index.no.exist", "", "Der Index der für die phonetische Textsuche benötigt wird, ist nicht vorhanden, oder beschädigt. Klicke auf Ja um den Index jetzt anzulegen."),
    textItem("conf.monitor.playtype", 2, "Monitor Play ab", "1#;Play ab Start|2#;Play Von -> Bis"),
    textItem("uebernehmen", "", "Übernehmen"),
    textItem("Abbruch", "", "Abbrechen"),
    textItem("Play", "", "Wiedergabe"),
    textItem("centerPlay", "", "Wiedergabe ab Mitte"),
    textItem("stop", "", "Stop"),

    // Tool tips of the player and library buttons. tooltip.all.suchen.option and tooltip.all.sample
    // come twice (the second is dropped); the two "tooltop." keys are keys of their own; all.newdir
    // carries the value "null" in lower case and so is a value item.
    textItem("tooltip.play.start", "", "Wiedergabe"),
    textItem("tooltip.play.center", "", "Wiedergabe ab Mitte"),
    textItem("tooltip.play.stop", "", "Anhalten"),
    textItem("tooltip.play.vor", "", "Vorwärts"),
    textItem("tooltip.play.zur", "", "Zurück"),
    textItem("tooltip.all.book", "", "Details anzeigen/bearbeiten"),
    textItem("tooltip.all.up", "", "Nach Oben verschieben"),
    textItem("tooltip.all.down", "", "Nach Unten verschieben"),
    textItem("tooltip.all.copy", "", "Kopieren"),
    textItem("tooltip.all.delete", "", "Löschen"),
    textItem("tooltip.all.data.select", "", "Alles markieren"),
    textItem("tooltip.all.data.insert", "", "Einfügen"),
    textItem("tooltop.all.data.append", "", "Anfügen"),
    textItem("tooltip.all.db.insert", "", "Einfügen"),
    textItem("tooltop.all.db.append", "", "Anfügen"),
    textItem("tooltip.all.clip.insert", "", "Einfügen"),
    textItem("tooltip.all.clip.append", "", "Anfügen"),
    textItem("tooltip.all.newdoc", "", "Neue Playliste anlegen"),
    textItem("tooltip.all.newdir", "", "Neuen Playlistordner anlegen"),
    textItem("tooltip.all.db.zur", "", "letzte Suche"),
    textItem("tooltip.all.db.vor", "", "nächste Suche"),
    textItem("tooltip.all.sample", "", "Cuesmith starten"),
    textItem("tooltip.all.suchen", "", "Suchen"),
    textItem("tooltip.all.suchen.option", "", "Suchvorgaben ändern"),
    textItem("tooltip.all.suchen.option", "", "Suchvorgaben ändern"),
    textItem("tooltip.all.volume", "", "Monitor Lautstärke ändern"),
    textItem("all.newdir", "null", "Neuer Playlistordner"),
    textItem("tooltip.all.activate", "", "Playliste aktivieren"),
    textItem("tooltip.all.lock", "", "Playliste zur Bearbeitung sperren"),
    textItem("tooltip.all.refresh", "", "Aktualisieren"),
    textItem("tooltip.all.sample", "", "Cuesmith starten"),

    // Short common texts and tool tips of playlists, tables, player and history.
    textItem("ok", "", "OK"),
    textItem("achtung", "", "Achtung !"),
    textItem("minuten", "", "Minuten"),
    textItem("find.hist", "", "Suchen nach: $1"),
    textItem("ToolTipPlaylistNew", "", "Neue Playliste anlegen"),
    textItem("ToolTipPlaylistLock", "", "Schreibschutz bei Playliste setzen - entfernen"),
    textItem("ToolTipPlaylistActiv", "", "Playliste aktivieren"),
    textItem("ToolTipPlaylistDel", "", "Playliste löschen"),
    textItem("ToolTipPlaylistDetail", "", "Details zur Playliste"),
    textItem("ToolTipPlaylistGoTo", "", "Zur aktuellen Playliste springen"),
    textItem("ToolTipRefresh", "", "Ansicht aktualisieren"),
    textItem("ToolTipDBTableDel", "", "Datensätze als gelöscht markieren"),
    textItem("ToolTipAllTableDetail", "", "Details zum Datensatz"),
    textItem("ToolTipAllTableSel", "", "Alles markieren"),
    textItem("ToolTipAllTableCopy", "", "Markierte Datensätze kopieren"),
    textItem("ToolTipAllTableAppend", "", "Markierte Datensätze anhängen"),
    textItem("ToolTipAllTableInsert", "", "Markierte Datensätze einfügen"),
    textItem("ToolTipPlayerPlay", "", "Wiedergabe starten"),
    textItem("ToolTipPlayerStop", "", "Wiedergabe anhalten"),
    textItem("ToolTipPlayerPlayCenter", "", "Wiedergabe ab Titelmitte"),
    textItem("ToolTipPlayerRemain", "", "Titel zurückspulen"),
    textItem("ToolTipPlayerForward", "", "Titel vorspulen"),
    textItem("ToolTipVOZ", "", "Cuesmith starten"),
    textItem("ToolTipSuchen", "", "Nach Titel suchen"),
    textItem("ToolTipHistoryRemain", "", "History zurück"),
    textItem("ToolTipHistoryForward", "", "History vorwärts"),
    textItem("ToolTipPlaylistTableAppend", "", "Aus Zwischenablage Datensätze anhängen"),
    textItem("ToolTipPlaylistTableInsert", "", "Aus Zwischenablage Datensätze einfügen"),
    textItem("ToolTipPlaylistTableDel", "", "Datensätze löschen"),

    // Tool tips of the browse tree and of the player's mixer.
    textItem("ToolTip.Artgallery", "", "Cover Browser starten"),
    textItem("ToolTip.Tree.Genre", "", "Genre anzeigen"),
    textItem("ToolTip.Tree.Dir", "", "Verzeichnisse anzeigen"),
    textItem("ToolTip.Tree.Album", "", "Alben anzeigen"),
    textItem("ToolTip.Tree.Playlist", "", "Playlisten anzeigen"),
    textItem("ToolTip.Tree.state", "", "Statistiken anzeigen"),
    textItem("ToolTip.Tree.Favorit", "", "Favoriten anzeigen"),
    textItem("ToolTip.Tree.Info", "", "Titelinfos anzeigen"),
    textItem("ToolTip.Tree.Erweitert", "", "Zusätzliche Anzeigen"),
    textItem("ToolTip.Tree.collaps.close", "", "Baumansicht öffen - schließen"),
    textItem("ToolTip.Tree.Interpret", "", "Interpreten anzeigen"),
    textItem("ToolTipTreeNewGroup", "", "Neuen Playlistordner anlegen"),
    textItem("ToolTipTreeDelGroup", "", "Playlistordner löschen - Playlist Löschen"),
    textItem("ToolTip.Player.Mixer.Reload", "", "Playliste neu laden"),
    textItem("ToolTip.Player.Mixer.Talkover", "", "Talkover an/aus"),
    textItem("ToolTip.Player.Mixer.Shuffle", "", "Plaliste in zufälliger Reihenfolge spielen"),
    textItem("ToolTip.Player.Mixer.Mixstyle.NoCange", "", "Mixstyle einfrieren"),
    textItem("ToolTip.Player.Mixer.Regler.Soundkard", "", "Soundkarte(n) Lautstärkeregler"),

    // Messages and confirmations.
    textItem("msg-001", "", "$1 Änderungen übernommen"),
    textItem("msg-002", "", "Keine Änderungen vorhanden"),
    textItem("inf-001", "", "Bezeichnung"),
    textItem("inf-002", "", "Wert"),
    textItem("inf-003", "", "Titel - Interpret tauschen"),
    textItem("inf-004", "", "Titel, Interpret aus Datei holen"),
    textItem("noWarn", "", "Diese Meldung nicht mehr anzeigen"),
    textItem("warnDelPlaylistLock", "", "Eine schreibgeschützte Playliste kann nicht gelöscht werden !"),
    textItem("warnDelPlaylistAktiv", "", "Die aktive Playliste kann nicht gelöscht werden !"),
    textItem("warnDelPlaylist", "", "Soll die Playliste ''$1'' wirklich gelöscht werden ?"),
    textItem("warnDelGroup", "", "Der Plalistordner ''$1'' kann nicht gelöscht werden, da sich noch Playlisten in ihr befinden !"),
    textItem("warnM3Uerrors", "", "Beim importieren der M3U Playliste(n) sind Fehler aufgetreten.\\n\\nSoll das Protokoll angezeigt werden ?"),
    textItem("nodb", "", "Tavolier Datenbank nicht gefunden $1"),
    textItem("dbverserr", "", "Falsche Tavolier Datenbankversion\\n$1\\nIhre Datenbank hat die Versionsnummer: $2 benötigt wird aber die Version: $3\\n\\nEine aktuelle Datenbank können Sie von unserer Webseite Downladen.\\nDort finden Sie auch die entsprechenden Tools um Ihre Daten in eine neu Datenbank zu übernehmen."),
    textItem("glob_warn", "", "Achtung !"),
    textItem("dbOpenError", "", "Tavolier kann nicht gestartet werden, da folgender Fehler aufgetreten ist.\\n\\n$1"),
    textItem("Db.Open.No.Data", "", "Keine Daten in der Datenbank\\nZuerst MP3s importieren und eine Playliste erstellen"),

    // Settings window: title, messages, labels, tabs and frames.
    textItem("confApp", "", "Tavolier Einstellungen $1"),
    textItem("confnodb", "", "$1\\nist keine Tavolier 2 Datenbank"),
    textItem("confdbfile", "", "Tavolier Datenbank $1"),
    textItem("confLabelTexte_7", "", "Default Mixzeit:"),
    textItem("confLabelTexte_6", "", "Talkover-Auslendzeit:"),
    textItem("confLabelTexte_5", "", "Talkover-Einblendzeit:"),
    textItem("confLabelTexte_4", "", "Talkover-Lautstärke:"),
    textItem("confLabelTexte_3", "", "Repitchzeit:"),
    textItem("confLabelTexte_2", "", "Maximale Überblendzeit:"),
    textItem("confLabelTexte_1", "", "Default-Lautstärke:"),
    textItem("confLabelTexte_0", "", "Pitchbereich:"),
    textItem("confSSTab_0", "", "Soundkarte"),
    textItem("confSSTab_1", "", "Datenbank"),
    textItem("confSSTab_2", "", "Player"),
    textItem("confSSTab_3", "", "Tastaturbelegung"),
    textItem("confFrame7", "", "Suchen"),
    textItem("confCheckLiveSuche", "", "Suchergebnisse während der Eingabe anzeigen"),
    textItem("confFrame8", "", "Default Mix"),
    textItem("confReset", "", "Reset"),
    textItem("confFrame5", "", "Datenbank komprimieren"),
    textItem("confcmdCompact", "", "Komprimieren"),
    textItem("confFrame4", "", "Tavolier Datenbank"),
    textItem("confFrame3", "", "Monitor"),
    textItem("confFrame2", "", "Player 2"),
    textItem("confFrame1", "", "Player 1"),

    // Names of the keyboard actions.
    textItem("confSdel", "", "Playlist Datensatz löschen"),
    textItem("confSup", "", "Playlist Datensatz nach oben"),
    textItem("confSdown", "", "Playlist Datensatz nach unten"),
    textItem("confPlay1", "", "Wiedergabe Player 1"),
    textItem("confPlay2", "", "Wiedergabe Player 2"),
    textItem("confStop1", "", "Stop Player 1"),
    textItem("confStop2", "", "Stop Player 2"),
    textItem("confPause1", "", "Pause Player 1"),
    textItem("confPause2", "", "Pause Player 2"),
    textItem("confMix", "", "Starte Mix"),
    textItem("confLoop", "", "Starte/Stop LOOP"),
    textItem("confMplay", "", "Monitor Play"),
    textItem("confMStop", "", "Monitor Stop"),
    textItem("confTalkover", "", "Talkover ON-OFF"),
    textItem("Mixer.Jingle.1", "", "Jingle Start/Stop - 1"),
    textItem("Mixer.Jingle.2", "", "Jingle Start/Stop - 2"),
    textItem("Mixer.Jingle.3", "", "Jingle Start/Stop - 3"),
    textItem("Mixer.Jingle.4", "", "Jingle Start/Stop - 4"),
    textItem("Mixer.Jingle.5", "", "Jingle Start/Stop - 5"),
    textItem("Mixer.Jingle.6", "", "Jingle Start/Stop - 6"),
    textItem("Mixer.Jingle.7", "", "Jingle Start/Stop - 7"),
    textItem("Mixer.Jingle.Stop", "", "Jingle Stop alle"),
    textItem("Mixer.Jingle.Volume", "", "Jingle Lautstärkeregler"),
    textItem("tast.player.activate.tree", "", "Baumansicht aktivieren"),
    textItem("tast.player.activate.table", "", "Tabelle aktivieren"),

    // Import editor functions, window switching, grid double-click choices, option frames,
    // grid columns, search options and database compaction.
    textItem("confImTausch", "", "Titel-Interpret tauschen"),
    textItem("confImGenre", "", "Genre zuweisen"),
    textItem("confImDatei", "", "Titel-Interpret aus Datei"),
    textItem("confImDel", "", "Datensätze löschen"),
    textItem("confTopDj", "", "Tavolier DJ aktivieren"),
    textItem("confTopDB", "", "Tavolier DB aktivieren"),
    textItem("conf.GridSwap.EditPlay", "", "Doppelklick in Datenbanktabelle"),
    textItem("conf.GridSwap.Edit", "", "Datensatz wird bearbeitet"),
    textItem("conf.GridSwap.Play", "", "Titel wird wiedergegeben"),
    textItem("conf.GridSwap.AddPList", "", "Titel zur Playlist"),
    textItem("confPlayNext", "", "Titel als nächsten spielen"),
    textItem("confPlayNow", "", "Titel sofort spielen"),
    textItem("confPLDirFrame", "", "Playlist Verzeichnis auswählen"),
    textItem("confProFrame", "", "PRO Optionen"),
    textItem("confSoundkartFrame", "", "Soundkarte"),
    textItem("confDBFrame", "", "Datenbank"),
    textItem("confPLSaveCheck", "", "Playlisten automatisch speichern"),
    textItem("confPLNameFrame", "", "Name für neue Playliste"),
    textItem("confPLGroupNameFrame", "", "Name für neuen Playlistordner"),
    textItem("confGridOption", "", "Option"),
    textItem("confGridValue", "", "Wert"),
    textItem("confGridDesc", "", "Beschreibung"),
    textItem("confGridActiv", "", "Aktiv"),
    textItem("confGridIntervall", "", "Intervall"),
    textItem("confSuchOptionCheck_0", "", "Album"),
    textItem("confSuchOptionCheck_1", "", "Kommentar"),
    textItem("confSuchOptionCheck_2", "", "Dateiname"),
    textItem("confSuchOptionCheck_3", "", "Verzeichnis"),
    textItem("confChPlayerStartMixMode", "", "Reale Start - Stopposition"),
    textItem("Compact.DB.Info", "", "Von Zeit zu Zeit sollten Sie die Datenbank komprimieren, dadurch wird sie wieder wesendlich schneller und eventuelle Fehler werden behoben."),
    textItem("Compact.DB.end", "", "Datenbank wurde koprimiert."),
    textItem("Compact.DB.Wait", "", "Bitte warten Datenbank wird komprimiert ..."),

    // Import and menu texts.
    textItem("impOk", "", "Importieren und schließen"),
    textItem("impOkEdit", "", "Speichern und schließen"),
    textItem("mnuImpMP3_0", "", "MP3 - Import"),
    textItem("mnuImpMP3_1", "", "MP3 - Import Expert"),
    textItem("mnuImpMP3_2", "", "Bereits Importierte Verzeichnisse überprüfen"),
    textItem("mnuAutosizeGrid", "", "Autosize Datenbanktabellen"),
    textItem("mnuExitJobs", "", "Jobsteuerung beenden"),
    textItem("mnuInternet_0", "", "Tavolier Hilfe"),
    textItem("mnuInternet_1", "", "Tavolier Downloads"),
    textItem("mnuInternet_3", "", "Tavolier Internetupdate"),

    // Pop-up menus of the library table and of the search options.
    textItem("mnuPOPDBGRID_0", "play", "Play"),
    textItem("mnuPOPDBGRID_1", "play.center", "Play Center"),
    textItem("mnuPOPDBGRID_2", "stop", "Stop"),
    textItem("mnuPOPDBGRID_4", "play.sofort", "Titel sofort spielen"),
    textItem("mnuPOPDBGRID_5", "play.next", "Titel als nächsten spielen"),
    textItem("mnuPOPDBGRID_7", "show.dir", "Enthaltendes Verzeichnis öffnen"),
    textItem("mnuPOPDBGRID_8", "show.tree", "Verzeichnisbaum öffnen"),
    textItem("mnuPOPDBGRID_9", "", "Mehr Einträge zu diesen Interpreten suchen", "Mehr Einträge zu $1 suchen"),
    textItem("mnuPOPDBGRID_11", "mark.for.edit", "Datensatz zur Bearbeitung vormerken"),
    textItem("mnuPOPDBGRID_12", "show.tageditor", "Tag Editor starten"),
    textItem("mnuPOPDBGRID_13", "show.cuesmith", "Cuesmith starten"),
    textItem("mnuPOPDBGRID_15", "autosize.grid", "Autosize Datenbanktabellen"),
    textItem("mnuPOPDBGRID_16", "pulsemeter.menu.manuell.click", "BPM Manuell"),
    textItem("mnuPOPDBGRID_17", "pulsemeter.menu.click", "BPM Auto"),
    textItem("mnuPoupSuchOption_phonetic", "suche.phonetic", "Phonetische Volltextsuche"),
    textItem("mnuPoupSuchOption_interpret", "suche.interpret", "Suchen nach Interpret"),
    textItem("mnuPoupSuchOption_titel", "suche.titel", "Suchen nach Titel"),
    textItem("mnuPoupSuchOption_album", "suche.album", "Suchen nach Album"),

    // Main menu.
    textItem("mnuDatei", "", "Datei"),
    textItem("mnuConfig", "", "Allgemeine Einstellungen"),
    textItem("mnuConfig.change", "", "Allgemeine Einstellungen"),
    textItem("mnuStartServer", "", "Tavolier Server starten"),
    textItem("mnuImpPlaylistBas", "", "Playlisten importieren"),
    textItem("mnuExpPlaylistBas", "", "Alle Playlisten speichern"),
    textItem("noChangePlaylist", "", "Keine relevanten Änderungen an Playlisten vorhanden."),
    textItem("mnuAktivePlaylist", "", "Playliste speichern unter"),
    textItem("mnuAktivePlaystFiles", "", "Playliste mit Dateien speichern"),
    textItem("mnuExit", "", "Beenden"),
    textItem("mnuExtra", "", "Extras"),
    textItem("mnuDelSuchlist", "", "Suchliste löschen"),
    textItem("mnuDelDayCount", "", "Tageszähler zurücksetzen"),
    textItem("mnuViewDel", "", "Als gelöscht markierte Datensätze anzeigen"),
    textItem("mnuNoExist", "", "Nicht mehr vorhandene Dateien"),
    textItem("mnuNoExistSuchen", "", "Suchen"),
    textItem("mnuNoExistAnzeigen", "", "Anzeigen"),
    textItem("mnuToDatei", "", "Änderungen in Dateien zurückschreiben"),
    textItem("mnuBranchsync", "", "Baumansicht aktualisieren"),
    textItem("mnuTopPlugin", "", "Plugins"),
    textItem("mnuAnsicht", "", "Ansicht"),
    textItem("mnuPlaylist", "", "Playlisten"),
    textItem("mnuDatenbank", "", "Datenbank"),
    textItem("mnuRepairGridLayout", "", "Tabellenansichten reparieren", "Diese Änderung wird erst nach einem Neustart von $1 aktiv."),
    textItem("mnuFont", "", "Schriftart"),
    textItem("mnuHelp", "", "?"),
    textItem("mnuUeber", "", "Über"),

    // Data clean-up, player errors, table-layout editor, tree pop-up menu, export and loop buttons.
    textItem("frmBerDB", "", "Datenbereinigung"),
    textItem("chBerDB-0", "", "Gelöscht markierte MP3s entfernen."),
    textItem("chBerDB-1", "", "Fehlerhafte MP3s entfernen (MP3ERROR)"),
    textItem("chBerDB-2", "", "Nicht mehr vorhandenen MP3s entfernen"),
    textItem("chBerDB-3", "", "Nicht mehr vorhandenen Abhängigkeiten entfernen"),
    textItem("chBerDB-4", "", "Betroffene Dateien nach TavolierRecycler verschieben"),
    textItem("errPlayer", "", "Fehler beim laden der Datei"),
    textItem("errPlayerNoFile", "", "Datei nicht gefunden"),
    textItem("errPlayerNoMP3", "", "Keine gültige MP3 Datei"),
    textItem("errPlayerNext", "", "Lade nächsten Titel in 5 Sekunden"),
    textItem("EditGridChGross", "", "Texte in GROSSBUCHSTABEN"),
    textItem("EditGrid-db", "", "Tabellenansicht anpassen / Datenbanktabelle"),
    textItem("EditGrid-pl", "", "Tabellenansicht anpassen / Playlisttabelle"),
    textItem("popup.tree.playlist.append", "", "An Playliste anhängen"),
    textItem("popup.tree.playlist.insert", "", "In Playliste einfühgen"),
    textItem("popup.tree.playlist.append.current", "", "An aktuelle gespielte Playliste anhängen"),
    textItem("popup.tree.create.group", "", "Neuen Playlistordner anlegen"),
    textItem("popup.tree.create.playlist", "", "Neue Playlist anlegen"),
    textItem("popup.tree.create.playlist.wish", "", "Neue Wuschliste anlegen"),
    textItem("opExpFile_0", "", "Original"),
    textItem("opExpFile_1", "", "Titel - Interpret"),
    textItem("opExpFile_2", "", "Interpret - Titel"),
    textItem("opExpDir_0", "", "Kein Unterverzeichnis"),
    textItem("opExpDir_1", "", "Genre"),
    textItem("opExpDir_2", "", "Album"),
    textItem("opExpDir_3", "", "Genre / Album"),
    textItem("frExpNewDir", "", "Exportverzeichnis"),
    textItem("frExpFile", "", "Export - Dateiname"),
    textItem("frExpDir", "", "Unterverzeichnisse"),
    textItem("meldExpAbbruch", "", "Vorgang abgebrochen"),
    textItem("meldExpEnd", "", "Export beendet"),
    textItem("button.play.loop", "", "Loops Start/Stop"),
    textItem("buttons.loop", "", "Anzahl Loops"),
    textItem("button.loop.plus", "", "Anzahl Loops (+)"),
    textItem("button.loop.minus", "", "Anzahl Loops (-)"),
    textItem("buttons.takte", "", "Anzahl Takte im Loop"),
    textItem("button.takte.plus", "", "Anzahl Takte im Loop (+)"),
    textItem("button.takte.minus", "", "Anzahl Takte im Loop (-)"),

    // Switch values and the key rows.
    textItem("player1.Global.Eq", "OFF", ""),
    textItem("player2.Global.Eq", "OFF", ""),
    textItem("db.monitor.play.by.pos", "ON", ""),
    keyItem("mixer.button.0", "NUM-0-TASTE", ""),
    keyItem("mixer.button.1", "NUM-1-TASTE", ""),
    keyItem("mixer.button.2", "NUM-2-TASTE", ""),
    keyItem("mixer.button.3", "NUM-3-TASTE", ""),
    keyItem("mixer.button.4", "NUM-4-TASTE", ""),
    keyItem("mixer.button.5", "NUM-5-TASTE", ""),
    keyItem("mixer.button.6", "NUM-6-TASTE", ""),
    keyItem("mixer.button.7", "NUM-7-TASTE", ""),
    keyItem("mixer.button.8", "NUM-8-TASTE", ""),
    keyItem("mixer.button.9", "NUM-9-TASTE", ""),
    keyItem("player.1.button.0", "", ""),
    keyItem("EditBox.Caption.NewGenre", "", "Neues Genre anlegen", "Hier können Sie ein neues Genre anlegen"),
    keyItem("EditTag.NewGenre", "", "Neues Genre"),

    // Player panel and, as the very last row, the language file setting.
    textItem("Button.0", "", "Vodevuzazodud - (1)"),
    textItem("Button.1", "", "Vodevuzazodud - (2)"),
    textItem("Button.2", "", "Vodevuzazodud - (3)"),
    textItem("Button.3", "", "Vodevuzazodud - (4)"),
    textItem("Button.4", "", "Vodevuzazodud - (5)"),
    textItem("Button.5", "", "Vodevuzazodud - (6)"),
    textItem("Button.Open.Mixstyle", "", "Mixstyle Verwaltung"),
    textItem("Button.Reload", "", "Playliste neu laden"),
    textItem("CheckBox.Shuffle", "", "Playliste in zufälliger Reienfolge wiedergeben"),
    textItem("CheckBox.LockMix", "", "Playliste gegen Änderungen sperren"),
    textItem("Button.View.AllVolume", "", "Audiomixer anzeigen"),
    textItem("CheckBox.TalkOver", "", "Talkover ein/ausschalten"),
    textItem("Button.Jingle.Stop", "", "Alle Jingles anhalten"),
    textItem("Button.View.JingleMixer", "", "Jiglemixer anzeigen"),
    textItem("Sprach.Datei", "lang_Deutsch.ini", ""),
};

// Texts of the importer.
constexpr Row kImporterTexts[] = {
    textItem("Importer.msg.findfile.end", "", "$1 Dateien, in $2  Verzeichnissen gefunden\\n$3  Dateien neu\\n\\n"),
    textItem("Importer.msg.errorfiles", "", "Einige Dateien konnten aufgrund von Fehlern nicht übernommen werden !\\nProtokoll anzeigen ?"),
    textItem("Importer.msg.new.search", "", "Klicken Sie auf ''JA'' wenn Sie in einem anderen Verzeichnis nach Dateien suchen wollen."),
    textItem("Importer.msg.info.search", "", "Suche nach Dateien"),
    textItem("Importer.msg.info.attention", "", "Achtung"),
    textItem("Importer.msg.firstimport", "", "Beim letzten Import wurden die Informationen von $1 MP3's nicht in die Datenbank importiert.\\nKlicken Sie auf JA wenn Sie diesen Vorgang jetzt ausführen wollen."),
};

// Typed settings of the station's player and library, and the captions of their groups.
constexpr Row kTypedSettings[] = {
    typedItem("StartUp.Set.Old.Track", "1", "Letzte Playlistposition speichern", "Player", "Checkbox"),
    typedItem("StartUp.Set.To.Old.Position", "0", "Aktuelle Titelposition speichern", "Player", "Checkbox"),
    typedItem("StartUp.Autoplay", "0", "Nach dem starten automatisch mit Wiedergabe beginnen", "Player", "Checkbox"),
    typedItem("Playlist.Time", "1", "Titellänge in Playlist als TIME anzeigen", "Player", "Checkbox"),
    typedItem("Playlist.View.Aktive.Rows", "0", "Bei aktiven Titeln nur die Nummer vorheben", "Player", "Checkbox"),
    typedItem("Player.PitchDirection", "0", "Verhalten des Pitchreglers invertieren", "Player", "Checkbox"),
    typedItem("Player.One.Click.Action", "0", "Player Ein-Klicksteuerung", "Player", "Checkbox"),
    typedItem("Player.size.coverplus", "0", "Minimale Breite pus CD-Cover", "Player", "Checkbox"),
    typedItem("player.monitor.pause.change", "0", "Klick auf Pausentaste setzt neue Startposition", "Player", "Checkbox"),
    typedItem("Player.BPM.Anzeige", "0", "BPM Anzeige ändert sich beim Pitchen ", "Player", "Checkbox"),
    typedItem("Explorer.Kontext.Menu.Import", "0", "Explorer Erweiterung 'Durchsuchen mit Tavolier'", "other.settings", "Checkbox"),
    typedItem("player.WaitForMixTime", "0", "Zusätzliche Pause beim Mixen einstellen (in Millisekunden)", "Player", "Edit.Number"),
    textItem("other.settings", "", "Sonstige Einstellungen"),
    textItem("Explorer.Kontext.Menu.Import.shell", "", "Durchsuchen mit Tavolier"),
    textItem("other.db.settings", "", "Erweiterte Datenbank Einstellungen"),
    typedItem("Tree.Item.No.Data", "1", "Zusatzinfos nur bei vorhandenen Daten anzeigen", "other.db.settings", "Checkbox"),
    textItem("tavolier.server.settings", "", "Tavolier Server Einstellungen"),
    typedItem("server.running.startup", "0", "Server automatisch starten", "tavolier.server.settings", "Checkbox"),
};

// Menu texts of the station's player. player.mnuDockDB and player.mnuInternet come twice;
// the first registration of each wins.
constexpr Row kPlayerMenuTexts[] = {
    textItem("player.mnuConfig", "", "Einstellungen"),
    textItem("player.mnuStatistikMenu", "", "Statistik"),
    textItem("player.mnuStatistik", "", "Daten schreiben"),
    textItem("player.mnuStatAutoMix", "", "Nur beim automatischen Mix"),
    textItem("player.mnuAnsicht", "", "Ansicht"),
    textItem("player.mnuGridConfig", "", "Playlist"),
    textItem("player.mnuFont", "", "Schriftart"),
    textItem("player.mnuRepairGridLayout", "", "Tabellenansichten reparieren", "Diese Änderung wird erst nach einem Neustart von $1 aktiv."),
    textItem("player.mnuDockDB", "", "Fenster übereinander"),
    textItem("player.mnuDockDB", "", "Fenster wiederherstellen"),
    textItem("player.mnuHelp", "", "?"),
    textItem("player.mnuInternet", "", "Tavolier Hilfe"),
    textItem("player.mnuInternet", "", "Tavolier Downloads"),
    textItem("player.mnuInfo", "", "Über"),
    textItem("player.mnuToPlayer", "", "In Player laden"),
    textItem("player.mnuAutocue", "", "Autocue"),
    textItem("player.mnuToAktivPlaylist", "", "Zur aktiven Playliste hinzufühgen"),
    textItem("player.mnuCuesmith", "", "Cuesmith"),
    textItem("player.mnuPulsemeterManuell", "", "BPM Manuell"),
    textItem("player.mnuPulsemeter", "", "BPM Auto"),
    textItem("player.mnuAutosizeGrid", "", "Autosize Grid"),
    textItem("player.mnuMixStyleAllDel", "", "Mixstyle bei allen Titeln der Playliste löschen"),
    textItem("player.mnuMixstyleCopyToAll", "", "Aktuellen Mixstyle für alle Titel der Playliste übernehmen"),
    textItem("player.mnuPlayNormal", "", "Titel überblenden/mixen (Default)"),
    textItem("player.mnuPlayStop", "", "Wiedergaben nach diesem Titel anhalten"),
    textItem("player.mnuPlayLoop", "", "Titel wiederholen"),
    textItem("player.statusbar.status1", "", "Gesamtspielzeit: $1"),
    textItem("player.statusbar.status2", "", "Restspielzeit: $1"),
};

// Texts and settings of the web server window.
constexpr Row kServerItems[] = {
    textItem("server.start.error", "", "Server konnte nicht an Port($1) gestartet werden \\nFehler($2):$3"),
    textItem("server.port", "4545", "Serverport (Default:4545)"),
    textItem("server.max.rows", "30", "Maximale Anzahl an Zeilen pro Suchabfrage"),
    textItem("server.max.connections", "100", "Maximale Anzahl an Verbindungen"),
    textItem("server.start", "", "Server starten"),
    textItem("server.stopp", "", "Server anhalten"),
    textItem("server.wish.tree", "", "Wunschtitel"),
    textItem("server.wish.create", "", "Neue Wunschliste anlegen"),
    textItem("server.wish.create.message", "", "Eine neue Wunschliste mit dem Namen:\\n$1\\nist angelegt worden."),
    textItem("server.delete.last.user", "", "Mindestens ein Benutzer muss vorhanden sein!!"),
    textItem("server.tab.log", "", "Log"),
    textItem("server.tab.user", "", "Benutzer"),
    textItem("server.tab.config", "", "Server Einstellungen"),
    textItem("server.user.name", "Username", "Username"),
    textItem("server.user.passwort", "", "Passwort"),
    textItem("server.user.permission", "", "Berechtigungen"),
    textItem("server.feld.not.null", "", "", "Das Eingabefeld für $1 darf nicht leer sein"),
    textItem("server.user.exist", "", "", "Ein User mit dem Namen '$1' ist bereits vorhanden"),
    textItem("server.user.permission.login", "login", "Login"),
    textItem("server.user.permission.all", "all", "Alle Berechtigungen"),
    textItem("server.user.permission.mix", "mix", "Mix starten"),
    textItem("server.user.permission.play", "play", "Player starten und stoppen"),
    textItem("server.user.permission.talkover", "talkover", "Talkover Ein- Ausschalten"),
    textItem("server.user.permission.showplaylist", "showplaylist", "Aktuelle Playlist anzeigen"),
    textItem("server.user.create", "", "User anlegen"),
    textItem("server.user.delete", "", "User löschen"),
    textItem("server.save", "", "Änderungen speichern"),
    textItem("server.user.show.passwort", "", "Passwörter anzeigen"),
};

// Texts of the cover browser; the zoom rows carry the thumbnail sizes in pixels.
constexpr Row kArtgalleryTexts[] = {
    textItem("Artgallery.msg.vonbis.album", "", "$1  Alben von '$2' bis '$3'"),
    textItem("Artgallery.msg.vonbis.interpret", "", "$1  Interpreten von '$2' bis '$3'"),
    textItem("Artgallery.msg.various", "", "Verschiedene Interpreten von '$1' bis '$2'"),
    textItem("Artgallery.button.zoom.klein", "64", "Kleine Cover"),
    textItem("Artgallery.button.zoom.mittel", "150", "Mittelgroße Cover"),
    textItem("Artgallery.button.zoom.gross", "300", "Große Cover"),
    textItem("Artgallery.button.sort.album", "", "Sortiert nach Alben"),
    textItem("Artgallery.button.sort.interpret", "", "Sortiert nach Interpreten"),
};

// clang-format on

} // namespace

std::span<const Row> MainList()
{
    // The array converts to a span that refers to it in place, so no row is copied. Because
    // kMainList has static storage duration, the span stays valid for the whole program. The
    // span's size is the array's element count, so adding or removing a row here changes what
    // callers see without any other edit.
    return kMainList;
}
// Yields six text rows, all with empty values. Placeholders run from $1 to $3 in
// Importer.msg.findfile.end, which has two blanks after $2 and after $3 and ends in two line-break
// sequences. Importer.msg.new.search writes JA between doubled apostrophes.
// Importer.msg.firstimport uses $1 once, inside an MP3's.
std::span<const Row> ImporterTexts()
{
    // As with the main list, the span reads the constexpr array in place, in written order.
    return kImporterTexts;
}
// Yields 18 rows: 14 typed rows and 4 text rows. Three of the text rows, other.settings,
// other.db.settings and tavolier.server.settings, are the captions whose keys the typed rows use
// as type names. The fourth, Explorer.Kontext.Menu.Import.shell, is a text of its own, separate
// from the typed Explorer.Kontext.Menu.Import, which belongs to group other.settings. Thirteen
// typed rows use Checkbox, and the remaining one uses Edit.Number. No caption row with the key
// Player appears in this table.
std::span<const Row> TypedSettings()
{
    // The other.settings caption comes after the typed row that names it, while the two other
    // captions come before their rows. Position alone therefore does not pair a typed row with its
    // caption; only the type name does.
    return kTypedSettings;
}
// Yields 28 rows but only 26 distinct keys. With the first registration of each kept,
// player.mnuDockDB keeps "Fenster übereinander" and player.mnuInternet keeps "Tavolier Hilfe".
// player.mnuRepairGridLayout repeats the text and extended text of the main list's
// mnuRepairGridLayout under a key of its own. Both status-bar rows take a single $1.
std::span<const Row> PlayerMenuTexts()
{
    // The span keeps both rows of each duplicated key, so its size is 28. A caller counting rows
    // gets more than the number of keys that end up registered.
    return kPlayerMenuTexts;
}
std::span<const Row> ServerItems()
{
    // Unlike the integer value of conf.monitor.playtype, every value in this table is written as a
    // string literal.
    return kServerItems;
}
// Yields eight text rows. Only the three zoom rows carry a value ("64", "150", "300"); all the
// others leave it empty. The two vonbis messages take $1 to $3 with two blanks after $1, and
// Artgallery.msg.various takes $1 and $2.
std::span<const Row> ArtgalleryTexts()
{
    // Like the other tables, this span refers to its array in place and lists the rows in written
    // order.
    return kArtgalleryTexts;
}

} // namespace tvl::catalogue
