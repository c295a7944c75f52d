#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QLatin1String>
#include <QString>
#include <QStringView>

#include <cstdint>

// Appends pieces of a file straight into its UTF-8 bytes: text without a UTF-16 copy of the
// whole file first, numbers without a QString each. With a device, the bytes go on to it in
// chunks through one small buffer, so a long file never sits whole in fresh memory (whose first
// touch costs more than writing it).
class Utf8Out {
public:
    explicit Utf8Out(QByteArray& out, QIODevice* device = nullptr) : m_out(out), m_device(device)
    {
        if (m_device)
            m_out.reserve(kChunk + kChunk / 4);
    }

    // Room for the whole text up front, when it is kept in memory.
    void reserve(qsizetype size)
    {
        if (!m_device)
            m_out.reserve(size);
    }

    // Hands the buffered bytes to the device; false once any write fell short.
    bool flush()
    {
        if (m_device && !m_out.isEmpty()) {
            m_failed = m_failed || m_device->write(m_out) != m_out.size();
            m_out.truncate(0);
        }
        return !m_failed;
    }

    // Called between pieces: passes a full chunk on.
    Utf8Out& next()
    {
        if (m_device && m_out.size() >= kChunk)
            flush();
        return *this;
    }

    Utf8Out& operator<<(QLatin1String ascii)
    {
        m_out.append(ascii.data(), ascii.size());
        return *this;
    }
    Utf8Out& operator<<(const char* ascii) { return *this << QLatin1String(ascii); }
    Utf8Out& operator<<(char c)
    {
        m_out.append(c);
        return *this;
    }
    Utf8Out& operator<<(QStringView text)
    {
        // Most text is ASCII: copied byte for byte; the rest goes through the one encoder.
        const char16_t* p = text.utf16();
        const qsizetype n = text.size();
        qsizetype i = 0;
        while (i < n && p[i] < 0x80)
            ++i;
        if (i < n) {
            m_out.append(text.toUtf8());
            return *this;
        }
        const qsizetype at = m_out.size();
        m_out.resize(at + n);
        char* to = m_out.data() + at;
        for (i = 0; i < n; ++i)
            to[i] = char(p[i]);
        return *this;
    }
    Utf8Out& operator<<(const QString& text) { return *this << QStringView(text); }

    // A whole number as printf's "%0<width>lld" writes it (the sign counts toward the width).
    Utf8Out& number(std::int64_t value, int width = 0)
    {
        char digits[24];
        int count = 0;
        std::uint64_t magnitude = value < 0 ? ~std::uint64_t(value) + 1 : std::uint64_t(value);
        do {
            digits[count++] = char('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        if (value < 0)
            m_out.append('-');
        for (int pad = width - count - (value < 0 ? 1 : 0); pad > 0; --pad)
            m_out.append('0');
        while (count > 0)
            m_out.append(digits[--count]);
        return *this;
    }

    Utf8Out& spaces(qsizetype count)
    {
        m_out.append(count, ' ');
        return *this;
    }

private:
    static constexpr qsizetype kChunk = 64 * 1024;

    QByteArray& m_out;
    QIODevice* m_device = nullptr;
    bool m_failed = false;
};
