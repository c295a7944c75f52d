#pragma once

#include <QString>

#include <optional>

// API keys: the environment, the provider's key files, then the shell start-up files, all under
// one home folder. Files are only read, never executed, and nothing is kept between reads, so a
// key changed on disk counts at the next request.
class KeyStore {
public:
    // The password-database home by default (a test points it at a private folder).
    KeyStore();
    explicit KeyStore(QString home);

    [[nodiscard]] const QString& home() const { return m_home; }
    [[nodiscard]] QString openaiKey() const;
    [[nodiscard]] QString anthropicKey() const;
    // "<home>/.config/<provider>/api_key", then "<home>/.orelo/<provider>.key"; the first non-blank one.
    [[nodiscard]] std::optional<QString> readKeyFromFile(const QString& provider) const;
    // The first `NAME=` or `export NAME=` line of the shell start-up files, its quotes removed;
    // nullopt when there is none or its value is empty.
    [[nodiscard]] std::optional<QString> readKeyFromZshrc(const QString& name) const;

private:
    QString m_home;
};
