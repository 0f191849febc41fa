#pragma once
// The redacting step under the names the model clients and their callers use. It lives beside the
// secret stores (platform/secrets/Redaction.h), which register every secret they hand out.

#include "platform/secrets/Redaction.h"

namespace kv::llm {

using platform::redacted;
using platform::redactedExcerpt;
using platform::registerSecretForRedaction;

} // namespace kv::llm
