/*
 * Serves a sign-in form over GET and takes its submission over POST. Both handlers share one
 * FormNonces object, which gives every page a fresh one-time value. The POST handler checks the
 * size, parses the form, spends the value and only then judges the typed fields, so a form refused
 * at either of the last two steps is answered with a new page carrying a new value. A good form
 * ends in a redirect to the callback address with a user token in the fragment. The key behind the
 * one-time values lives only in memory, so pages from before a restart can no longer sign in.
 */
#include "backend/routes/SignInRoutes.h"

#include "backend/auth/RandomToken.h"

#include <glib.h>

#include <charconv>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace kv::backend {
namespace {

using Clock = std::chrono::system_clock;

constexpr std::size_t maxFormBytes = 16 * 1024;
// Counted in UTF-8 bytes after trimming, not in characters: 100 two-byte letters just fit.
constexpr std::size_t maxNameBytes = 200;
constexpr std::size_t maxEmailBytes = 254;

// The one-time values of the sign-in pages. A value carries its expiry and a MAC of both under a key
// of this process, so nothing is kept for a page given out and no number of pages asked for can push
// out the one a user has open. Only the values already used are kept, until they expire; when very
// many are, the oldest are let go, which could only let such a value sign in again, never turn a page
// away.
class FormNonces {
public:
    static constexpr std::size_t usedCapacity = 65'536;
    static constexpr std::chrono::minutes lifetime{30};

    // The value reads random.expiry.mac, with the expiry in whole seconds since the epoch. A page
    // given out at 1800000000 carries 1800001800. The random part keeps two pages of the same
    // second apart.
    std::expected<std::string, std::string> issue(Clock::time_point now) {
        auto key = macKey();
        if (!key)
            return std::unexpected(key.error());
        auto random = randomToken(16);
        if (!random)
            return random;
        using std::chrono::seconds;
        const auto expires = std::chrono::duration_cast<seconds>((now + lifetime).time_since_epoch());
        const std::string body = *random + "." + std::to_string(expires.count());
        return body + "." + mac(*key, body);
    }

    // Whether the value was given out here, is unused and still valid; it cannot be used again.
    bool take(const std::string& nonce, Clock::time_point now) {
        // Must run before the lock below: verifiedExpiry locks the same mutex, which is not
        // recursive, so calling it with the lock held would deadlock.
        const auto expires = verifiedExpiry(nonce);
        if (!expires || now > *expires)
            return false;
        std::lock_guard lock(mutex_);
        // Makes room before the insert, so at most usedCapacity values are held. Entries stand in
        // order of use, not of expiry, so an expired one may linger behind a live one; that
        // changes no answer, since an expired value is refused above. The set and the queue must
        // lose the same entry together.
        while (!order_.empty() && (order_.size() >= usedCapacity || now > order_.front().expires)) {
            used_.erase(order_.front().value);
            order_.pop_front();
        }
        // The test and the record are one step under the lock, so of two simultaneous submissions
        // of the same page only one gets through.
        if (!used_.insert(nonce).second)
            return false;
        order_.push_back({nonce, *expires});
        return true;
    }

private:
    struct Used {
        std::string value;
        Clock::time_point expires;
    };

    // Makes the key on first use. After a failure the key stays empty and the next page tries
    // again. The caller gets a copy, so the MAC is computed without holding the lock.
    std::expected<std::string, std::string> macKey() {
        std::lock_guard lock(mutex_);
        if (key_.empty()) {
            auto made = randomToken(32);
            if (!made)
                return made;
            key_ = *made;
        }
        return key_;
    }

    static std::string mac(const std::string& key, const std::string& body) {
        // The result is 64 hexadecimal digits and holds no dot, which is what lets verifiedExpiry
        // split a value from its right end. GLib allocates the text, so it is copied and then
        // freed.
        gchar* hex = g_compute_hmac_for_string(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(key.data()),
                                               key.size(), body.data(), gssize(body.size()));
        std::string result(hex);
        g_free(hex);
        return result;
    }

