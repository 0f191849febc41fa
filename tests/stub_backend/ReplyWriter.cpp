/*
 * Turns a Reply into HTTP/1.1 bytes on a connection and tells the caller whether that connection
 * can carry another request. writeReply waits, sends the head, then sends the body either in one
 * go or through sendChunks, which frames the pieces one by one with sendPiece. A failed send, a
 * scripted cut or a client that left ends the writing early and yields Close, because the client
 * could no longer tell where the next reply starts.
 */
#include "tests/stub_backend/ReplyWriter.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace kv::test::stub {
namespace {

const char* reasonPhrase(int status) {
    switch (status) {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 304:
        return "Not Modified";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 413:
        return "Content Too Large";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    // Scenarios may use any status from 100 to 599, so an unlisted one still needs some phrase.
    default:
        return "Status";
    }
}

void sleepFor(int milliseconds) {
    if (milliseconds > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

bool hasNoBody(int status) {
    // In HTTP these replies end at the blank line after the headers; body bytes sent after it
    // would be read as the start of the next reply.
    return status < 200 || status == 204 || status == 304;
}

std::string head(const Reply& reply, Persist persist) {
    std::string text = "HTTP/1.1 " + std::to_string(reply.status) + " " + reasonPhrase(reply.status) + "\r\n";
    for (const auto& [name, value] : reply.headers)
        text += name + ": " + value + "\r\n";
    // A reply is framed either by chunks or by a length, not both. The body mode plays no part
    // here, so HEAD gets the same headers as GET.
    if (reply.chunks)
        text += "Transfer-Encoding: chunked\r\n";
    else if (!hasNoBody(reply.status))
        text += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    text += persist == Persist::KeepAlive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
    return text + "\r\n";
}

// Sends one piece; with a byte budget, stops inside it when it exhausts the budget. False once cut.
bool sendPiece(HttpConnection& connection, const std::string& data, std::size_t& budget) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    // An unlimited budget is npos, the largest size_t, so this never holds for it. With a budget
    // of 5 and pieces "abc" and "defg", the first goes out whole and leaves 2; the second
    // announces 4 bytes, sends "de" and stops.
    if (budget < data.size()) {
        connection.send(size);
        connection.send(std::string_view(data).substr(0, budget));
        return false;
    }
    if (!connection.send(size + data + "\r\n"))
        return false;
    if (budget != std::string::npos)
        budget -= data.size();
    return true;
}

// Sends the pieces, each as often as it repeats; with a byte budget, stops inside the piece that
// exhausts it. False once cut (also when the client went during a piece repeated forever).
bool sendChunks(HttpConnection& connection, const std::vector<Chunk>& chunks, const Reply& reply,
                Holds* holds) {
    std::size_t budget = reply.drop == Drop::AfterBytes ? reply.dropAfterBytes : std::string::npos;
    for (const Chunk& chunk : chunks) {
        // A piece with a hold but no Holds to wait in counts as a cut.
        if (!chunk.hold.empty() &&
            (!holds || holds->wait(chunk.hold, connection.fd()) == HoldEnd::clientGone))
            return false;
        // repeatForever is 0, so it must be tested apart from the count; such a loop ends when a
        // send fails.
        for (std::size_t sent = 0; chunk.repeat == repeatForever || sent < chunk.repeat; ++sent) {
            sleepFor(chunk.delayMs);
            // Tested after the delay, so an empty piece is a single pause whatever its repeat
            // says.
            if (chunk.data.empty()) // a zero-size chunk would end the body
                break;
            if (!sendPiece(connection, chunk.data, budget))
                return false;
        }
    }
    if (reply.drop == Drop::AfterBytes) // all the data went out, but never the last chunk
        return false;
    return connection.send("0\r\n\r\n");
}

} // namespace

AfterReply writeReply(HttpConnection& connection, const Reply& reply, BodyMode bodyMode, Persist persist,
                      Holds* holds) {
    sleepFor(reply.delayMs);
    if (reply.drop == Drop::BeforeHeaders)
        return AfterReply::Close;
    if (!connection.send(head(reply, persist)))
        return AfterReply::Close;
    // Nothing follows the head here, so chunks and a cut after some bytes have no effect.
    if (bodyMode == BodyMode::Omit || hasNoBody(reply.status))
        return persist == Persist::KeepAlive ? AfterReply::KeepOpen : AfterReply::Close;

    bool whole;
    if (reply.chunks) {
        whole = sendChunks(connection, *reply.chunks, reply, holds);
    } else if (reply.drop == Drop::AfterBytes) {
        // The head has already announced the full size: a body of 10 bytes cut after 4 still says
        // Content-Length: 10, and the client sees it end short.
        connection.send(std::string_view(reply.body).substr(0, reply.dropAfterBytes));
        whole = false;
    } else {
        whole = connection.send(reply.body);
    }
    return whole && persist == Persist::KeepAlive ? AfterReply::KeepOpen : AfterReply::Close;
}

} // namespace kv::test::stub
