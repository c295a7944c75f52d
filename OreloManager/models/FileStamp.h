#pragma once

#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <optional>

// A file as the file system shows it now: what a session compares to know a file it has read is
// untouched. Any write, rename over it or copy in its place changes `changed` or `inode`, even
// where size and modification time are put back.
struct FileStamp {
    QString path;
    std::int64_t size = -1;     // -1: no regular file there
    std::int64_t modified = -1; // milliseconds since 1970 (UTC)
    std::int64_t changed = -1;  // status change, nanoseconds since 1970
    std::int64_t inode = -1;
    std::int64_t device = -1;

    [[nodiscard]] static FileStamp of(const QString& path);
    [[nodiscard]] bool exists() const { return size >= 0; }
    // Whether the file was last changed long enough ago that any later write shows in its stamp.
    // The file system's clock is coarse (a scheduler tick, a card's 10 ms): a same-size write
    // within the tick of the one before leaves the stamp as it was.
    [[nodiscard]] bool settled() const;
    // The one rule for "unchanged": every field the same.
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// What was made of each file (its parsed content, its fingerprint, why it could not be probed),
// kept while the file stays as it was stamped before it was read. A stamp is kept only when it
// is settled once the file has been read and the file is still as stamped; at most `bound` files
// are kept, the one kept longest ago dropped first. Used from any thread.
template <class Value>
class WhileUnchanged {
public:
    explicit WhileUnchanged(qsizetype bound)
        : m_bound(std::max<qsizetype>(1, bound))
    {
    }

    // What was kept of the file while it is as `now` finds it.
    [[nodiscard]] std::optional<Value> find(const FileStamp& now) const
    {
        const QMutexLocker locker(&m_lock);
        const auto known = m_kept.constFind(now.path);
        if (!now.exists() || known == m_kept.cend() || known->stamp != now)
            return std::nullopt;
        return known->value;
    }

    // Keeps `value`, made of the file as `before` (taken before it was read) found it.
    void keep(const FileStamp& before, Value value)
    {
        if (!before.settled() || FileStamp::of(before.path) != before)
            return;
        const QMutexLocker locker(&m_lock);
        m_order.removeOne(before.path);
        while (m_order.size() >= m_bound)
            m_kept.remove(m_order.takeFirst());
        m_kept.insert(before.path, Kept{before, std::move(value)});
        m_order.append(before.path);
    }

    void forget(const QString& path)
    {
        const QMutexLocker locker(&m_lock);
        if (m_kept.remove(path))
            m_order.removeOne(path);
    }

private:
    struct Kept {
        FileStamp stamp;
        Value value;
    };
    const qsizetype m_bound;
    mutable QMutex m_lock;
    QHash<QString, Kept> m_kept;
    QList<QString> m_order; // kept longest ago first
};
