#pragma once
// Writes one scripted reply on a connection: its delay, status line, headers and body (plain with
// Content-Length, or chunked piece by piece with the pieces' holds and delays), or cuts the connection
// where the reply says.

#include "tests/stub_backend/Holds.h"
#include "tests/stub_backend/HttpConnection.h"
#include "tests/stub_backend/Scenario.h"

namespace kv::test::stub {

enum class BodyMode { Send, Omit };      // Omit answers HEAD: headers describe a body that is not sent
enum class Persist { KeepAlive, Close }; // what the client asked for

enum class AfterReply { KeepOpen, Close };

// Pieces with a hold wait in `holds` (a reply without such pieces needs none).
AfterReply writeReply(HttpConnection& connection, const Reply& reply, BodyMode bodyMode, Persist persist,
                      Holds* holds = nullptr);

} // namespace kv::test::stub
