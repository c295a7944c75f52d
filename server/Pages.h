#pragma once

#include <QString>

#include <cstdint>

// The two web pages of the service, as HTML. Every value from outside is HTML-escaped.
namespace Pages {

struct SignIn {
    QString callback;     // empty: a plain browser sign-in that ends on the billing page
    QString state;        // the application's value for this sign-in, returned with the token
    QString formToken;    // the form's CSRF value
    QString email;        // kept in the field after a failed attempt
    QString name;
    QString error;        // shown above the form
};
[[nodiscard]] QString signIn(const SignIn& page);

struct Billing {
    bool signedIn = false;
    QString name;
    QString email;
    QString plan;
    std::int64_t credits = 0;
    std::int64_t creditsPerJob = 1;
    QString formToken;
    QString notice;
    QString accessToken; // made at the user's asking, shown once to copy into Orelo Manager
};
[[nodiscard]] QString billing(const Billing& page);

// A short page for a refused request.
[[nodiscard]] QString message(const QString& title, const QString& text);

} // namespace Pages
