/*
 * Builds answers, makes a Request from a head, decodes form, cookie and token values, and splits a
 * multipart/form-data body into parts while it arrives. The multipart side is a state machine:
 * create() checks the content type and makes a staging folder, write() takes the body in pieces of
 * whatever size and calls beginPart(), partData() and endPart() as it meets delimiters, and
 * finish() hands the parts to the request. A failure in the body goes through fail(), after which
 * the sink refuses whatever follows. Staged files lie in the sink's folder, so the sink has to
 * live until the handler is done with them.
 */
#include "HttpKit.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

namespace HttpKit {

Reply Reply::text(int status, const QString& message)
{
    return Reply{status, {{"Content-Type", "text/plain; charset=utf-8"}}, message.toUtf8()};
}

Reply Reply::json(const QJsonObject& object, int status)
{
    return Reply{status, {{"Content-Type", "application/json"}}, QJsonDocument(object).toJson(QJsonDocument::Compact)};
}

// The policy starts from 'none' and opens only inline styles and form targets, so a page that
// needs a script or an image shows nothing of it until the policy here is widened.
Reply Reply::html(const QString& page, int status)
{
    return Reply{status,
                 {{"Content-Type", "text/html; charset=utf-8"},
                  // The pages load nothing from elsewhere and may not be framed.
                  {"Content-Security-Policy",
                   "default-src 'none'; style-src 'unsafe-inline'; form-action 'self' orelo-manager:; "
                   "frame-ancestors 'none'"},
                  {"X-Frame-Options", "DENY"},
                  {"Cache-Control", "no-store"},
                  // "no-referrer" would make browsers send "Origin: null" with the forms, and that is refused.
                  {"Referrer-Policy", "same-origin"}},
                 page.toUtf8()};
}

// After a 303 the browser fetches the location with GET, so reloading the page it lands on does
// not post the form again. The location is written as UTF-8 without percent-encoding, so it must
// come encoded.
Reply Reply::redirect(const QString& location)
{
    return Reply{303, {{"Location", location.toUtf8()}, {"Cache-Control", "no-store"}}, {}};
}

// Appends without looking for an earlier header of that name: two calls with one name give two
// entries. Returning the reply lets calls be chained.
Reply& Reply::header(const QByteArray& name, const QByteArray& value)
{
    headers.append({name, value});
    return *this;
}

Request::Request(QByteArray method, const QByteArray& target, Headers headers, const QHostAddress& peer)
    : m_method(std::move(method))
    , m_headers(std::move(headers))
    , m_peer(peer)
{
    // The target is a path and a query ("//x" is a path here, not a host); an absolute form
    // gives its path and query too.
    QByteArray pathAndQuery = target;
    if (target.startsWith("http://") || target.startsWith("https://")) {
        const QUrl absolute = QUrl::fromEncoded(target);
        pathAndQuery = absolute.path(QUrl::FullyEncoded).toLatin1();
        if (absolute.hasQuery())
            pathAndQuery += '?' + absolute.query(QUrl::FullyEncoded).toLatin1();
    }
    // Split by hand at the first '?', since parsing "//x/y" as a URL would take x for a host.
    // "/a?b=?c" gives the path "/a" and the query "b=?c".
    const qsizetype question = pathAndQuery.indexOf('?');
    m_url.setPath(QString::fromLatin1(pathAndQuery.left(question < 0 ? pathAndQuery.size() : question)), QUrl::TolerantMode);
    if (question >= 0)
        m_url.setQuery(QString::fromLatin1(pathAndQuery.mid(question + 1)), QUrl::TolerantMode);
}

const QHostAddress& Request::noAddress()
{
    // Made once, on the first call, so that peerAddress() can return a reference even for a
    // request made without a peer.
    static const QHostAddress none;
    return none;
}

QByteArray header(const Request& request, const QByteArray& name)
{
    for (const auto& [key, value] : request.headers()) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    // The caller cannot tell a missing header from one with an empty value.
    return {};
}

QString bearerToken(const Request& request)
{
    const QByteArray value = header(request, "Authorization").trimmed();
    // "Bearer " is seven bytes, so a longer value has something after the scheme. The scheme is
    // compared without case: "bearer abc" gives "abc".
    if (value.size() <= 7 || value.left(7).compare("Bearer ", Qt::CaseInsensitive) != 0)
        return {};
    return QString::fromLatin1(value.mid(7).trimmed());
}

QHash<QString, QString> parseForm(const QByteArray& body)
{
    QHash<QString, QString> out;
    // Splitting comes before decoding, so an encoded "%26" inside a value does not end the field.
    for (const QByteArray& pair : body.split('&')) {
        if (pair.isEmpty())
            continue;
        // Only the first '=' divides: "a=b=c" gives a the value "b=c", and a bare "a" counts as a
        // field with an empty value.
        const qsizetype eq = pair.indexOf('=');
        QByteArray key = eq < 0 ? pair : pair.left(eq);
        QByteArray value = eq < 0 ? QByteArray() : pair.mid(eq + 1);
        // This has to come before percent-decoding, or an encoded plus would turn into a space
        // too: "a%2Bb+c" must give "a+b c".
        key.replace('+', ' ');
        value.replace('+', ' ');
        const QString name = QString::fromUtf8(QByteArray::fromPercentEncoding(key));
        if (!out.contains(name)) // the first of a repeated field counts
            out.insert(name, QString::fromUtf8(QByteArray::fromPercentEncoding(value)));
    }
    return out;
}

// Several Cookie headers are merged, and the first cookie of a repeated name counts. Values are
// taken as they stand: no percent-decoding, and quotes are kept.
QHash<QString, QString> cookies(const Request& request)
{
    QHash<QString, QString> out;
    for (const auto& [key, value] : request.headers()) {
        if (key.compare("Cookie", Qt::CaseInsensitive) != 0)
            continue;
        for (const QByteArray& item : value.split(';')) {
            const qsizetype eq = item.indexOf('=');
            if (eq <= 0)
                continue;
            const QString name = QString::fromLatin1(item.left(eq).trimmed());
            if (!out.contains(name))
                out.insert(name, QString::fromLatin1(item.mid(eq + 1).trimmed()));
        }
    }
    return out;
}

namespace {

// The value of `name` in a header's parameters ('; name="value"' or '; name=value').
std::optional<QByteArray> parameter(const QByteArray& headerValue, const QByteArray& name)
{
    // What stands before the first ';' (the media type or "form-data") is skipped. Each round
    // reads one parameter and leaves `at` behind its value, so a ';' inside quotes does not start
    // a new one: name="a;b" gives a;b.
    qsizetype at = 0;
    while (at < headerValue.size()) {
        const qsizetype semi = headerValue.indexOf(';', at);
        if (semi < 0)
            return std::nullopt;
        qsizetype p = semi + 1;
        while (p < headerValue.size() && headerValue.at(p) == ' ')
            ++p;
        const qsizetype eq = headerValue.indexOf('=', p);
        if (eq < 0)
            return std::nullopt;
        const QByteArray key = headerValue.mid(p, eq - p).trimmed();
        qsizetype v = eq + 1;
        QByteArray value;
        if (v < headerValue.size() && headerValue.at(v) == '"') {
            ++v;
            while (v < headerValue.size() && headerValue.at(v) != '"') {
                // A backslash makes the next character literal, so an escaped quote does not end
                // the value: "a\"b" gives a"b.
                if (headerValue.at(v) == '\\' && v + 1 < headerValue.size())
                    ++v;
                value.append(headerValue.at(v));
                ++v;
            }
            if (v >= headerValue.size())
                return std::nullopt; // unterminated quote
            ++v;
        } else {
            const qsizetype end = headerValue.indexOf(';', v);
            value = headerValue.mid(v, end < 0 ? -1 : end - v).trimmed();
            v = end < 0 ? headerValue.size() : end;
        }
        // An empty value is still a value; nullopt means the parameter was not found or the header
        // broke off.
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
        at = v;
    }
    return std::nullopt;
}

} // namespace

std::unique_ptr<MultipartSink> MultipartSink::create(const QByteArray& contentType, const QString& stagingParent,
                                                     QStringList fileFields, Bounds bounds, Reply* refusal)
{
    if (!contentType.trimmed().toLower().startsWith("multipart/form-data")) {
        *refusal = Reply::text(400, QStringLiteral("Expected a multipart/form-data body"));
        return nullptr;
    }
    // The bound on the boundary also bounds the delimiter, to 204 bytes with its "\r\n--", and so
    // the tail that write() holds back between calls.
    const std::optional<QByteArray> boundary = parameter(contentType, "boundary");
    if (!boundary || boundary->isEmpty() || boundary->size() > 200) {
        *refusal = Reply::text(400, QStringLiteral("Missing multipart boundary"));
        return nullptr;
    }
    std::unique_ptr<MultipartSink> sink(new MultipartSink(*boundary, stagingParent, std::move(fileFields), bounds));
    // The folder could not be made, which is the server's trouble and not the client's, hence a
    // 500.
    if (!sink->m_staging->isValid()) {
        *refusal = Reply::text(500, QStringLiteral("Service error; please try again"));
        return nullptr;
    }
    return sink;
}

// The delimiter includes the line break before it, so that break is not counted as the last two
// bytes of a part's data.
MultipartSink::MultipartSink(QByteArray boundary, const QString& stagingParent, QStringList fileFields, Bounds bounds)
    : m_delimiter("\r\n--" + boundary)
    , m_fileFields(std::move(fileFields))
    , m_bounds(bounds)
{
    // The result is not looked at here: without the parent the temporary folder is not valid
    // either, and create() checks that.
    QDir().mkpath(stagingParent);
    m_staging = std::make_unique<QTemporaryDir>(QDir(stagingParent).filePath(QStringLiteral("upload-XXXXXX")));
}

// Defined here because the header only declares QFile and QTemporaryDir, and deleting them needs
// the whole types.
MultipartSink::~MultipartSink()
{
    m_file.reset(); // closed before its folder goes
}

// Returns false so that callers can write "return fail(...)". Parts already staged stay on disk
// until the sink goes.
bool MultipartSink::fail(Reply* refusal, int status, const QString& why)
{
    m_state = State::failed;
    m_file.reset();
    *refusal = Reply::text(status, why);
    return false;
}

bool MultipartSink::write(QByteArrayView bytes, Reply* refusal)
{
    if (m_state == State::failed)
        return fail(refusal, 400, QStringLiteral("Malformed multipart body"));
    if (m_state == State::done)
        return true; // the epilogue is ignored
    m_pending.append(bytes.data(), bytes.size());
    // A view into m_pending, and so are the slices given to beginPart() and partData(): m_pending
    // must not change before the loop is over.
    const QByteArrayView pending(m_pending);
    const QByteArrayView firstDelimiter = QByteArrayView(m_delimiter).sliced(2); // the first needs no line break before it
    const qsizetype end = pending.size();
    qsizetype at = 0;
    bool more = true;
    // Every step moves `at` forward or waits for more bytes, so a body costs time in proportion
    // to its size whatever its parts look like.
    while (more) {
        switch (m_state) {
        case State::preamble: {
            const qsizetype found = pending.indexOf(firstDelimiter, at);
            if (found < 0) {
                // Keeps a tail that may be the start of a delimiter. With "--AB" and 10 bytes
                // pending, `at` moves to 7 and three bytes wait; max() keeps it from going back
                // when fewer are there.
                at = std::max(at, end - (firstDelimiter.size() - 1));
                more = false;
                break;
            }
            at = found + firstDelimiter.size();
            m_state = State::afterDelimiter;
            break;
        }
        case State::afterDelimiter: {
            // Two bytes are needed to tell the closing "--" from the line break before another
            // part, and they may come in separate writes.
            if (end - at < 2) {
                more = false;
                break;
            }
            const QByteArrayView next = pending.sliced(at, 2);
            if (next == "--") {
                m_state = State::done;
                at = end;
                more = false;
            } else if (next == "\r\n") {
                at += 2;
                m_state = State::partHead;
            } else {
                return fail(refusal, 400, QStringLiteral("Malformed multipart body"));
            }
            break;
        }
        case State::partHead: {
            constexpr qsizetype maxHead = 8 * 1024;
            const qsizetype found = pending.indexOf(QByteArrayView("\r\n\r\n"), at);
            // Not found yet: up to three bytes more may be the start of the line break that ends
            // a head of the greatest length.
            if (found < 0 ? end - at > maxHead + 3 : found - at > maxHead)
                return fail(refusal, 400, QStringLiteral("Malformed multipart body"));
            if (found < 0) {
                more = false;
                break;
            }
            // Checked before beginPart(), so the part over the bound gets no file: with 16
            // allowed, the seventeenth head is refused.
            if (m_parts.size() >= m_bounds.maxParts)
                return fail(refusal, 413, QStringLiteral("Too many parts in the form"));
            if (!beginPart(pending.sliced(at, found - at), refusal))
                return false;
            at = found + 4;
            m_state = State::partData;
            break;
        }
        case State::partData: {
            const qsizetype found = pending.indexOf(QByteArrayView(m_delimiter), at);
            if (found < 0) {
                // Everything but a tail that may be the start of the delimiter is the part's.
                const qsizetype safe = end - (m_delimiter.size() - 1);
                // With a delimiter of 6 bytes and 100 pending from 0, 95 go to the part and 5
                // wait. When less than that tail is there, `safe` lies before `at`, which must not
                // go back.
                if (safe > at) {
                    if (!partData(pending.sliced(at, safe - at), refusal))
                        return false;
                    at = safe;
                }
                more = false;
                break;
            }
            // In an empty part the delimiter is found right at `at`, and partData() gets no bytes.
            if (!partData(pending.sliced(at, found - at), refusal) || !endPart(refusal))
                return false;
            at = found + m_delimiter.size();
            m_state = State::afterDelimiter;
            break;
        }
        case State::done:
        case State::failed:
            more = false;
            break;
        }
    }
    // What is left starts at 0 for the next call. Removing once after the loop spares moving the
    // rest for each part.
    m_pending.remove(0, at);
    return true;
}

bool MultipartSink::beginPart(QByteArrayView head, Reply* refusal)
{
    Part part;
    bool disposed = false;
    // Trimming takes off the '\r' that splitting at '\n' leaves.
    for (const QByteArray& line : head.toByteArray().split('\n')) {
        const QByteArray trimmed = line.trimmed();
        const qsizetype colon = trimmed.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = trimmed.left(colon).trimmed().toLower();
        const QByteArray value = trimmed.mid(colon + 1).trimmed();
        if (name == "content-disposition") {
            if (!value.toLower().startsWith("form-data"))
                return fail(refusal, 400, QStringLiteral("Malformed multipart body"));
            const auto fieldName = parameter(value, "name");
            if (!fieldName)
                return fail(refusal, 400, QStringLiteral("Malformed multipart body"));
            part.name = QString::fromUtf8(*fieldName);
            // Stays unset when there is no such parameter, so an empty file name can be told from
            // none.
            if (const auto file = parameter(value, "filename"))
                part.fileName = QString::fromUtf8(*file);
            disposed = true;
        } else if (name == "content-type") {
            part.contentType = value;
        }
    }
    // Without a Content-Disposition the part has no field name to go by.
    if (!disposed)
        return fail(refusal, 400, QStringLiteral("Malformed multipart body"));
    // The field's name decides, not whether a file name was sent: a file in a field not listed
    // stays in memory and counts against maxFieldBytes.
    if (m_fileFields.contains(part.name)) {
        // Numbered by the parts before it, so a repeated field gets a file of its own, and the
        // client's file name plays no part in the path.
        part.filePath = m_staging->filePath(QStringLiteral("part-%1").arg(m_parts.size()));
        m_file = std::make_unique<QFile>(part.filePath);
        if (!m_file->open(QIODevice::WriteOnly))
            return fail(refusal, 500, QStringLiteral("Service error; please try again"));
    }
    m_parts.append(part);
    return true;
}

bool MultipartSink::partData(QByteArrayView bytes, Reply* refusal)
{
    if (bytes.isEmpty())
        return true;
    Part& part = m_parts.last();
    part.size += bytes.size();
    // An open file means the current part is a file field; endPart() resets it, so the next part
    // starts without one.
    if (m_file) {
        if (m_file->write(bytes.data(), bytes.size()) != bytes.size())
            return fail(refusal, 500, QStringLiteral("Service error; please try again"));
        return true;
    }
    // Summed over all fields in memory, and checked before the bytes are kept: with 65536 allowed,
    // two fields of 40000 bytes are refused during the second.
    m_fieldBytes += bytes.size();
    if (m_fieldBytes > m_bounds.maxFieldBytes)
        return fail(refusal, 413, QStringLiteral("Request body too large"));
    part.data.append(bytes.data(), bytes.size());
    return true;
}

bool MultipartSink::endPart(Reply* refusal)
{
    if (m_file) {
        // QFile buffers writes, so a full disk may show only at the flush; its result has to be
        // taken before the file is closed.
        const bool flushed = m_file->flush();
        m_file.reset();
        if (!flushed)
            return fail(refusal, 500, QStringLiteral("Service error; please try again"));
    }
    return true;
}

bool MultipartSink::finish(Request& request, Reply* refusal)
{
    // Only the closing delimiter leads to done, so a body that is empty or breaks off inside a
    // part is refused.
    if (m_state != State::done)
        return fail(refusal, 400, QStringLiteral("Malformed multipart body"));
    request.setParts(m_parts);
    return true;
}

} // namespace HttpKit