    // Every character is compared, so the time says nothing about where a forged value differs.
    static bool sameText(std::string_view a, std::string_view b) {
        if (a.size() != b.size())
            return false;
        unsigned difference = 0;
        for (std::size_t i = 0; i < a.size(); ++i)
            difference |= unsigned(static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]));
        return difference == 0;
    }

    std::optional<Clock::time_point> verifiedExpiry(const std::string& nonce) {
        const auto macAt = nonce.rfind('.');
        // Splits at the last two dots. If the only dot is the first character, macAt - 1 wraps
        // around to npos, the search finds that same dot at 0, and the test below refuses the
        // value.
        const auto expiryAt = macAt == std::string::npos ? macAt : nonce.rfind('.', macAt - 1);
        if (expiryAt == std::string::npos || expiryAt == 0)
            return std::nullopt;
        std::string key;
        {
            // The block ends the lock before the MAC is computed on the copied key.
            std::lock_guard lock(mutex_);
            key = key_;
        }
        const std::string body = nonce.substr(0, macAt);
        // An empty key means that no page has been given out yet, so no value can be one of ours.
        // The expiry is read only after the MAC matches, so a changed expiry is never acted on.
        if (key.empty() || !sameText(mac(key, body), std::string_view(nonce).substr(macAt + 1)))
            return std::nullopt;
        long long seconds = 0;
        const char* first = nonce.data() + expiryAt + 1;
        const char* last = nonce.data() + macAt;
        if (std::from_chars(first, last, seconds).ptr != last)
            return std::nullopt;
        return Clock::time_point(std::chrono::seconds(seconds));
    }

    std::mutex mutex_;
    std::string key_;
    std::set<std::string> used_;
    std::deque<Used> order_;
};

std::string escaped(std::string_view text) {
    // Replaces &, <, > and both kinds of quotes, so the result fits element text as well as a
    // quoted attribute. The length is passed because a string_view need not end in a zero byte.
    char* escaped = g_markup_escape_text(text.data(), gssize(text.size()));
    std::string result(escaped);
    g_free(escaped);
    return result;
}

std::string trimmedField(std::string_view text) {
    // Strips ASCII white space only, whatever the locale. A field of nothing but spaces becomes
    // empty, so formProblem treats it as not filled in.
    while (!text.empty() && g_ascii_isspace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && g_ascii_isspace(text.back()))
        text.remove_suffix(1);
    return std::string(text);
}

// Valid UTF-8 without control characters.
bool isPlainText(const std::string& text) {
    // Has to come first, since the loop below steps by g_utf8_next_char, which relies on valid
    // text. Given a length, the validation also refuses embedded zero bytes, so the loop ends only
    // at the real end.
    if (!g_utf8_validate(text.data(), gssize(text.size()), nullptr))
        return false;
    for (const char* p = text.c_str(); *p; p = g_utf8_next_char(p))
        if (g_unichar_iscntrl(g_utf8_get_char(p)))
            return false;
    return true;
}

// Checks the shape only: exactly one @ with something on both sides, and no ASCII white space,
// angle brackets or double quotes. "a@b" passes; an empty text does not.
bool isEmailAddress(const std::string& email) {
    const auto at = email.find('@');
    if (at == 0 || at == std::string::npos || at + 1 == email.size() ||
        email.find('@', at + 1) != std::string::npos)
        return false;
    for (const char c : email)
        if (g_ascii_isspace(c) || c == '<' || c == '>' || c == '"')
            return false;
    return true;
}

struct Form {
    std::string name;
    std::string email;
    std::string nonce;
};

