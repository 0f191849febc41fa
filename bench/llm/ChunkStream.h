#pragma once
// The event stream the language-model benches read: chat chunks of one word each, until the stream
// holds at least `bytes`, then the end marker.

#include <cstddef>
#include <string>
#include <string_view>

namespace kv::bench {

inline std::string chunkStream(std::size_t bytes, std::string_view thirdWord = "brown ") {
    const std::string_view words[] = {"The ",  "quick ", thirdWord, "fox ", "jumps ",
                                      "over ", "the ",   "lazy ",   "dog. "};
    std::string s;
    for (int i = 0; s.size() < bytes; ++i)
        s += "data: {\"id\":\"chatcmpl-42\",\"object\":\"chat.completion.chunk\",\"created\":1717000000,"
             "\"model\":\"llama3-70b-8192\",\"choices\":[{\"index\":0,\"delta\":{\"content\":\"" +
             std::string(words[i % 9]) + "\"},\"finish_reason\":null}]}\n\n";
    s += "data: [DONE]\n\n";
    return s;
}

} // namespace kv::bench
