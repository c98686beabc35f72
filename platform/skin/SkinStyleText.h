#pragma once
// A skin's style text read as Qt's style sheet parser reads it, for the one
// thing that matters before Qt sees it: which files it names. CSS lets any
// letter be written as an escape ("u\72l(" and "u\rl(" are both "url("), so
// the text is looked at with its escapes decoded, outside comments (which
// Qt skips) and quoted texts (whose own "url(" would reach Qt when a
// property takes a style sheet).
#include <QList>
#include <QString>

namespace tvl::skin::detail {

struct StyleUrl {
    qsizetype begin = 0;  // the first character of "url" as written
    qsizetype end = 0;    // one past its ")"
    QString name;         // what it names, escapes decoded
    bool escaped = false; // the name was written with an escape
};

struct StyleUrls {
    QList<StyleUrl> urls;
    QString error; // why the text cannot be taken; empty when it can
};

// Every "url(...)" of the style text that Qt would read, however written.
StyleUrls findStyleUrls(const QString &style);

} // namespace tvl::skin::detail
