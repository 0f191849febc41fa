// Writes tiny deterministic GGUF models for the local-model tests and benchmarks.
//
// make_tiny_gguf <output-folder>
//   tiny-chat.gguf        chat model: after a prompt ending in ':' it answers "Hi é!" (the 'é' as two
//                         byte tokens) and stops; after any other last token it stops at once
//   tiny-embed.gguf       the same weights with mean pooling, for embeddings
//   tiny-chat-ctx256.gguf the chat model trained on a 256-token context
//   tiny-loop.gguf        a chat model that never ends: every token is followed by 'a'
//
// The model has llama architecture, one layer whose attention and feed-forward weights are zero, so
// the hidden state at a position is its token's embedding. Embeddings are one-hot and the output
// matrix maps each hot dimension to exactly one next token with a large logit: no sampler setting,
// seed or CPU variant can change the reply.
#include <ggml.h>
#include <gguf.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int nEmbd = 64;
constexpr int nFf = 32;
constexpr int nHead = 2;
constexpr int tokUnk = 0;
constexpr int tokBos = 1;
constexpr int tokEos = 2;
constexpr int firstByte = 3;   // <0x00> .. <0xFF>
constexpr int tokSpace = 259;  // "▁"
constexpr int firstChar = 260; // '!' .. '~'
constexpr int nVocab = firstChar + ('~' - '!' + 1);
constexpr float hotLogitWeight = 4.0f; // the hot dimension reads 8 after RMS norm: logit 32

int charToken(char c) {
    return firstChar + (c - '!');
}
int byteToken(unsigned b) {
    return firstByte + static_cast<int>(b);
}

struct Vocab {
    std::vector<std::string> texts;
    std::vector<float> scores;
    std::vector<int32_t> types;
};

Vocab makeVocab() {
    Vocab v;
    auto add = [&](std::string text, int32_t type) {
        v.scores.push_back(-static_cast<float>(v.texts.size()));
        v.texts.push_back(std::move(text));
        v.types.push_back(type);
    };
    add("<unk>", 2);
    add("<s>", 3);
    add("</s>", 3);
    for (unsigned b = 0; b < 256; ++b) {
        char name[8];
        std::snprintf(name, sizeof name, "<0x%02X>", b);
        add(name, 6);
    }
    add("\xE2\x96\x81", 1);
    for (char c = '!'; c <= '~'; ++c)
        add(std::string(1, c), 1);
    return v;
}

enum class Flavour { chat, embed, shortContext, loop };

struct Writer {
    ggml_context* ctx = nullptr;
    gguf_context* gguf = nullptr;

    Writer() {
        ggml_init_params params{};
        params.mem_size = 4 * 1024 * 1024;
        params.no_alloc = false;
        ctx = ggml_init(params);
        gguf = gguf_init_empty();
    }
    ~Writer() {
        gguf_free(gguf);
        ggml_free(ctx);
    }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    float* tensor(const char* name, int64_t ne0, int64_t ne1 = 0, float fill = 0.0f) {
        ggml_tensor* t = ne1 ? ggml_new_tensor_2d(ctx, GGML_TYPE_F32, ne0, ne1)
                             : ggml_new_tensor_1d(ctx, GGML_TYPE_F32, ne0);
        ggml_set_name(t, name);
        auto* data = static_cast<float*>(t->data);
        for (int64_t i = 0; i < ggml_nelements(t); ++i)
            data[i] = fill;
        gguf_add_tensor(gguf, t);
        return data;
    }
};

// Dimension that token id is hot in, and the chain of the chat model.
struct Chain {
    std::vector<int> dimOfToken = std::vector<int>(nVocab, 0);
    std::vector<int> nextOfDim = std::vector<int>(nEmbd, tokEos);
};

Chain makeChain(Flavour flavour) {
    Chain c;
    const std::vector<int> chain = {charToken(':'),  charToken('H'),  charToken('i'), tokSpace,
                                    byteToken(0xC3), byteToken(0xA9), charToken('!')};
    const int reserved = static_cast<int>(chain.size());
    for (int t = 0; t < nVocab; ++t)
        c.dimOfToken[t] = reserved + t % (nEmbd - reserved);
    for (int i = 0; i < reserved; ++i) {
        c.dimOfToken[chain[i]] = i;
        c.nextOfDim[i] = i + 1 < reserved ? chain[i + 1] : tokEos;
    }
    if (flavour == Flavour::loop)
        for (int d = 0; d < nEmbd; ++d)
            c.nextOfDim[d] = charToken('a');
    return c;
}

