#pragma once
// A flat map of texts that writes itself as a JSON object.
#include "platform/vbrt/Dictionary.h"

#include <QString>

namespace tvl {

class tvlJson {
public:
    // Adds the pair, or replaces the value of a present key.
    void Add(const QString &key, const QString &value);
    const vbrt::Dictionary<QString> &GetKeys() const { return m_pairs; }
    // Builds the object text; keys and values are escaped, so the text is
    // valid JSON whatever they hold.
    void makeJson();
    QString getData() const { return m_data; }
    QString getContentType() const { return QStringLiteral("application/json"); }
    qsizetype getContentLenght() const { return m_data.size(); }

private:
    vbrt::Dictionary<QString> m_pairs;
    QString m_data;
};

} // namespace tvl
