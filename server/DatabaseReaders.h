#pragma once

#include "Database.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

// Reads that run on threads of their own, each thread with its own connection to the database,
// so the service's thread goes on answering other requests while PostgreSQL works on one.
// Nothing but reads run here: every change stays on the service's thread.
class DatabaseReaders {
public:
    // Opens `count` more connections to `address`; throws DatabaseError when one cannot be opened.
    DatabaseReaders(const QString& address, int count);
    ~DatabaseReaders();
    DatabaseReaders(const DatabaseReaders&) = delete;
    DatabaseReaders& operator=(const DatabaseReaders&) = delete;

    // Runs `read` on a reader, then `done` on `context`'s thread with its result (or with the
    // exception it threw), unless `context` is gone by then.
    template <class Result>
    void run(std::function<Result(Database&)> read, QObject* context,
             std::function<void(std::shared_ptr<Result>, std::exception_ptr)> done)
    {
        Reader& reader = pick();
        ++reader.queued;
        QPointer<QObject> back(context);
        QMetaObject::invokeMethod(reader.context.get(), [&reader, read = std::move(read), back, done = std::move(done)]() mutable {
            std::shared_ptr<Result> result;
            std::exception_ptr failure;
            try {
                result = std::make_shared<Result>(read(*reader.database));
            } catch (...) {
                failure = std::current_exception();
            }
            --reader.queued;
            if (!back)
                return;
            QMetaObject::invokeMethod(back.data(), [back, done = std::move(done), result, failure] {
                if (back)
                    done(result, failure);
            }, Qt::QueuedConnection);
        }, Qt::QueuedConnection);
    }

private:
    struct Reader {
        std::unique_ptr<QThread> thread;
        std::unique_ptr<QObject> context;   // lives on `thread`: what is sent to it runs there
        std::unique_ptr<Database> database; // made, used and closed on `thread`
        std::atomic<int> queued{0};
    };
    Reader& pick();
    void stop();

    std::vector<std::unique_ptr<Reader>> m_readers;
};