std::optional<Form> parseForm(const std::string& body) {
    GError* error = nullptr;
    // In this mode GLib turns + into a space and decodes percent escapes; a broken escape such as
    // %zz fails the whole form. The table owns the values, so they are copied before it is
    // released.
    GHashTable* fields =
        g_uri_parse_params(body.data(), gssize(body.size()), "&", G_URI_PARAMS_WWW_FORM, &error);
    if (!fields) {
        g_clear_error(&error);
        return std::nullopt;
    }
    auto field = [fields](const char* name) {
        const auto* value = static_cast<const char*>(g_hash_table_lookup(fields, name));
        return value ? std::string(value) : std::string();
    };
    // A field that was not sent becomes an empty text and is refused by the later checks. The
    // nonce is not trimmed, because it must come back byte for byte.
    Form form{
        .name = trimmedField(field("name")), .email = trimmedField(field("email")), .nonce = field("nonce")};
    g_hash_table_unref(fields);
    return form;
}

// Why a form cannot sign in; none when it can.
std::optional<std::string> formProblem(const Form& form) {
    if (form.name.empty())
        return "Enter your name.";
    if (form.name.size() > maxNameBytes || !isPlainText(form.name))
        return "Enter a shorter name, without special characters.";
    if (form.email.size() > maxEmailBytes || !isPlainText(form.email) || !isEmailAddress(form.email))
        return "Enter an e-mail address such as ada@example.org.";
    return std::nullopt;
}

