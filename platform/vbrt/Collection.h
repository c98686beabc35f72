/*
 * Each item lives in one node held by two containers: m_items keeps the order, and m_keys maps the
 * case-folded key to that same node, for keyed items only. Add checks the position and the key
 * before inserting anything, so a call that throws leaves both containers as they were.
 */
#pragma once
// The VB Collection: items in order, positions from 1, optional keys that
// compare without regard to case. A second item with a present key raises
// error 457; an unknown key raises error 5, a bad position error 9.
#include "platform/vbrt/Error.h"

#include <QHash>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

namespace tvl::vbrt {

template <class T> class Collection {
    struct Node {
        QString key;
        T value;
    };

public:
    int Count() const { return static_cast<int>(m_items.size()); }

    // Adds at the end, or before / after the item at a position (from 1).
    void Add(const T &item, const QString &key = QString(), std::optional<int> before = std::nullopt,
             std::optional<int> after = std::nullopt)
    {
        qsizetype at = static_cast<qsizetype>(m_items.size());
        // When both are given, before wins. With three items, after = 3 gives at = 3, the end,
        // while before = 4 throws error 9, since index accepts only 1 to Count.
        if (before)
            at = index(*before);
        else if (after)
            at = index(*after) + 1;
        const QString folded = key.toCaseFolded();
        // Any number of items may go without a key. Keys are compared after case folding, so "Ab"
        // and "aB" clash.
        if (!key.isEmpty() && m_keys.contains(folded))
            throw Error::duplicateKey();
        auto node = std::make_shared<Node>(Node{key, item});
        // Inserting moves the later pointers back one place, but the nodes themselves stay where
        // they are, so the hash needs no update.
        m_items.insert(m_items.begin() + at, node);
        if (!key.isEmpty())
            m_keys.insert(folded, node);
    }

    T &Item(int position) { return m_items[index(position)]->value; }
    const T &Item(int position) const { return m_items[index(position)]->value; }
    T &Item(const QString &key) { return find(key)->value; }
    const T &Item(const QString &key) const { return find(key)->value; }

    // An empty key is never stored, so it always gives false here.
    bool Contains(const QString &key) const { return m_keys.contains(key.toCaseFolded()); }

    void Remove(int position)
    {
        const qsizetype i = index(position);
        if (!m_items[i]->key.isEmpty())
            m_keys.remove(m_items[i]->key.toCaseFolded());
        m_items.erase(m_items.begin() + i);
    }
    void Remove(const QString &key)
    {
        const auto node = find(key);
        m_keys.remove(key.toCaseFolded());
        // The node is found in the vector by pointer, so the item removed is the one the key
        // names, even when other items hold equal values.
        std::erase(m_items, node);
    }

    // Range-for over the items in order.
    class const_iterator {
    public:
        using Inner = typename std::vector<std::shared_ptr<Node>>::const_iterator;
        explicit const_iterator(Inner it) : m_it(it) {}
        const T &operator*() const { return (*m_it)->value; }
        const_iterator &operator++()
        {
            ++m_it;
            return *this;
        }
        bool operator!=(const const_iterator &o) const { return m_it != o.m_it; }

    private:
        Inner m_it;
    };
    const_iterator begin() const { return const_iterator(m_items.begin()); }
    const_iterator end() const { return const_iterator(m_items.end()); }

private:
    qsizetype index(int position) const
    {
        if (position < 1 || position > Count())
            throw Error::subscript();
        return position - 1;
    }
    std::shared_ptr<Node> find(const QString &key) const
    {
        const auto it = m_keys.constFind(key.toCaseFolded());
        if (it == m_keys.constEnd())
            throw Error::invalidCall();
        return *it;
    }

    std::vector<std::shared_ptr<Node>> m_items;
    QHash<QString, std::shared_ptr<Node>> m_keys;
};

} // namespace tvl::vbrt
