#pragma once

// Set-up requests of the service benchmarks: one HTTP/1.1 exchange on a fresh connection, and an
// account made through the sign-in form.
#include <QByteArray>
#include <QHostAddress>
#include <QRegularExpression>
#include <QString>
#include <QTcpSocket>
#include <QUrl>
#include <QUrlQuery>

struct Answer {
    int status = 0;
    QByteArray headers;
    QByteArray body;
};

inline Answer exchange(quint16 port, const QByteArray& request)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000))
        return {};
    socket.write(request);
    QByteArray data;
    while (socket.waitForReadyRead(60000)) {
        data += socket.readAll();
        const qsizetype end = data.indexOf("\r\n\r\n");
        if (end < 0)
            continue;
        static const QRegularExpression lengthPattern(QStringLiteral("(?i)content-length:\\s*(\\d+)"));
        const auto m = lengthPattern.match(QString::fromLatin1(data.left(end)));
        const qsizetype length = m.hasMatch() ? m.captured(1).toLongLong() : 0;
        if (data.size() >= end + 4 + length) {
            Answer a;
            a.status = data.mid(9, 3).toInt();
            a.headers = data.left(end);
            a.body = data.mid(end + 4, length);
            return a;
        }
    }
    return {};
}

inline QString headerValue(const QByteArray& headers, const QByteArray& name)
{
    for (const QByteArray& line : headers.split('\n')) {
        if (line.toLower().startsWith(name.toLower() + ':'))
            return QString::fromLatin1(line.mid(name.size() + 1).trimmed());
    }
    return {};
}

// One account, made through the sign-in form like a person would; its access token.
inline QByteArray createAccount(quint16 port)
{
    const Answer form = exchange(port, "GET /plugin-auth?callback=orelo-manager://callback HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    static const QRegularExpression csrfPattern(QStringLiteral("name=\"csrf\" value=\"([^\"]+)\""));
    const QString csrf = csrfPattern.match(QString::fromUtf8(form.body)).captured(1);
    const QString formCookie = headerValue(form.headers, "Set-Cookie").section(QLatin1Char(';'), 0, 0);
    const QByteArray body = "callback=orelo-manager%3A%2F%2Fcallback&csrf=" + csrf.toLatin1()
        + "&email=bench%40example.com&password=correct+horse+battery&name=Bench&action=create";
    const Answer created = exchange(port, "POST /plugin-auth HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + formCookie.toLatin1()
                                              + "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: "
                                              + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    return QUrlQuery(QUrl(headerValue(created.headers, "Location"))).queryItemValue(QStringLiteral("token")).toLatin1();
}
