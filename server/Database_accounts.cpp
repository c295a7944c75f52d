/*
 * Reads and changes the users and tokens tables through the shared helpers: first for a single
 * row, change for a statement whose count of changed rows may matter. Tokens are looked up by the
 * hash the caller passes, together with their kind. The balance is only ever moved by arithmetic
 * inside an UPDATE, so no method here writes back a balance it read earlier.
 */
#include "Database.h"
#include "DatabaseInternals.h"

// Accounts, their credits and their tokens.

using DatabaseInternals::nowSeconds;

namespace {

// userFrom reads these by position (credits is column 4, plan column 5), so both must change
// together.
const QString userColumns = QStringLiteral("id, email, name, password_hash, credits, plan");

Database::Account accountOfRow(const QSqlQuery& q)
{
    return Database::accountFrom([&q](int column) { return q.value(column).toString(); });
}

} // namespace

QString Database::tokenKindName(TokenKind kind)
{
    // These words are stored in tokens.kind and compared there: changing one would leave tokens
    // already stored unfound.
    return kind == TokenKind::access ? QStringLiteral("access") : QStringLiteral("session");
}

Database::User Database::userFrom(const QSqlQuery& q)
{
    return User{q.value(0).toString(), q.value(1).toString(),      q.value(2).toString(),
                q.value(3).toString(), q.value(4).toLongLong(), q.value(5).toString()};
}

std::optional<Database::User> Database::userByEmail(const QString& email)
{
    return first(QStringLiteral("SELECT ") + userColumns + QStringLiteral(" FROM users WHERE email = ?"), {email},
                 &userFrom);
}

std::optional<Database::User> Database::userById(const QString& id)
{
    return first(QStringLiteral("SELECT ") + userColumns + QStringLiteral(" FROM users WHERE id = ?"), {id}, &userFrom);
}

void Database::createUser(const User& user)
{
    change(QStringLiteral(
               "INSERT INTO users (id, email, name, password_hash, credits, plan, created_at) VALUES (?, ?, ?, ?, ?, ?, ?)"),
           {user.id, user.email, user.name, user.passwordHash, qint64(user.credits), user.plan, qint64(nowSeconds())});
}

void Database::addCredits(const QString& userId, std::int64_t amount)
{
    // An unknown id changes no row, and the caller is not told.
    change(QStringLiteral("UPDATE users SET credits = credits + ? WHERE id = ?"), {qint64(amount), userId});
}

// With 5 credits, a charge of 7 matches no row: the answer is false and the balance stays 5. An
// unknown user gives false as well.
bool Database::chargeCredits(const QString& userId, std::int64_t amount)
{
    // One statement: two requests at once can never both spend the same credit.
    return change(QStringLiteral("UPDATE users SET credits = credits - ? WHERE id = ? AND credits >= ?"),
                  {qint64(amount), userId, qint64(amount)})
        == 1;
}

void Database::storeToken(const QString& hash, const QString& userId, TokenKind kind, std::int64_t expiresAt)
{
    change(QStringLiteral("INSERT INTO tokens (token_hash, user_id, kind, created_at, expires_at) VALUES (?, ?, ?, ?, ?)"),
           {hash, userId, tokenKindName(kind), qint64(nowSeconds()), qint64(expiresAt)});
}

std::optional<Database::Account> Database::tokenAccount(const QString& hash, TokenKind kind, std::int64_t now)
{
    static const QString sql = QString::fromLatin1(tokenAccountSql);
    return first(sql, {hash, tokenKindName(kind), qint64(now)}, &accountOfRow);
}

void Database::deleteToken(const QString& hash)
{
    change(QStringLiteral("DELETE FROM tokens WHERE token_hash = ?"), {hash});
}

void Database::deleteTokensOf(const QString& userId, TokenKind kind)
{
    // Tokens of the user's other kind stay valid.
    change(QStringLiteral("DELETE FROM tokens WHERE user_id = ? AND kind = ?"), {userId, tokenKindName(kind)});
}
