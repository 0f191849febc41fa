/*
 * Checks the verifier and the token decoder with tokens signed by generated keys. Most verifier
 * tests share one set of signers and pass a fixed time to verify(), so expiry results don't depend
 * on the system clock. The cases start from valid claims and change one thing, such as the
 * signature, key id, algorithm or a time, then compare the exact error. Further tests cover the
 * keyless state, unusable keys and key files, and the last two exercise decodeJWT and the
 * base64url functions directly.
 */
#include "app/services/auth/TokenVerifier.h"

#include "app/services/auth/testing/TokenSigner.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

#include <openssl/evp.h>
#include <openssl/pem.h>

namespace kv::app {
namespace {

using testing::TokenSigner;
using Clock = std::chrono::system_clock;
using nlohmann::json;

// The same moment in two types: this one goes to verify(), the integer builds the claims. Change
// both together, or the cases around the leeway shift.
const auto now = Clock::time_point(std::chrono::seconds(1'700'000'000));
constexpr std::int64_t nowSeconds = 1'700'000'000;

json claimsExpiringAt(std::int64_t exp) {
    return {{"user_id", "u1"}, {"email", "a@example.org"}, {"name", "A"}, {"exp", exp}};
}

// Replaces the claims part, keeping header and signature.
std::string withClaims(const std::string& token, const json& claims) {
    // The first piece keeps its trailing dot and the last starts at the second dot, so only the
    // middle part of header.claims.signature changes.
    const auto first = token.find('.');
    const auto second = token.find('.', first + 1);
    const auto dumped = claims.dump();
    return token.substr(0, first + 1) + base64URLEncode({dumped.begin(), dumped.end()}) +
           token.substr(second);
}

// Half the accepted minimum size. The key is well formed and parses, so it reaches the size check
// in algorithmOf rather than failing as bad PEM.
std::string weakRSAKeyPEM() {
    EVP_PKEY* key = EVP_RSA_gen(1024);
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, key);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    // The data pointer belongs to the BIO, so the text is copied before the BIO is freed.
    std::string pem(data, std::size_t(length));
    BIO_free(bio);
    EVP_PKEY_free(key);
    return pem;
}

// Members are initialised in declaration order, so verifier has to stay below rsa and ec, whose
// public keys it reads. The stranger's key is not given to it.
struct Signers {
    TokenSigner rsa{TokenSigner::KeyType::rsa, "rsa-1"};
    TokenSigner ec{TokenSigner::KeyType::p256, "ec-1"};
    TokenSigner stranger{TokenSigner::KeyType::rsa, "rsa-1"}; // same id, another key
    TokenVerifier verifier =
        TokenVerifier::fromPEMKeys({{rsa.keyId(), rsa.publicKeyPEM()}, {ec.keyId(), ec.publicKeyPEM()}});
};

Signers& signers() {
    static Signers s; // key generation is slow: once per program
    return s;
}

TEST(TokenVerifier, AcceptsOnlyTokensSignedByAConfiguredKeyAndNotExpired) {
    auto& s = signers();
    const auto valid = claimsExpiringAt(nowSeconds + 600);
    const auto rsaToken = s.rsa.sign(valid);
    std::string tamperedSignature = rsaToken;
    // A character inside the last full group of four is changed. A 2048-bit signature is 256
    // bytes, or 342 characters, whose last one carries unused bits; altering only those might
    // leave the decoded bytes the same. Choosing between A and B guarantees a real change.
    tamperedSignature[tamperedSignature.size() - 5] =
        tamperedSignature[tamperedSignature.size() - 5] == 'A' ? 'B' : 'A';
    struct Case {
        const char* name;
        std::string token;
        std::optional<JWTError> expected; // none: accepted
    };
    // The key id decides which error a wrong algorithm gives. "ES256 named on an RSA signature"
    // also sets the id to ec-1, so a candidate is found and its 256-byte signature fails the
    // 64-byte check; with rsa-1 left in place the result would be unknownKey. The leeway cases sit
    // at 59 and 61 seconds, either side of the 60 allowed.
    const Case cases[] = {
        {"RS256 with its key id", rsaToken, std::nullopt},
        {"ES256 with its key id", s.ec.sign(valid), std::nullopt},
        {"no key id: any key of the algorithm", s.ec.sign(valid, {{"kid", nullptr}}), std::nullopt},
        {"expired within the leeway", s.rsa.sign(claimsExpiringAt(nowSeconds - 59)), std::nullopt},
        {"no exp at all", s.rsa.sign({{"user_id", "u1"}}), std::nullopt},
        {"expired beyond the leeway", s.rsa.sign(claimsExpiringAt(nowSeconds - 61)), JWTError::expired},
        {"exp as text", s.rsa.sign({{"exp", "soon"}}), JWTError::badTimeClaim},
        {"not valid before a later time", s.rsa.sign({{"nbf", nowSeconds + 3600}}), JWTError::notYetValid},
        {"claims changed after signing", withClaims(rsaToken, claimsExpiringAt(nowSeconds + 9999)),
         JWTError::badSignature},
        {"signature changed", tamperedSignature, JWTError::badSignature},
        {"signed by another key under a known id", s.stranger.sign(valid), JWTError::badSignature},
        {"unknown key id", s.rsa.sign(valid, {{"kid", "rsa-2"}}), JWTError::unknownKey},
        {"key id of a key of the other algorithm", s.rsa.sign(valid, {{"kid", "ec-1"}}),
         JWTError::unknownKey},
        {"algorithm none", s.rsa.sign(valid, {{"alg", "none"}}), JWTError::unsupportedAlgorithm},
        {"HMAC algorithm", s.rsa.sign(valid, {{"alg", "HS256"}}), JWTError::unsupportedAlgorithm},
        {"ES256 named on an RSA signature", s.rsa.sign(valid, {{"alg", "ES256"}, {"kid", "ec-1"}}),
         JWTError::badSignature},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto decoded = decodeJWT(c.token);
        // Even tokens with algorithm none must decode, so that the refusal tested is the
        // verifier's.
        ASSERT_TRUE(decoded);
        auto verified = s.verifier.verify(*decoded, now);
        if (c.expected) {
            // This has to stop the test on an accepted token, because error() may only be read
            // when there is one. In the other branch the message is built only if the expectation
            // fails.
            ASSERT_FALSE(verified) << "accepted";
            EXPECT_EQ(verified.error(), *c.expected) << toString(verified.error());
        } else {
            EXPECT_TRUE(verified) << toString(verified.error());
        }
    }
}

TEST(TokenVerifier, WithoutKeysOnlyTheTimesAreChecked) {
    auto& s = signers();
    const TokenVerifier none;
    EXPECT_FALSE(none.hasKeys());
    // The stranger's key is known to no verifier, so acceptance shows that the signature is not
    // looked at here.
    EXPECT_TRUE(none.verify(*decodeJWT(s.stranger.sign(claimsExpiringAt(nowSeconds + 10))), now));
    EXPECT_EQ(none.verify(*decodeJWT(s.rsa.sign(claimsExpiringAt(nowSeconds - 3600))), now).error(),
              JWTError::expired);
}

TEST(TokenVerifier, KeysThatCannotBeReadRefuseEveryToken) {
    auto& s = signers();
    const auto token = *decodeJWT(s.rsa.sign(claimsExpiringAt(nowSeconds + 10)));
    struct Case {
        const char* name;
        std::map<std::string, std::string> keys;
    };
    // The two keys drop out at different steps: "hello" does not parse, while the 1024-bit key
    // parses and is then refused for its size.
    const Case cases[] = {
        {"not PEM", {{"rsa-1", "hello"}}},
        {"RSA key under 2048 bits", {{"rsa-1", weakRSAKeyPEM()}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto verifier = TokenVerifier::fromPEMKeys(c.keys);
        EXPECT_TRUE(verifier.hasKeys());
        EXPECT_EQ(verifier.verify(token, now).error(), JWTError::noKeys);
    }
}

TEST(TokenVerifier, ReadsItsKeysFromTheConfiguredFile) {
    auto& s = signers();
    test::TempDir dir;
    const auto token = *decodeJWT(s.ec.sign(claimsExpiringAt(nowSeconds + 10)));
    testing::writePublicKeysFile(dir / "keys.json", {{s.ec.keyId(), s.ec.publicKeyPEM()}});
    // The temporary stream closes at the end of this statement, so the text is on disk before a
    // verifier reads it.
    std::ofstream(dir / "broken.json") << "{not json";
    struct Case {
        const char* name;
        std::map<std::string, std::string> settings;
        bool hasKeys;
        bool accepted;
    };
    // The first and third cases must differ: without a setting the token passes on its times, but
    // a setting that points to a missing file refuses it.
    const Case cases[] = {
        {"no setting", {}, false, true},
        {"a key file", {{"app.auth.publicKeysFile", (dir / "keys.json").string()}}, true, true},
        {"a missing file", {{"app.auth.publicKeysFile", (dir / "none.json").string()}}, true, false},
        {"a file that is no JSON",
         {{"app.auth.publicKeysFile", (dir / "broken.json").string()}},
         true,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto verifier = TokenVerifier::fromConfiguration(
            llm::Configuration(llm::fixedConfigurationSources(c.settings, {})));
        EXPECT_EQ(verifier.hasKeys(), c.hasKeys);
        EXPECT_EQ(verifier.verify(token, now).has_value(), c.accepted);
    }
}

TEST(JSONWebToken, DecodingRefusesWhatIsNoCompactToken) {
    auto part = [](const std::string& text) { return base64URLEncode({text.begin(), text.end()}); };
    const std::string header = part(R"({"alg":"RS256"})");
    const std::string claims = part(R"({"user_id":"u"})");
    struct Case {
        const char* name;
        std::string token;
        bool decodes;
    };
    // The impossible length is 5 characters: one left over after a group of four holds 6 bits,
    // less than a byte. The 70000 characters are a multiple of four, so that rule cannot be what
    // refuses them.
    const Case cases[] = {
        {"three parts", header + "." + claims + ".c2ln", true},
        {"empty signature", header + "." + claims + ".", true},
        {"padded parts", header + "." + claims + "==.c2ln", true},
        {"empty", "", false},
        {"two parts", header + "." + claims, false},
        {"four parts", header + "." + claims + ".c2ln.c2ln", false},
        {"standard alphabet", header + "." + claims + ".a+b/", false},
        {"claims not JSON", header + "." + part("hello") + ".c2ln", false},
        {"claims an array", header + "." + part("[1]") + ".c2ln", false},
        {"header not base64", "@@." + claims + ".c2ln", false},
        {"impossible length", header + "." + claims + ".c2lub", false},
        {"too long", header + "." + claims + "." + std::string(70000, 'A'), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decodeJWT(c.token).has_value(), c.decodes) << c.name;
}

TEST(JSONWebToken, Base64URLRoundTripsEveryLength) {
    // Lengths 0 to 39 cover the three possible remainders modulo 3, which decide how the last
    // group is encoded.
    for (std::size_t length = 0; length < 40; ++length) {
        std::vector<std::uint8_t> bytes(length);
        // The first byte, 251, has 62 as its upper six bits, the value written "+" in standard
        // base64 and "-" here, so the check for forbidden characters has something to catch. From
        // i = 36 on the subtraction wraps, and the cast keeps the low byte: 251 - 252 becomes 255.
        for (std::size_t i = 0; i < length; ++i)
            bytes[i] = std::uint8_t(251 - i * 7);
        const auto text = base64URLEncode(bytes);
        EXPECT_EQ(text.find_first_of("+/="), std::string::npos);
        EXPECT_EQ(base64URLDecode(text), bytes) << length;
    }
}

} // namespace
} // namespace kv::app
