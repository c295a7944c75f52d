/*
 * Caches answers in two linked hashes: a token names its account, and the account holds one answer
 * plus the hashes of its tokens, so both sides must change together. m_generation orders drops
 * against reads: a caller takes mark() before reading and passes it to keep(), which turns away
 * results older than a drop.
 */
#include "VerifiedTokens.h"

VerifiedTokens::VerifiedTokens(qint64 keptForMs, qsizetype most)
    : m_keptForMs(keptForMs)
    , m_most(most)
{
    m_clock.start();
}

const HttpKit::Reply* VerifiedTokens::find(const QString& hash, std::int64_t now)
{
    const auto token = m_tokens.find(hash);
    if (token == m_tokens.end())
        return nullptr;
    // Two clocks: keptUntil is in milliseconds since construction, expiresAt in seconds since the
    // epoch.
    if (token->keptUntil <= m_clock.elapsed() || token->expiresAt <= now) {
        dropToken(token);
        return nullptr;
    }
    const auto account = m_accounts.constFind(token->account);
    // Points into m_accounts, so it must be used before the next call that changes the cache.
    return account == m_accounts.cend() ? nullptr : &account->answer;
}

void VerifiedTokens::keep(quint64 mark, const QString& hash, const QString& account, std::int64_t expiresAt,
                          const HttpKit::Reply& answer)
{
    // With mark 4, a forgetAll() that raises the generation to 5 discards the read; a mark of 5
    // passes.
    if (mark < m_allDroppedAt)
        return;
    auto found = m_accounts.find(account);
    if (found != m_accounts.end() && found->droppedAt > mark)
        return; // the read may carry the account as it was before
    if (m_tokens.size() >= m_most || (found == m_accounts.end() && m_accounts.size() >= m_most)) {
        forgetAll();
        return;
    }
    if (found == m_accounts.end())
        found = m_accounts.insert(account, {});
    // The newest read of an account answers for all its tokens.
    found->answer = answer;
    auto token = m_tokens.find(hash);
    if (token == m_tokens.end()) {
        token = m_tokens.insert(hash, {account, 0, 0});
        found->tokens.append(hash);
    }
    token->expiresAt = expiresAt;
    token->keptUntil = m_clock.elapsed() + m_keptForMs;
}

void VerifiedTokens::forget(const QString& account)
{
    auto found = m_accounts.find(account);
    if (found == m_accounts.end()) {
        // Unknown here, but a read of it may be on its way.
        if (m_accounts.size() >= m_most)
            return forgetAll();
        found = m_accounts.insert(account, {});
    }
    for (const QString& hash : std::as_const(found->tokens))
        m_tokens.remove(hash);
    found->tokens.clear();
    found->answer = {};
    found->droppedAt = ++m_generation;
}

void VerifiedTokens::forgetAll()
{
    m_tokens.clear();
    m_accounts.clear();
    m_allDroppedAt = ++m_generation;
}

void VerifiedTokens::dropToken(QHash<QString, Token>::iterator token)
{
    const auto account = m_accounts.find(token->account);
    if (account != m_accounts.end()) {
        account->tokens.removeOne(token.key());
        if (account->tokens.isEmpty())
            account->answer = {};
    }
    // Erased last, because the account lookup and removeOne() above read through this iterator.
    m_tokens.erase(token);
}
