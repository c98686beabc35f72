#pragma once
// Name-value texts ("a=1&b=2$$$$") built and parsed, and passwords scrambled
// into hexadecimal numbers and back, optionally with a checksum inside.
#include "foundation/GlobalValues.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace tvl {

struct CgiPair {
    QString PairKey;
    QString PairValue;
    qint16 PairIndex = 0;
    qint16 PairCount = 0;
};

class CGI {
public:
    // The scrambling key is the setting "CGI.ScrambleKey" of section
    // "Global" in tavolier4.ini; this text is its default.
    static QString DefaultScrambleKey();
    static QString ScrambleKeySetting(GlobalValues &settings);

    // An empty key is the default key.
    explicit CGI(const QString &scrambleKey = QString());

    QString PwdDecodePS(const QString &text) const;
    QString PwdEncodePS(const QString &password) const;
    QString PwdEncode(const QString &text) const;
    QString PwdDecode(const QString &text) const;
    void SendDataAdd(const QString &name, const QString &value);
    QString SendDataMake() const;
    int GetAddCount() const { return SendCount; }
    void CgiSetData(const QString &text);
    int ElemCount() const;
    bool isHttp() const { return HttpFlag; }
    QString AllElem(const QString &name) const;
    QString Elem(const QString &name) const;

    static QString TextChecksum(const QString &text);

private:
    int k(qsizetype j) const; // key code for position j (from 1)

    QList<CgiPair> SendItems;
    int SendCount = 0;
    QList<CgiPair> ReceivedItems;
    bool HttpFlag = false;
    QByteArray m_key; // Windows-1252 codes of the key text
};

} // namespace tvl
