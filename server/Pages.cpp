/*
 * Builds complete HTML pages as text from plain structs; nothing here reads a request or keeps
 * state between calls. Each page function adds up a body from fixed markup and escaped values,
 * then hands it to document(), which wraps it in the shared head, style sheet and heading. Because
 * document() inserts the body as it is, escaping has to happen where a value joins the body. The
 * forms post back to the service and carry the caller's form token in a hidden field, so the
 * caller must fill it in before asking for a page that has forms.
 */
#include "Pages.h"

namespace {

// Turns <, >, & and the double quote into entities, but leaves the single quote alone. A value
// escaped here therefore fits in element text or in an attribute written with double quotes, not
// in one with single quotes.
QString esc(const QString& text)
{
    return text.toHtmlEscaped();
}

// Goes into the page unescaped, so it must not hold a closing style tag. Keep it to ASCII, since
// document() reads it as Latin-1.
const char* const style = R"(
  body { background: #1a1612; color: #f2ebe1; font-family: Inter, system-ui, sans-serif; margin: 0; }
  main { max-width: 420px; margin: 60px auto; padding: 0 40px; }
  h1 { color: #d9a55b; font-family: Georgia, serif; letter-spacing: 8px; text-align: center; }
  h2 { font-weight: 600; text-align: center; }
  p.lead { color: #9c9085; text-align: center; }
  label { display: block; color: #9c9085; font-size: 13px; margin: 14px 0 6px; }
  input { box-sizing: border-box; width: 100%; padding: 10px 12px; border-radius: 6px; border: 1px solid #3b332b;
          background: #26201a; color: #f2ebe1; font-size: 15px; }
  button { margin-top: 18px; width: 100%; padding: 11px; border: 0; border-radius: 8px; background: #d9a55b;
           color: #1a1612; font-weight: 600; font-size: 15px; cursor: pointer; }
  button.secondary { background: transparent; color: #f2ebe1; border: 1px solid #3b332b; }
  .card { background: #221c17; border: 1px solid #3b332b; border-radius: 12px; padding: 20px; margin-top: 24px; }
  .error { background: #3a1d1a; border: 1px solid #a5483d; color: #f0a195; border-radius: 6px; padding: 10px 14px; }
  .notice { background: #1f2a1c; border: 1px solid #5b8a4f; color: #b9dcae; border-radius: 6px; padding: 10px 14px; }
  .row { display: flex; justify-content: space-between; padding: 6px 0; }
  .muted { color: #9c9085; }
  .big { font-size: 28px; font-weight: 700; color: #d9a55b; }
  a { color: #d9a55b; }
  input.token { font-family: "JetBrains Mono", monospace; font-size: 12px; margin-top: 8px; }
  .enter { position: absolute; left: -10000px; width: 1px; height: 1px; overflow: hidden; }
)";

// Takes the title as plain text and escapes it, but takes the body as finished HTML. All three are
// filled in by one arg() call, which does not look for markers in what it has just inserted: a
// "%1" typed by a user and carried in the body stays "%1". Chained arg() calls would replace it.
QString document(const QString& title, const QString& body)
{
    return QStringLiteral("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                          "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
                          "<title>%1</title><style>%2</style></head><body><main><h1>ORELO</h1>%3</main></body></html>\n")
        .arg(esc(title), QString::fromLatin1(style), body);
}

// Only the value is escaped; the name goes in as given, so pass a fixed word for it, as the
// callers here do.
QString hidden(const QString& name, const QString& value)
{
    return QStringLiteral("<input type=\"hidden\" name=\"%1\" value=\"%2\">").arg(name, esc(value));
}

} // namespace

namespace Pages {

QString signIn(const SignIn& page)
{
    QString body = QStringLiteral("<h2>Welcome to Orelo</h2><p class=\"lead\">Sign in to manage your plugin and credits</p>");
    // The paragraph is left out when there is no error, so the page has an element with the id
    // "error" only after a failed attempt.
    if (!page.error.isEmpty())
        body += QStringLiteral("<p class=\"error\" id=\"error\">%1</p>").arg(esc(page.error));
    // The form stays open across the next pieces and is closed at the end of the field block
    // below, so the hidden fields added in between are posted with it.
    body += QStringLiteral("<form class=\"card\" method=\"post\" action=\"/plugin-auth\" id=\"sign-in\">");
    // Enter in any field presses the form's first button: this one, out of sight and out of the
    // Tab order, lets the service choose by the Name field (filled: a new account).
    body += QStringLiteral("<button type=\"submit\" name=\"action\" value=\"enter\" id=\"enter-button\" class=\"enter\" "
                           "tabindex=\"-1\" aria-hidden=\"true\">Continue</button>");
    // The state travels only with a callback: with an empty callback and the state "abc", neither
    // field is written. With a callback and no state, the callback goes alone.
    if (!page.callback.isEmpty()) {
        body += hidden(QStringLiteral("callback"), page.callback);
        if (!page.state.isEmpty())
            body += hidden(QStringLiteral("state"), page.state);
    }
    body += hidden(QStringLiteral("csrf"), page.formToken);
    // E-mail and name are filled in again so a failed attempt need not be retyped; the password
    // field is left blank, and SignIn has no member for it.
    body += QStringLiteral("<label for=\"email\">E-mail</label>"
                           "<input id=\"email\" name=\"email\" type=\"email\" autocomplete=\"username\" required value=\"%1\">"
                           "<label for=\"password\">Password</label>"
                           "<input id=\"password\" name=\"password\" type=\"password\" autocomplete=\"current-password\" required>"
                           "<label for=\"name\">Name (only for a new account)</label>"
                           "<input id=\"name\" name=\"name\" type=\"text\" autocomplete=\"name\" value=\"%2\">"
                           "<button type=\"submit\" name=\"action\" value=\"sign-in\" id=\"sign-in-button\">Sign In</button>"
                           "<button type=\"submit\" name=\"action\" value=\"create\" id=\"create-button\" class=\"secondary\">"
                           "Create Account</button></form>")
                .arg(esc(page.email), esc(page.name));
    if (!page.callback.isEmpty())
        body += QStringLiteral("<p class=\"lead\">After signing in you return to Orelo Manager.</p>");
    return document(QStringLiteral("Sign in to Orelo"), body);
}

QString billing(const Billing& page)
{
    // Returns before any other field is read, so a default Billing, whose signedIn is false, is
    // enough for a signed-out visitor.
    if (!page.signedIn) {
        return document(QStringLiteral("Orelo billing"),
                        QStringLiteral("<h2>Billing</h2><p class=\"lead\" id=\"signed-out\">You are not signed in.</p>"
                                       "<p class=\"lead\"><a href=\"/plugin-auth\" id=\"sign-in-link\">Sign in</a> "
                                       "to see your plan and credits.</p>"));
    }
    QString body = QStringLiteral("<h2>Billing</h2>");
    if (!page.notice.isEmpty())
        body += QStringLiteral("<p class=\"notice\" id=\"notice\">%1</p>").arg(esc(page.notice));
    // This form of arg() takes only strings, hence the number conversions. The last marker is the
    // plural ending: a cost of 1 gives "1 credit", while 2 gives "2 credits" and 0 gives "0
    // credits".
    body += QStringLiteral("<div class=\"card\"><div class=\"row\"><span class=\"muted\">Account</span>"
                           "<span id=\"account-name\">%1</span></div>"
                           "<div class=\"row\"><span class=\"muted\">E-mail</span><span id=\"account-email\">%2</span></div>"
                           "<div class=\"row\"><span class=\"muted\">Plan</span><span id=\"plan\">%3</span></div>"
                           "<div class=\"row\"><span class=\"muted\">Credits</span>"
                           "<span class=\"big\" id=\"credits\">%4</span></div>"
                           "<p class=\"muted\">A cloud mining job costs %5 credit%6; a job that fails gives its "
                           "credits back.</p></div>")
                .arg(esc(page.name), esc(page.email), esc(page.plan), QString::number(page.credits),
                     QString::number(page.creditsPerJob), page.creditsPerJob == 1 ? QString() : QStringLiteral("s"));
    // The token, revoke and sign-out forms are separate because each posts to its own address;
    // each repeats the same form token, since a browser sends only the fields of the form whose
    // button was pressed.
    body += QStringLiteral("<form class=\"card\" method=\"post\" action=\"/billing/token\" id=\"token-form\">")
        + hidden(QStringLiteral("csrf"), page.formToken)
        + QStringLiteral("<p class=\"muted\">No browser on the computer with Orelo Manager? Make a token here and "
                         "paste it into Orelo Manager's \u201cSign in with token\u201d.</p>");
    // The field has an id but no name, so the browser leaves the token out of the post when the
    // button below is pressed for another one.
    if (!page.accessToken.isEmpty()) {
        body += QStringLiteral("<label for=\"access-token\">Your token (shown once: copy it now)</label>"
                               "<input class=\"token\" id=\"access-token\" type=\"text\" readonly "
                               "autocomplete=\"off\" spellcheck=\"false\" value=\"%1\">")
                    .arg(esc(page.accessToken));
    }
    // The label follows the same test as the field above, so "Make Another Token" appears only
    // together with a token.
    body += QStringLiteral("<button type=\"submit\" class=\"secondary\" id=\"token-button\">%1</button></form>")
                .arg(page.accessToken.isEmpty() ? QStringLiteral("Make a Token") : QStringLiteral("Make Another Token"));
    body += QStringLiteral("<form class=\"card\" method=\"post\" action=\"/billing/revoke-tokens\" id=\"revoke-form\">")
        + hidden(QStringLiteral("csrf"), page.formToken)
        + QStringLiteral("<p class=\"muted\">Sign Orelo Manager out on every computer: its access tokens stop "
                         "working at once.</p><button type=\"submit\" class=\"secondary\" id=\"revoke-button\">"
                         "Sign Out of Orelo Manager Everywhere</button></form>");
    body += QStringLiteral("<form method=\"post\" action=\"/billing/sign-out\" id=\"sign-out-form\">")
        + hidden(QStringLiteral("csrf"), page.formToken)
        + QStringLiteral("<button type=\"submit\" class=\"secondary\" id=\"sign-out-button\">Sign Out</button></form>");
    return document(QStringLiteral("Orelo billing"), body);
}

// Pass both texts unescaped. The title is used twice, and each use escapes it for itself: here for
// the heading and in document() for the page title. Escaping it beforehand would show "&amp;" to
// the reader in place of "&".
QString message(const QString& title, const QString& text)
{
    return document(title, QStringLiteral("<h2>%1</h2><p class=\"error\" id=\"error\">%2</p>").arg(esc(title), esc(text)));
}

} // namespace Pages
