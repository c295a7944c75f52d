/*
 * Finds API keys in the process environment, in key files under a home folder and in shell startup
 * files, which are scanned as text and not run. The two public lookups try their sources in order
 * and give an empty string when none has a key. Nothing is cached, so each call reads its sources
 * again.
 */
#include "KeyStore.h"

#include "platform/Numbers.h"
#include "platform/Paths.h"

#include <QFile>
#include <QProcessEnvironment>

#include <utility>

namespace {

std::optional<QString> readUtf8File(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return Text::strictUtf8(file.readAll());
}

// Spaces and tabs only: a carriage return at the end of a line stays until the value is trimmed.
QString trimBlanks(const QString& line)
{
    qsizetype from = 0;
    qsizetype to = line.size();
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    // A line of blanks only ends with from equal to to and gives an empty string.
    while (from < to && blank(line.at(from)))
        ++from;
    while (to > from && blank(line.at(to - 1)))
        --to;
    return line.mid(from, to - from);
}

} // namespace

KeyStore::KeyStore()
    : m_home(Paths::passwordDatabaseHome())
{
}

KeyStore::KeyStore(QString home)
    : m_home(std::move(home))
{
}

std::optional<QString> KeyStore::readKeyFromFile(const QString& provider) const
{
    const QString& home = m_home;
    const QStringList files = {home + QStringLiteral("/.config/") + provider + QStringLiteral("/api_key"),
                               home + QStringLiteral("/.orelo/") + provider + QStringLiteral(".key")};
    for (const QString& path : files) {
        const auto text = readUtf8File(path);
        if (!text)
            continue;
        // A file holding only white space counts as having no key, and the next path is tried.
        const QString key = text->trimmed();
        if (!key.isEmpty())
            return key;
    }
    return std::nullopt;
}

std::optional<QString> KeyStore::readKeyFromZshrc(const QString& name) const
{
    const QString& home = m_home;
    // The equals sign is part of the prefix, so a longer name such as OPENAI_API_KEY_OLD does not
    // match. A commented line does not match either, as it starts with a hash.
    const QString exported = QStringLiteral("export ") + name + QLatin1Char('=');
    const QString plain = name + QLatin1Char('=');
    for (const char* file : {"/.zshrc", "/.zshenv", "/.bash_profile", "/.bashrc"}) {
        const auto text = readUtf8File(home + QLatin1String(file));
        if (!text)
            continue;
        for (const QString& line : text->split(QLatin1Char('\n'))) {
            QString value = trimBlanks(line);
            if (!value.startsWith(exported) && !value.startsWith(plain))
                continue;
            if (value.startsWith(QLatin1String("export ")))
                value.remove(0, 7);
            // Cuts at the first equals sign only: NAME=ab=cd gives ab=cd.
            value.remove(0, value.indexOf(QLatin1Char('=')) + 1);
            value = value.trimmed();
            // The size check keeps a lone quote from counting as both the opening and the closing
            // one. With a pair, "abc" has size 5 and mid(1, 3) gives abc. Nothing inside is
            // expanded, so a $OTHER stays as written.
            if (value.size() >= 2 &&
                ((value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"'))) ||
                 (value.startsWith(QLatin1Char('\'')) && value.endsWith(QLatin1Char('\''))))) {
                value = value.mid(1, value.size() - 2);
            } else if (value == QLatin1String("\"") || value == QLatin1String("'")) {
                value.clear();
            }
            // The first matching line decides, even when it is empty: NAME="" ends the search, and
            // the files after it are not opened.
            if (value.isEmpty())
                return std::nullopt;
            return value;
        }
    }
    return std::nullopt;
}

QString KeyStore::openaiKey() const
{
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // A variable that is set but empty counts as the answer here, and the startup files are not
    // read.
    if (environment.contains(QStringLiteral("OPENAI_API_KEY")))
        return environment.value(QStringLiteral("OPENAI_API_KEY"));
    return readKeyFromZshrc(QStringLiteral("OPENAI_API_KEY")).value_or(QString());
}

QString KeyStore::anthropicKey() const
{
    const QString fromEnvironment =
        QProcessEnvironment::systemEnvironment().value(QStringLiteral("ANTHROPIC_API_KEY"));
    // Unlike in openaiKey(), an empty variable is treated as unset and the search goes on to the
    // key files.
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    if (const auto key = readKeyFromFile(QStringLiteral("anthropic")))
        return *key;
    return readKeyFromZshrc(QStringLiteral("ANTHROPIC_API_KEY")).value_or(QString());
}
