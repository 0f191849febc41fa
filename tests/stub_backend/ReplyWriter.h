#pragma once
// Writes one scripted reply on a connection: its delay, status line, headers and body (plain with
// Content-Length, or chunked piece by piece with the pieces' delays), or cuts the connection where the
// reply says.

#include "tests/stub_backend/HttpConnection.h"
#include "tests/stub_backend/Scenario.h"

namespace kv::test::stub {

enum class BodyMode { Send, Omit };      // Omit answers HEAD: headers describe a body that is not sent
enum class Persist { KeepAlive, Close }; // what the client asked for

enum class AfterReply { KeepOpen, Close };

AfterReply writeReply(HttpConnection& connection, const Reply& reply, BodyMode bodyMode, Persist persist);

} // namespace kv::test::stub
