/*
 * Keeps a set of threads, each running an event loop with its own database connection, and picks
 * one for each read. The constructor opens the connections one after another, waiting for each.
 * The destructor and a failed start share stop, which closes each connection on its own thread.
 */
#include "DatabaseReaders.h"

#include <QSemaphore>

DatabaseReaders::DatabaseReaders(const QString& address, int count)
{
    for (int i = 0; i < count; ++i) {
        auto reader = std::make_unique<Reader>();
        reader->thread = std::make_unique<QThread>();
        reader->thread->setObjectName(QStringLiteral("database reader"));
        reader->context = std::make_unique<QObject>();
        reader->context->moveToThread(reader->thread.get());
        reader->thread->start();
        // A connection belongs to the thread that opened it.
        QSemaphore opened;
        std::exception_ptr failure;
        Reader* r = reader.get();
        QMetaObject::invokeMethod(r->context.get(), [r, &address, &opened, &failure] {
            try {
                r->database = std::make_unique<Database>(address, Database::Role::reader);
            } catch (...) {
                failure = std::current_exception();
            }
            opened.release();
        }, Qt::QueuedConnection);
        // Waiting here keeps address, opened and failure alive while the queued lambda uses them
        // by reference.
        opened.acquire();
        m_readers.push_back(std::move(reader));
        // The reader is already in the list, so stop ends its thread too.
        if (failure) {
            stop();
            std::rethrow_exception(failure);
        }
    }
}

DatabaseReaders::~DatabaseReaders()
{
    stop();
}

void DatabaseReaders::stop()
{
    for (const auto& reader : m_readers) {
        Reader* r = reader.get();
        // Runs behind the reads queued before it, so those still find their connection.
        QMetaObject::invokeMethod(r->context.get(), [r] { r->database.reset(); }, Qt::BlockingQueuedConnection);
        r->thread->quit();
        r->thread->wait();
        r->context.reset();
    }
    m_readers.clear();
}

DatabaseReaders::Reader& DatabaseReaders::pick()
{
    // Needs at least one reader. With 2, 1 and 1 reads outstanding the second is picked: a tie
    // goes to the earlier.
    Reader* best = m_readers.front().get();
    for (const auto& reader : m_readers) {
        if (reader->queued.load() < best->queued.load())
            best = reader.get();
    }
    return *best;
}
