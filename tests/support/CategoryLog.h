#pragma once

#include <QByteArray>
#include <QLoggingCategory>
#include <QStringList>

#include <mutex>

// Collects, while it lives, what one logging category writes: the lines a person reading the program's log
// would find. Qt has one message handler per process, so one collector at a time.
class CategoryLog
{
public:
    explicit CategoryLog(QByteArray category) : m_category(std::move(category))
    {
        std::lock_guard lock(mutex());
        current() = this;
        m_previous = qInstallMessageHandler(&CategoryLog::collect);
    }
    ~CategoryLog()
    {
        qInstallMessageHandler(m_previous);
        std::lock_guard lock(mutex());
        current() = nullptr;
    }
    CategoryLog(const CategoryLog &) = delete;
    CategoryLog &operator=(const CategoryLog &) = delete;

    QStringList lines() const
    {
        std::lock_guard lock(mutex());
        return m_lines;
    }

private:
    static void collect(QtMsgType, const QMessageLogContext &context, const QString &message)
    {
        std::lock_guard lock(mutex());
        CategoryLog *log = current();
        if (log && context.category && log->m_category == context.category)
            log->m_lines << message;
    }
    static std::mutex &mutex()
    {
        static std::mutex shared;
        return shared;
    }
    static CategoryLog *&current()
    {
        static CategoryLog *installed = nullptr;
        return installed;
    }

    QByteArray m_category;
    QtMessageHandler m_previous = nullptr;
    QStringList m_lines;
};
