#pragma once

#include <QList>

#include <optional>

// A first-in first-out list: the waiting list of the connect queue. Lookups outside the list answer
// none instead of failing.
template <typename T> class TvQueue
{
public:
    void enqueue(T object) { m_items.append(std::move(object)); }
    void enqueueObjectsFromArray(const QList<T> &objects) { m_items.append(objects); }

    std::optional<T> dequeue()
    {
        if (m_items.isEmpty())
            return std::nullopt;
        return m_items.takeFirst();
    }

    std::optional<T> peek(qint32 index) const
    {
        if (index < 0 || index >= m_items.size())
            return std::nullopt;
        return m_items.at(index);
    }
    std::optional<T> peekHead() const { return peek(0); }
    std::optional<T> peekTail() const { return peek(qint32(m_items.size()) - 1); }

    bool empty() const { return m_items.isEmpty(); }
    qsizetype count() const { return m_items.size(); }
    bool contains(const T &object) const { return m_items.contains(object); }
    // Removes every occurrence of `object`.
    qsizetype removeAll(const T &object) { return m_items.removeAll(object); }

    const QList<T> &items() const { return m_items; }
    void setItems(QList<T> items) { m_items = std::move(items); }

private:
    QList<T> m_items;
};
