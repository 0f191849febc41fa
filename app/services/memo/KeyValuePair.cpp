/*
 * Creates labelled values and gives each a fresh random UUID as its identity, so two pairs built
 * from equal text still differ. The factory passes its arguments on to the constructor, which
 * turns the masking choice into the initial flag.
 */
#include "app/services/memo/KeyValuePair.h"

#include <glib.h>

#include <cctype>

namespace kv::app {

std::string newUpperCaseUuid() {
    gchar* raw = g_uuid_string_random();
    std::string text(raw);
    g_free(raw);
    for (char& c : text)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

KeyValuePair::KeyValuePair(std::string key, std::string value, Masking masking,
                           std::optional<WebPasswordsFormField> field)
    : key(std::move(key)), value(std::move(value)), isMasked(masking == Masking::masked),
      id_(newUpperCaseUuid()), field_(std::move(field)) {}

std::shared_ptr<KeyValuePair> KeyValuePair::make(std::string key, std::string value, Masking masking,
                                                 std::optional<WebPasswordsFormField> field) {
    return std::make_shared<KeyValuePair>(std::move(key), std::move(value), masking, std::move(field));
}

} // namespace kv::app
