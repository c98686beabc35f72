#pragma once
// The Scripting Dictionary: keys in insertion order, compared exactly unless
// the text compare mode is chosen. Add of a present key raises error 457;
// reading an absent key through Item adds it with an empty value; Remove of
// an absent key raises error 32811.
#include "platform/vbrt/Error.h"
#include "platform/vbrt/Variant.h"

#include <QHash>
#include <QList>
#include <QString>
#include <utility>
#include <vector>

namespace tvl::vbrt {

enum class DictionaryCompare { Binary, Text };

template <class V = Variant> class Dictionary {
public:
    explicit Dictionary(DictionaryCompare mode = DictionaryCompare::Binary) : m_mode(mode) {}

    int Count() const { return static_cast<int>(m_entries.size()); }
    bool Exists(const QString &key) const { return m_index.contains(fold(key)); }

    void Add(const QString &key, const V &item)
    {
        // One look-up: the key's place is taken, or it was there already.
        const qsizetype before = m_index.size();
        qsizetype &at = m_index[fold(key)];
        if (m_index.size() == before)
            throw Error::duplicateKey();
        at = static_cast<qsizetype>(m_entries.size());
        try {
            m_entries.emplace_back(key, item);
        } catch (...) {
            m_index.remove(fold(key));
            throw;
        }
    }

    // Reading an absent key adds it (empty value), as the Dictionary does.
    V &Item(const QString &key)
    {
        const auto it = m_index.constFind(fold(key));
        if (it != m_index.constEnd())
            return m_entries[*it].second;
        append(key, V());
        return m_entries.back().second;
    }
    V &operator[](const QString &key) { return Item(key); }

    // Reading without adding: the value, or def when the key is absent.
    V value(const QString &key, const V &def = V()) const
    {
        const auto it = m_index.constFind(fold(key));
        return it == m_index.constEnd() ? def : m_entries[*it].second;
    }

    void Remove(const QString &key)
    {
        const auto it = m_index.constFind(fold(key));
        if (it == m_index.constEnd())
            throw Error::elementNotFound();
        m_entries.erase(m_entries.begin() + *it);
        reindex();
    }
    void RemoveAll()
    {
        m_entries.clear();
        m_index.clear();
    }

    QList<QString> Keys() const
    {
        QList<QString> keys;
        for (const auto &e : m_entries)
            keys << e.first;
        return keys;
    }
    QList<V> Items() const
    {
        QList<V> items;
        for (const auto &e : m_entries)
            items << e.second;
        return items;
    }

    // Range-for over (key, value) pairs in insertion order.
    auto begin() const { return m_entries.begin(); }
    auto end() const { return m_entries.end(); }

private:
    QString fold(const QString &key) const
    {
        if (m_mode != DictionaryCompare::Text)
            return key;
        // Most keys are plain ASCII (header names, column names): they fold
        // by lowering A to Z, without the full case folding's copy and
        // table look-ups; a key already in lower case is used as it is.
        const QChar *c = key.constData();
        const qsizetype n = key.size();
        qsizetype firstUpper = -1;
        for (qsizetype i = 0; i < n; ++i) {
            const char16_t u = c[i].unicode();
            if (u >= 0x80)
                return key.toCaseFolded();
            if (firstUpper < 0 && u >= u'A' && u <= u'Z')
                firstUpper = i;
        }
        if (firstUpper < 0)
            return key;
        QString folded = key;
        QChar *f = folded.data();
        for (qsizetype i = firstUpper; i < n; ++i)
            if (f[i].unicode() >= u'A' && f[i].unicode() <= u'Z')
                f[i] = QChar(f[i].unicode() + (u'a' - u'A'));
        return folded;
    }
    void append(const QString &key, const V &item)
    {
        m_index.insert(fold(key), static_cast<qsizetype>(m_entries.size()));
        m_entries.emplace_back(key, item);
    }
    void reindex()
    {
        m_index.clear();
        for (qsizetype i = 0; i < static_cast<qsizetype>(m_entries.size()); ++i)
            m_index.insert(fold(m_entries[i].first), i);
    }

    DictionaryCompare m_mode;
    std::vector<std::pair<QString, V>> m_entries;
    QHash<QString, qsizetype> m_index;
};

} // namespace tvl::vbrt
