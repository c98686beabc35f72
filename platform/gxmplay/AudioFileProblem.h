#pragma once
// Why an audio file gives no audio stream, said for the person who has to
// find it: what keeps it from being read, that it is empty, or that what it
// holds is no MP3 audio.
#include <QString>

namespace tvl::gxmplay {

// The reason, without the file's name: "sie ist nicht vorhanden", "Keine
// Berechtigung", "es ist eine Pipe, keine Datei", "Datei ist leer" or
// "Keine MP3-Audiodaten in der Datei (2.048 Bytes)". The file is looked at
// as every outside file is (never waiting, a regular file only), and only
// opened, never read.
QString whyNoAudio(const QString &path);

} // namespace tvl::gxmplay
