#pragma once

// The llama.cpp functions Pellix calls, resolved from the shared library. Only files built
// with the library's headers include this.
#include <llama.h>
#include <ggml-backend.h>
#include <ggml-cpu.h>

namespace pellix::local {

struct LlamaApi {
    decltype(&::llama_model_default_params) model_default_params;
    decltype(&::llama_context_default_params) context_default_params;
    decltype(&::llama_sampler_chain_default_params) sampler_chain_default_params;
    decltype(&::llama_model_load_from_file) model_load_from_file;
    decltype(&::llama_model_free) model_free;
    decltype(&::llama_init_from_model) init_from_model;
    decltype(&::llama_free) free;
    decltype(&::llama_n_ctx) n_ctx;
    decltype(&::llama_n_threads) n_threads;
    decltype(&::llama_model_get_vocab) model_get_vocab;
    decltype(&::llama_model_chat_template) model_chat_template;
    decltype(&::llama_vocab_n_tokens) vocab_n_tokens;
    decltype(&::llama_vocab_is_eog) vocab_is_eog;
    decltype(&::llama_tokenize) tokenize;
    decltype(&::llama_token_to_piece) token_to_piece;
    decltype(&::llama_chat_apply_template) chat_apply_template;
    decltype(&::llama_batch_get_one) batch_get_one;
    decltype(&::llama_decode) decode;
    decltype(&::llama_set_abort_callback) set_abort_callback;
    decltype(&::llama_get_memory) get_memory;
    decltype(&::llama_memory_clear) memory_clear;
    decltype(&::llama_sampler_chain_init) sampler_chain_init;
    decltype(&::llama_sampler_chain_add) sampler_chain_add;
    decltype(&::llama_sampler_init_top_p) sampler_init_top_p;
    decltype(&::llama_sampler_init_penalties) sampler_init_penalties;
    decltype(&::llama_sampler_init_temp) sampler_init_temp;
    decltype(&::llama_sampler_init_dist) sampler_init_dist;
    decltype(&::llama_sampler_sample) sampler_sample;
    decltype(&::llama_sampler_free) sampler_free;
    decltype(&::llama_attach_threadpool) attach_threadpool;
    decltype(&::llama_detach_threadpool) detach_threadpool;
    // Embedding models.
    decltype(&::llama_model_n_embd_out) model_n_embd_out;
    decltype(&::llama_model_n_ctx_train) model_n_ctx_train;
    decltype(&::llama_get_embeddings_seq) get_embeddings_seq;
    // From ggml: one thread pool per completion, kept for its whole run (without one, ggml
    // starts and joins its threads for every token).
    decltype(&::ggml_threadpool_params_default) threadpool_params_default;
    decltype(&::ggml_threadpool_new) threadpool_new = nullptr;  // the CPU backend's; may be missing
    decltype(&::ggml_threadpool_free) threadpool_free = nullptr;
};

}  // namespace pellix::local