bool writeModel(const std::filesystem::path& file, Flavour flavour) {
    Writer w;
    gguf_context* g = w.gguf;
    gguf_set_val_str(g, "general.architecture", "llama");
    gguf_set_val_str(g, "general.name", "tiny");
    gguf_set_val_u32(g, "general.alignment", 32);
    gguf_set_val_u32(g, "llama.context_length", flavour == Flavour::shortContext ? 256 : 4096);
    gguf_set_val_u32(g, "llama.embedding_length", nEmbd);
    gguf_set_val_u32(g, "llama.block_count", 1);
    gguf_set_val_u32(g, "llama.feed_forward_length", nFf);
    gguf_set_val_u32(g, "llama.attention.head_count", nHead);
    gguf_set_val_u32(g, "llama.attention.head_count_kv", nHead);
    gguf_set_val_f32(g, "llama.attention.layer_norm_rms_epsilon", 1e-5f);
    gguf_set_val_u32(g, "llama.rope.dimension_count", nEmbd / nHead);
    gguf_set_val_u32(g, "llama.vocab_size", nVocab);
    if (flavour == Flavour::embed)
        gguf_set_val_u32(g, "llama.pooling_type", 1);

    const Vocab vocab = makeVocab();
    std::vector<const char*> texts;
    for (const auto& t : vocab.texts)
        texts.push_back(t.c_str());
    gguf_set_val_str(g, "tokenizer.ggml.model", "llama");
    gguf_set_arr_str(g, "tokenizer.ggml.tokens", texts.data(), texts.size());
    gguf_set_arr_data(g, "tokenizer.ggml.scores", GGUF_TYPE_FLOAT32, vocab.scores.data(),
                      vocab.scores.size());
    gguf_set_arr_data(g, "tokenizer.ggml.token_type", GGUF_TYPE_INT32, vocab.types.data(),
                      vocab.types.size());
    gguf_set_val_u32(g, "tokenizer.ggml.bos_token_id", tokBos);
    gguf_set_val_u32(g, "tokenizer.ggml.eos_token_id", tokEos);
    gguf_set_val_u32(g, "tokenizer.ggml.unknown_token_id", tokUnk);
    gguf_set_val_bool(g, "tokenizer.ggml.add_bos_token", true);
    gguf_set_val_bool(g, "tokenizer.ggml.add_eos_token", false);

    const Chain chain = makeChain(flavour);
    float* embd = w.tensor("token_embd.weight", nEmbd, nVocab);
    for (int t = 0; t < nVocab; ++t)
        embd[t * nEmbd + chain.dimOfToken[t]] = 1.0f;
    w.tensor("output_norm.weight", nEmbd, 0, 1.0f);
    float* output = w.tensor("output.weight", nEmbd, nVocab);
    for (int d = 0; d < nEmbd; ++d)
        output[chain.nextOfDim[d] * nEmbd + d] = hotLogitWeight;

    w.tensor("blk.0.attn_norm.weight", nEmbd, 0, 1.0f);
    w.tensor("blk.0.attn_q.weight", nEmbd, nEmbd);
    w.tensor("blk.0.attn_k.weight", nEmbd, nEmbd);
    w.tensor("blk.0.attn_v.weight", nEmbd, nEmbd);
    w.tensor("blk.0.attn_output.weight", nEmbd, nEmbd);
    w.tensor("blk.0.ffn_norm.weight", nEmbd, 0, 1.0f);
    w.tensor("blk.0.ffn_gate.weight", nEmbd, nFf);
    w.tensor("blk.0.ffn_up.weight", nEmbd, nFf);
    w.tensor("blk.0.ffn_down.weight", nFf, nEmbd);

    // Write to a temporary name first so that a parallel reader never sees half a file.
    const std::filesystem::path temporary = file.string() + ".part";
    if (!gguf_write_to_file(g, temporary.c_str(), false))
        return false;
    std::error_code ec;
    std::filesystem::rename(temporary, file, ec);
    return !ec;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output-folder>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    struct Item {
        const char* name;
        Flavour flavour;
    };
    const Item items[] = {{"tiny-chat.gguf", Flavour::chat},
                          {"tiny-embed.gguf", Flavour::embed},
                          {"tiny-chat-ctx256.gguf", Flavour::shortContext},
                          {"tiny-loop.gguf", Flavour::loop}};
    for (const auto& item : items) {
        if (!writeModel(folder / item.name, item.flavour)) {
            std::fprintf(stderr, "could not write %s\n", (folder / item.name).c_str());
            return 1;
        }
    }
    return 0;
}
