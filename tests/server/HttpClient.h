/*
 * Turns Qt's asynchronous network access into blocking calls: a request goes out, a local event
 * loop runs until the reply finishes, and the result comes back as a plain value. GET and form
 * posts are thin wrappers over the same send step, which fills in the stored cookies beforehand
 * and updates them from the answer afterwards. The order of calls on one client therefore matters,
 * as a login carries over to later requests. An application object must exist, and other events of
 * the thread are handled during the wait.
 */
#pragma once
// Plain HTTP for the service tests: one request at a time, redirects not followed, cookies
// kept like a browser's (by name) unless a test sets them itself.

#include <QEventLoop>
#include <QHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTimer>
#include <QUrlQuery>

class HttpClient {
public:
    struct Answer {
        int status = 0; // 0: no HTTP answer
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        // Filled only when there was no HTTP status. Qt also reports a 404 as an error, but that
        // is an answer, and this stays empty.
        QString transportError;

        // The first match, with the name's case ignored. A missing header and an empty one both
        // give an empty value.
        [[nodiscard]] QByteArray header(const QByteArray& name) const
        {
            for (const auto& [key, value] : headers) {
                if (key.compare(name, Qt::CaseInsensitive) == 0)
                    return value;
            }
            return {};
        }
        [[nodiscard]] QList<QByteArray> headerValues(const QByteArray& name) const
        {
            QList<QByteArray> out;
            for (const auto& [key, value] : headers) {
                if (key.compare(name, Qt::CaseInsensitive) == 0)
                    out.append(value);
            }
            return out;
        }
        [[nodiscard]] QString text() const { return QString::fromUtf8(body); }
    };

    using Headers = QList<QPair<QByteArray, QByteArray>>;

    Answer send(const QByteArray& method, const QString& url, const QByteArray& body = {}, const Headers& headers = {})
    {
        QNetworkRequest request{QUrl(url)};
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        // Qt's own cookie handling is off in both directions, so the Cookie header comes only from
        // `m_cookies` or from the test.
        request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        request.setTransferTimeout(60000);
        // A Cookie header from the caller, even an empty one, replaces the stored cookies for this
        // request instead of adding to them.
        bool hasCookieHeader = false;
        for (const auto& [name, value] : headers) {
            request.setRawHeader(name, value);
            hasCookieHeader = hasCookieHeader || name.compare("Cookie", Qt::CaseInsensitive) == 0;
        }
        if (!hasCookieHeader && !m_cookies.isEmpty()) {
            QByteArray cookie;
            for (auto it = m_cookies.cbegin(); it != m_cookies.cend(); ++it)
                cookie += (cookie.isEmpty() ? "" : "; ") + it.key() + '=' + it.value();
            request.setRawHeader("Cookie", cookie);
        }
        // A custom "HEAD" would wait for a body the answer never has, until the server drops the
        // connection.
        QNetworkReply* reply = method == "HEAD" ? m_network.head(request) : m_network.sendCustomRequest(request, method, body);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // A backstop beyond the 60 second transfer timeout, which normally ends the reply first.
        QTimer::singleShot(90000, &loop, &QEventLoop::quit);
        loop.exec();
        Answer answer;
        // Without an HTTP answer the attribute is missing and converts to 0.
        answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        for (const auto& pair : reply->rawHeaderPairs())
            answer.headers.append(pair);
        answer.body = reply->readAll();
        if (reply->error() != QNetworkReply::NoError && answer.status == 0)
            answer.transportError = reply->errorString();
        reply->deleteLater();
        // Set-Cookie lines come joined by newlines in one header.
        for (const QByteArray& line : answer.header("Set-Cookie").split('\n')) {
            // "sid=abc; Path=/; HttpOnly" becomes "sid=abc", stored as sid with the value abc; the
            // attributes are dropped.
            const QByteArray pair = line.split(';').first().trimmed();
            const qsizetype eq = pair.indexOf('=');
            // Skips a line without '=' (-1) or without a name (0), including the single empty line
            // left when there is no Set-Cookie at all.
            if (eq <= 0)
                continue;
            const QByteArray value = pair.mid(eq + 1);
            // An empty value is taken as the server deleting the cookie, since expiry attributes
            // are not read.
            if (value.isEmpty())
                m_cookies.remove(pair.left(eq));
            else
                m_cookies.insert(pair.left(eq), value);
        }
        return answer;
    }

    Answer get(const QString& url, const Headers& headers = {}) { return send("GET", url, {}, headers); }
    // Names and values are both percent-encoded, so separators inside them survive: q with "a&b c"
    // is sent as q=a%26b%20c. The content type is appended last and so overrides one passed in
    // `headers`.
    Answer postForm(const QString& url, const QList<QPair<QString, QString>>& fields, Headers headers = {})
    {
        QByteArray body;
        for (const auto& [name, value] : fields)
            body += (body.isEmpty() ? "" : "&") + QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
        headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/x-www-form-urlencoded")));
        return send("POST", url, body, headers);
    }

    // The value of a hidden field in a page.
    static QString hiddenField(const QByteArray& page, const QString& name)
    {
        // Expects `name` directly before `value`, both in double quotes. The value is returned as
        // the page spells it, with entities undecoded, and is empty when nothing matches.
        const QRegularExpression pattern(QStringLiteral("name=\"%1\" value=\"([^\"]*)\"").arg(name));
        return pattern.match(QString::fromUtf8(page)).captured(1);
    }

    // A writable reference, so a test can plant, change or drop a cookie between requests.
    QHash<QByteArray, QByteArray>& cookies() { return m_cookies; }

private:
    QNetworkAccessManager m_network;
    // Keyed by name alone, so a cookie set by one host goes to every URL this client asks next.
    QHash<QByteArray, QByteArray> m_cookies;
};