constexpr const char* pageStyle = R"(
body{font:15px/1.4 system-ui,sans-serif;margin:0;background:#f4f4f6;color:#1d1d1f}
main{max-width:360px;margin:48px auto;padding:28px;background:#fff;border-radius:12px}
h1{font-size:22px;margin:0 0 8px}
p{margin:0 0 18px;color:#555}
label{display:block;margin:14px 0 4px;font-weight:600}
input{box-sizing:border-box;width:100%;padding:9px;font:inherit;border:1px solid #bbb;border-radius:6px}
button{margin-top:22px;width:100%;padding:10px;font:inherit;font-weight:600;color:#fff;background:#2f6fed;border:0;border-radius:6px}
.error{color:#b00020;font-weight:600}
)";

// Typed text, nonce and problem all pass through escaped; anything else put into the page from a
// request needs the same. The required and maxlength attributes only guide the browser, while
// formProblem decides.
std::string signInPage(const std::string& nonce, const Form& typed,
                       const std::optional<std::string>& problem) {
    std::string page = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                       "<meta name=\"viewport\" content=\"width=device-width\">"
                       "<title>Sign in to Kevolta</title><style>";
    page += pageStyle;
    page += "</style></head><body><main><h1>Sign in to Kevolta</h1>"
            "<p>Your account stays on this computer. Enter the name and e-mail address it goes by.</p>";
    if (problem)
        page += "<p class=\"error\" role=\"alert\">" + escaped(*problem) + "</p>";
    page += "<form method=\"post\" action=\"" + std::string(signInPagePath) +
            "\">"
            "<input type=\"hidden\" name=\"nonce\" value=\"" +
            escaped(nonce) +
            "\">"
            "<label for=\"name\">Name</label>"
            "<input id=\"name\" name=\"name\" type=\"text\" autocomplete=\"name\" required maxlength=\"100\" "
            "autofocus value=\"" +
            escaped(typed.name) +
            "\">"
            "<label for=\"email\">E-mail</label>"
            "<input id=\"email\" name=\"email\" type=\"email\" autocomplete=\"email\" required "
            "maxlength=\"254\" value=\"" +
            escaped(typed.email) +
            "\">"
            "<button type=\"submit\">Sign in</button></form></main></body></html>\n";
    return page;
}

// No script runs, nothing loads from elsewhere, no other page frames it, nothing keeps it. No address
// leaves for another site; the form's own submission names its page as its origin (with no referrer
// at all it would say "null", which the server refuses as a page it does not know).
Reply withPageHeaders(Reply reply) {
    // default-src does not govern form submissions, so the form can still be posted with
    // everything else shut off.
    reply.headers["Content-Security-Policy"] =
        "default-src 'none'; style-src 'unsafe-inline'; frame-ancestors 'none'; base-uri 'none'";
    reply.headers["X-Frame-Options"] = "DENY";
    reply.headers["Cache-Control"] = "no-store";
    reply.headers["Referrer-Policy"] = "same-origin";
    return reply;
}

Reply pageReply(FormNonces& nonces, Clock::time_point now, const Form& typed,
                const std::optional<std::string>& problem, int status) {
    auto nonce = nonces.issue(now);
    if (!nonce)
        return Reply::error(500, nonce.error());
    return withPageHeaders(Reply::html(signInPage(*nonce, typed, problem), status));
}

std::string percentEncoded(const std::string& text) {
    // Leaves only unreserved ASCII characters as they are, so nothing in the token can end or
    // split the fragment.
    char* encoded = g_uri_escape_string(text.c_str(), nullptr, FALSE);
    std::string result(encoded);
    g_free(encoded);
    return result;
}

// Status 303 makes the window follow with a GET instead of posting the form again. The link in the
// body offers the same address to a client that does not follow the redirect.
Reply signedInReply(const std::string& token) {
    const std::string callback =
        std::string(signInCallbackScheme) + "://auth#access_token=" + percentEncoded(token);
    Reply reply =
        withPageHeaders(Reply::html("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                                    "<title>Signed in</title></head><body><p>Signed in. <a href=\"" +
                                        escaped(callback) + "\">Return to Kevolta</a></p></body></html>\n",
                                    303));
    reply.headers["Location"] = callback;
    return reply;
}

} // namespace

void addSignInRoutes(RouteTable& table, SignInRoutesServices services) {
    auto nonces = std::make_shared<FormNonces>();
    // The handlers outlive this call, so the services move to shared storage. The signing key
    // inside is still only a reference and must outlive the table.
    auto shared = std::make_shared<SignInRoutesServices>(std::move(services));

    table.add(
        "GET", signInPagePath,
        [nonces, shared](const Request& request, const platform::CancellationToken&) {
            // This check goes with the access chosen below: with tickets the route is open and the
            // ticket is its only gate, without them the bearer token is. A request with no ticket
            // is tried as an empty one.
            if (shared->tickets && !shared->tickets->take(request.queryValue("ticket").value_or("")))
                return withPageHeaders(Reply::error(403, "open the sign-in page from the browser"));
            return pageReply(*nonces, shared->now(), {}, std::nullopt, 200);
        },
        shared->tickets ? Access::open : Access::token);

    // Anyone may post the form: the server reads no more of it than the handler takes.
    table.add(Route{.method = "POST",
                    .pattern = signInPagePath,
                    .handler =
                        [nonces, shared](const Request& request, const platform::CancellationToken&) {
                            if (request.body.size() > maxFormBytes)
                                return Reply::error(413, "the form is too large");
                            const auto form = parseForm(request.body);
                            if (!form)
                                return Reply::error(400, "the form cannot be read");
                            // Read once, so that the expiry check, a new page's nonce and the
                            // token all use the same moment.
                            const auto now = shared->now();
                            // The value is spent even if the fields turn out to be wrong, which is
                            // why each refusal below has to send a page with a new one.
                            if (!nonces->take(form->nonce, now))
                                return pageReply(*nonces, now, *form,
                                                 "This page had expired. Please sign in again.", 400);
                            if (auto problem = formProblem(*form))
                                return pageReply(*nonces, now, *form, problem, 400);
                            // The id is derived from the address alone, so signing in with another
                            // name keeps the same id.
                            const LocalUser user{
                                .id = localUserId(form->email), .name = form->name, .email = form->email};
                            auto token = issueUserToken(shared->key, user, now);
                            if (!token)
                                return Reply::error(500, token.error());
                            return signedInReply(*token);
                        },
                    .access = Access::open,
                    .maxBodyBytes = maxFormBytes});
}

} // namespace kv::backend
