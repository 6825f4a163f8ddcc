/*
 * Serves the list of GGUF models the app can offer: a fixed table of published files, turned into
 * entries once, joined with the entries a user has added. Added entries and chosen context sizes
 * live in the settings store, where they are read and decoded anew on each call, so nothing cached
 * can go stale. A change reads the whole stored collection, edits it and writes it back, so two
 * changes must not overlap. Lookups, context sizes and download addresses build on those readers,
 * and a thin adapter at the end hands the chat code a reduced view of the same catalogue.
 */
#include "local/localmodelcatalog.h"

#include "text/json.h"

#include <QDir>
#include <QFile>
#include <QVariantMap>

#include <algorithm>

namespace pellix::local {

namespace {

using Category = LocalModelEntry::ModelCategory;
// One-letter aliases keep the category column of the table narrow. They sit in the unnamed
// namespace after the includes, so they reach neither the headers nor other source files.
constexpr Category L = Category::lightweight, B = Category::balanced, P = Category::powerful, C = Category::coding;

// One line of the table, filled by position. Nine of the eleven other columns are plain strings,
// so swapping two neighbours such as `ram` and `devices` still compiles and just shows the wrong
// text: keep the order of the fields and the rows in step. `size` is 64-bit because several files
// pass 4 GB; the 70B row holds 42520398816 bytes.
struct Row {
    const char *id, *name;
    Category category;
    const char *parameters, *quantization;
    qint64 size;
    const char *ram, *devices, *repo, *file, *licence, *description;
};

// Licence texts for distilled models, which name the terms of the distilled weights and of the
// base model they derive from. `qwenR1` is shared by the 1.5B and 32B rows, so an edit here
// changes both entries.
const char *const qwenR1 = "mit (DeepSeek); derived from Qwen2.5, apache-2.0";
const char *const llamaR1 = "mit (DeepSeek); derived from Llama 3.1, llama3.1 community licence applies";

// The published files. Their SHA-256 digests are not recorded here yet (see README): an entry
// without one installs after the size check only.
const Row rows[] = {
    {"tinyllama-1.1b", "TinyLlama 1.1B", L, "1.1B", "Q4_K_M", 670000000, "~1.5 GB", "All iPhones",
     "TheBloke/TinyLlama-1.1B-Chat-v1.0-GGUF", "tinyllama-1.1b-chat-v1.0.Q4_K_M.gguf", "apache-2.0",
     "Ultra-fast, lightweight model perfect for simple tasks and quick responses. Great for older devices."},
    {"llama-3.2-1b", "Llama 3.2 1B", L, "1B", "Q4_K_M", 807694464, "~2 GB", "All iPhones",
     "bartowski/Llama-3.2-1B-Instruct-GGUF", "Llama-3.2-1B-Instruct-Q4_K_M.gguf", "llama3.2",
     "Meta's compact model with excellent instruction following. Best lightweight option for most computers."},
    {"qwen2.5-1.5b", "Qwen 2.5 1.5B", B, "1.5B", "Q4_K_M", 1117320480, "~2 GB", "All iPhones",
     "Qwen/Qwen2.5-1.5B-Instruct-GGUF", "qwen2.5-1.5b-instruct-q4_k_m.gguf", "apache-2.0",
     "Alibaba's small multilingual model with strong maths and coding for its size."},
    {"gemma-2-2b", "Gemma 2 2B", B, "2B", "Q4_K_M", 1708582752, "~3 GB", "iPhone 14+",
     "bartowski/gemma-2-2b-it-GGUF", "gemma-2-2b-it-Q4_K_M.gguf", "gemma",
     "Google's efficient model with well-rounded answers and good writing."},
    {"llama-3.2-3b", "Llama 3.2 3B", P, "3B", "Q4_K_M", 2019377696, "~4 GB", "iPhone 15 Pro+",
     "bartowski/Llama-3.2-3B-Instruct-GGUF", "Llama-3.2-3B-Instruct-Q4_K_M.gguf", "llama3.2",
     "Meta's larger small model: better reasoning and longer answers."},
    {"phi-3.5-mini", "Phi 3.5 Mini", P, "3.8B", "Q4_K_M", 2393232672, "~4 GB", "iPhone 15 Pro+",
     "bartowski/Phi-3.5-mini-instruct-GGUF", "Phi-3.5-mini-instruct-Q4_K_M.gguf", "mit",
     "Microsoft's compact reasoning model, strong at maths and logic."},
    {"gemma-4-e4b", "Gemma 4 E4B", P, "4B effective", "Q4_K_M", 4977169088, "~6 GB", "iPhone 15 Pro+ / iPads",
     "unsloth/gemma-4-E4B-it-GGUF", "gemma-4-E4B-it-Q4_K_M.gguf", "apache-2.0",
     "Google's on-device model with a 4B effective footprint and broad knowledge."},
    {"qwen3-4b", "Qwen 3 4B", P, "4B (3B active)", "Q4_K_M", 2497281312, "~4 GB", "iPhone 15 Pro+",
     "Qwen/Qwen3-4B-GGUF", "Qwen3-4B-Q4_K_M.gguf", "apache-2.0",
     "Qwen's hybrid thinking model: reasons step by step when asked, answers quickly otherwise."},
    {"gemma-4-e2b", "Gemma 4 E2B", L, "2B effective", "Q4_K_M", 3106735776, "~3 GB", "iPhone 14+",
     "unsloth/gemma-4-E2B-it-GGUF", "gemma-4-E2B-it-Q4_K_M.gguf", "apache-2.0",
     "Google's smallest Gemma 4, tuned for phones and laptops."},
    {"phi-4-mini", "Phi-4 Mini", P, "3.8B", "Q4_K_M", 2491874272, "~4 GB", "iPhone 15 Pro+",
     "unsloth/Phi-4-mini-instruct-GGUF", "Phi-4-mini-instruct-Q4_K_M.gguf", "mit",
     "Microsoft's newest compact model with strong reasoning and function calling."},
    {"smollm2-1.7b", "SmolLM2 1.7B", L, "1.7B", "Q4_K_M", 1055609536, "~2 GB", "All iPhones",
     "bartowski/SmolLM2-1.7B-Instruct-GGUF", "SmolLM2-1.7B-Instruct-Q4_K_M.gguf", "apache-2.0",
     "Hugging Face's small open model, quick and capable for everyday tasks."},
    {"qwen3-0.6b", "Qwen 3 0.6B", L, "0.6B", "Q4_K_M", 484220320, "~1 GB", "All iPhones",
     "unsloth/Qwen3-0.6B-GGUF", "Qwen3-0.6B-Q4_K_M.gguf", "apache-2.0",
     "The smallest Qwen 3: very fast, with a thinking mode for harder questions."},
    {"deepseek-r1-1.5b", "DeepSeek R1 1.5B", B, "1.5B", "Q4_K_M", 1100000000, "~2 GB", "All iPhones",
     "bartowski/DeepSeek-R1-Distill-Qwen-1.5B-GGUF", "DeepSeek-R1-Distill-Qwen-1.5B-Q4_K_M.gguf", qwenR1,
     "DeepSeek's reasoning model with 'thinking mode'. Exceptional logical reasoning for its small size."},
    {"deepseek-r1-7b", "DeepSeek R1 7B", P, "7B", "Q4_K_M", 4683073184, "~6 GB", "iPad Pro / Mac",
     "bartowski/DeepSeek-R1-Distill-Qwen-7B-GGUF", "DeepSeek-R1-Distill-Qwen-7B-Q4_K_M.gguf", llamaR1,
     "DeepSeek's larger reasoning distillation, for careful step-by-step answers."},
    {"llama-3-8b", "Llama 3 8B", P, "8B", "Q4_K_M", 4920734016, "~6 GB", "iPad Pro / Mac",
     "bartowski/Meta-Llama-3-8B-Instruct-GGUF", "Meta-Llama-3-8B-Instruct-Q4_K_M.gguf", "llama3",
     "Meta's capable 8B model with good general knowledge."},
    {"mistral-0.3-7b", "Mistral v0.3 7B", P, "7B", "Q4_K_M", 4372812000, "~6 GB", "iPad Pro / Mac",
     "bartowski/Mistral-7B-Instruct-v0.3-GGUF", "Mistral-7B-Instruct-v0.3-Q4_K_M.gguf", "apache-2.0",
     "Mistral's popular 7B model, balanced and dependable."},
    {"granite-3-2b", "IBM Granite 3 2B", B, "2B", "Q4_K_M", 1545000000, "~3 GB", "iPhone 14+",
     "bartowski/granite-3.1-2b-instruct-GGUF", "granite-3.1-2b-instruct-Q4_K_M.gguf", "apache-2.0",
     "IBM's enterprise model, good at summaries and structured answers."},
    {"starcoder2-3b", "StarCoder 2 3B", C, "3B", "Q4_K_M", 1848976448, "~3 GB", "iPhone 14+",
     "second-state/StarCoder2-3B-GGUF", "starcoder2-3b-Q4_K_M.gguf", "bigcode-openrail-m",
     "Specialized model for code generation and technical problem-solving."},
    {"qwen2.5-7b", "Qwen 2.5 7B", P, "7B", "Q4_K_M", 4683073536, "~6 GB", "iPad Pro / Mac",
     "bartowski/Qwen2.5-7B-Instruct-GGUF", "Qwen2.5-7B-Instruct-Q4_K_M.gguf", "apache-2.0",
     "Qwen's strong 7B all-rounder with a long context."},
    {"llama-3.1-8b", "Llama 3.1 8B", P, "8B", "Q4_K_M", 4920734016, "~6 GB", "iPad Pro / Mac",
     "bartowski/Meta-Llama-3.1-8B-Instruct-GGUF", "Meta-Llama-3.1-8B-Instruct-Q4_K_M.gguf", "llama3.1",
     "Meta's 8B model with a long context and multilingual answers."},
    {"mistral-nemo-12b", "Mistral Nemo 12B", P, "12B", "Q4_K_M", 7477208192, "~8 GB", "iPad Pro / iPhone 16 Pro",
     "bartowski/Mistral-Nemo-Instruct-2407-GGUF", "Mistral-Nemo-Instruct-2407-Q4_K_M.gguf", "apache-2.0",
     "Mistral and NVIDIA's 12B model with excellent writing quality."},
    {"qwen2.5-14b", "Qwen 2.5 14B", P, "14B", "Q4_K_M", 8988110976, "~10 GB", "Mac (16 GB+ RAM)",
     "bartowski/Qwen2.5-14B-Instruct-GGUF", "Qwen2.5-14B-Instruct-Q4_K_M.gguf", "apache-2.0",
     "Qwen's 14B model, a big step up in reasoning for computers with room."},
    {"gemma-2-9b", "Gemma 2 9B", P, "9B", "Q4_K_M", 5761057728, "~7 GB", "iPad Pro M4 / Mac",
     "bartowski/gemma-2-9b-it-GGUF", "gemma-2-9b-it-Q4_K_M.gguf", "gemma",
     "Google's mid-size Gemma with polished, thoughtful answers."},
    {"phi-3-medium", "Phi-3 Medium", P, "14B", "Q3_K_M", 6800000000, "~8 GB", "iPad Pro / Mac",
     "bartowski/Phi-3-medium-128k-instruct-GGUF", "Phi-3-medium-128k-instruct-Q3_K_M.gguf", "mit",
     "Microsoft's 14B model with a long context window."},
    {"codeqwen1.5-7b", "CodeQwen 1.5 7B", C, "7B", "Q4_K_M", 4738000000, "~6 GB", "iPad Pro / Mac",
     "Qwen/CodeQwen1.5-7B-Chat-GGUF", "codeqwen-1_5-7b-chat-q4_k_m.gguf", "tongyi-qianwen",
     "Qwen's coding model trained on many programming languages."},
    {"hermes-3-8b", "Hermes 3 (Llama 3.1)", B, "8B", "Q4_K_M", 4920734016, "~6 GB", "iPad Pro / Mac",
     "NousResearch/Hermes-3-Llama-3.1-8B-GGUF", "Hermes-3-Llama-3.1-8B.Q4_K_M.gguf", "llama3.1",
     "Nous Research's steerable Llama 3.1 fine-tune, good at role play and tools."},
    {"yi-1.5-9b", "Yi 1.5 9B", B, "9B", "Q4_K_M", 5328959488, "~7 GB", "iPad Pro M4 / Mac",
     "bartowski/Yi-1.5-9B-Chat-GGUF", "Yi-1.5-9B-Chat-Q4_K_M.gguf", "apache-2.0",
     "01.AI's bilingual model with solid reasoning."},
    {"qwen2.5-coder-7b", "Qwen 2.5 Coder 7B", C, "7B", "Q4_K_M", 4683073536, "~6 GB", "iPad Pro / Mac",
     "bartowski/Qwen2.5-Coder-7B-Instruct-GGUF", "Qwen2.5-Coder-7B-Instruct-Q4_K_M.gguf", "apache-2.0",
     "Qwen's code specialist: completion, repair and explanation."},
    {"deepseek-coder-v2-lite", "DeepSeek Coder V2 Lite", C, "16B (2.4B active)", "Q4_K_M", 10364416288, "~11 GB",
     "Mac (16 GB+ RAM)", "bartowski/DeepSeek-Coder-V2-Lite-Instruct-GGUF",
     "DeepSeek-Coder-V2-Lite-Instruct-Q4_K_M.gguf", "deepseek-license",
     "DeepSeek's mixture-of-experts coder: fast for its size, strong across languages."},
    {"smollm3-3b", "SmolLM3 3B", B, "3B", "Q4_K_M", 1915305312, "~3 GB", "iPhone 14+",
     "ggml-org/SmolLM3-3B-GGUF", "SmolLM3-Q4_K_M.gguf", "apache-2.0",
     "Hugging Face's 3B model with reasoning and a long context."},
    {"qwen3.5-4b", "Qwen 3.5 4B", P, "4B", "Q4_K_M", 2710000000, "~4 GB", "iPhone 15 Pro+",
     "unsloth/Qwen3.5-4B-GGUF", "Qwen3.5-4B-Q4_K_M.gguf", "apache-2.0",
     "Qwen 3.5 at 4B: quick, with a thinking mode."},
    {"qwen3.5-9b", "Qwen 3.5 9B", P, "9B", "Q4_K_M", 5680000000, "~7 GB", "iPad Pro M4 / Mac",
     "unsloth/Qwen3.5-9B-GGUF", "Qwen3.5-9B-Q4_K_M.gguf", "apache-2.0",
     "Qwen 3.5 at 9B: strong reasoning on computers with 16 GB of memory."},
    {"gemma-4-12b", "Gemma 4 12B", P, "12B", "Q4_K_M", 7300000000, "~9 GB", "Mac (16 GB+ RAM)",
     "unsloth/gemma-4-12b-it-GGUF", "gemma-4-12b-it-Q4_K_M.gguf", "apache-2.0",
     "Google's 12B Gemma 4 with broad knowledge and careful answers."},
    {"mistral-small-24b", "Mistral Small 24B", P, "24B", "Q3_K_M", 11474081664, "~18 GB", "Mac (24 GB+ RAM)",
     "bartowski/Mistral-Small-24B-Instruct-2501-GGUF", "Mistral-Small-24B-Instruct-2501-Q3_K_M.gguf", "apache-2.0",
     "Mistral's 24B model, close to much larger models in quality."},
    {"gemma-2-27b", "Gemma 2 27B", P, "27B", "Q3_K_M", 13424647872, "~20 GB", "Mac (24 GB+ RAM)",
     "bartowski/gemma-2-27b-it-GGUF", "gemma-2-27b-it-Q3_K_M.gguf", "gemma",
     "Google's largest Gemma 2, for computers with plenty of memory."},
    {"qwen2.5-32b", "Qwen 2.5 32B", P, "32B", "Q4_K_M", 19851336256, "~24 GB", "Mac (32 GB+ RAM)",
     "bartowski/Qwen2.5-32B-Instruct-GGUF", "Qwen2.5-32B-Instruct-Q4_K_M.gguf", "apache-2.0",
     "Qwen's 32B model with near-frontier reasoning."},
    {"deepseek-r1-32b", "DeepSeek R1 32B", P, "32B", "Q4_K_M", 19851336384, "~24 GB", "Mac (32 GB+ RAM)",
     "bartowski/DeepSeek-R1-Distill-Qwen-32B-GGUF", "DeepSeek-R1-Distill-Qwen-32B-Q4_K_M.gguf", qwenR1,
     "DeepSeek's strongest distilled reasoning model for computers with plenty of memory."},
    {"llama-3.3-70b", "Llama 3.3 70B", P, "70B", "Q4_K_M", 42520398816, "~50 GB", "Mac (64 GB+ RAM)",
     "bartowski/Llama-3.3-70B-Instruct-GGUF", "Llama-3.3-70B-Instruct-Q4_K_M.gguf", "llama3.3",
     "Meta's flagship dense model. Frontier-class reasoning and instruction-following — the largest model in "
     "this catalog, reserved for computers with plenty of memory."},
    {"qwen2.5-coder-1.5b", "Qwen 2.5 Coder 1.5B", C, "1.5B", "Q4_K_M", 986048800, "~2 GB", "All iPhones",
     "bartowski/Qwen2.5-Coder-1.5B-Instruct-GGUF", "Qwen2.5-Coder-1.5B-Instruct-Q4_K_M.gguf", "apache-2.0",
     "A small, fast coding helper."},
    {"qwen3-coder-30b-a3b", "Qwen 3 Coder 30B A3B", C, "30B (3B active)", "UD-Q4_K_M", 18556688736, "~20 GB",
     "Mac (24 GB+ RAM)", "unsloth/Qwen3-Coder-30B-A3B-Instruct-GGUF",
     "Qwen3-Coder-30B-A3B-Instruct-UD-Q4_K_M.gguf", "apache-2.0",
     "Qwen's mixture-of-experts coder for agentic coding on computers with plenty of memory."},
    {"qwen3.5-0.8b", "Qwen 3.5 0.8B", L, "0.8B", "Q4_K_M", 560000000, "~1 GB", "All iPhones",
     "unsloth/Qwen3.5-0.8B-GGUF", "Qwen3.5-0.8B-Q4_K_M.gguf", "apache-2.0",
     "The smallest Qwen 3.5, for instant replies."},
    {"lfm2.5-230m", "LFM2.5 230M", L, "230M", "Q8_0", 246598848, "~0.6 GB", "All iPhones",
     "LiquidAI/LFM2.5-230M-GGUF", "LFM2.5-230M-Q8_0.gguf", "lfm1.0",
     "Liquid AI's tiny model for quick, simple tasks."},
    {"qwen3.5-2b", "Qwen 3.5 2B", L, "2B", "Q4_K_M", 1280000000, "~2 GB", "All iPhones",
     "unsloth/Qwen3.5-2B-GGUF", "Qwen3.5-2B-Q4_K_M.gguf", "apache-2.0",
     "Qwen 3.5 at 2B: light and capable."},
    {"gemma-4-e2b-qat", "Gemma 4 E2B (QAT)", L, "2B effective", "UD-Q4_K_XL", 2620370976, "~3 GB", "iPhone 14+",
     "unsloth/gemma-4-E2B-it-qat-GGUF", "gemma-4-E2B-it-qat-UD-Q4_K_XL.gguf", "apache-2.0",
     "Gemma 4 E2B trained for 4-bit use: near full quality at a small size."},
    {"granite-4.1-3b", "Granite 4.1 3B", L, "3B", "Q4_K_M", 2100000000, "~3 GB", "iPhone 14+",
     "ibm-granite/granite-4.1-3b-GGUF", "granite-4.1-3b-Q4_K_M.gguf", "apache-2.0",
     "IBM's compact Granite 4.1 for quick, grounded answers."},
    {"gemma-4-e4b-qat", "Gemma 4 E4B (QAT)", B, "4B effective", "UD-Q4_K_XL", 4400000000, "~5 GB",
     "iPhone 15 Pro+ / iPads", "unsloth/gemma-4-E4B-it-qat-GGUF", "gemma-4-E4B-it-qat-UD-Q4_K_XL.gguf", "apache-2.0",
     "Gemma 4 E4B trained for 4-bit use."},
    {"lfm2.5-8b-a1b", "LFM2.5 8B A1B", B, "8B (1B active)", "Q4_K_M", 5040000000, "~6 GB", "iPad Pro / Mac",
     "LiquidAI/LFM2.5-8B-A1B-GGUF", "LFM2.5-8B-A1B-Q4_K_M.gguf", "lfm1.0",
     "Liquid AI's mixture-of-experts model: 8B of knowledge at the speed of 1B."},
    {"granite-4.1-8b", "Granite 4.1 8B", B, "8B", "Q4_K_M", 5000000000, "~6 GB", "iPad Pro / Mac",
     "ibm-granite/granite-4.1-8b-GGUF", "granite-4.1-8b-Q4_K_M.gguf", "apache-2.0",
     "IBM's Granite 4.1 at 8B, dependable for work tasks."},
    {"gemma-4-12b-qat", "Gemma 4 12B (QAT)", P, "12B", "UD-Q4_K_XL", 7400000000, "~9 GB", "Mac (16 GB+ RAM)",
     "unsloth/gemma-4-12b-it-qat-GGUF", "gemma-4-12b-it-qat-UD-Q4_K_XL.gguf", "apache-2.0",
     "Gemma 4 12B trained for 4-bit use."},
    {"gemma-4-26b-a4b-qat", "Gemma 4 26B A4B (QAT)", P, "26B (4B active)", "UD-Q4_K_XL", 16000000000, "~18 GB",
     "Mac (24 GB+ RAM)", "unsloth/gemma-4-26b-a4b-it-qat-GGUF", "gemma-4-26b-a4b-it-qat-UD-Q4_K_XL.gguf",
     "apache-2.0", "Gemma 4's mixture-of-experts model, fast for its size."},
    {"gemma-4-31b-qat", "Gemma 4 31B (QAT)", P, "31B", "UD-Q4_K_XL", 18500000000, "~21 GB", "Mac (24 GB+ RAM)",
     "unsloth/gemma-4-31b-it-qat-GGUF", "gemma-4-31b-it-qat-UD-Q4_K_XL.gguf", "apache-2.0",
     "The largest Gemma 4, trained for 4-bit use."},
    {"qwen3.6-27b", "Qwen 3.6 27B", P, "27B", "UD-Q4_K_XL", 17000000000, "~20 GB", "Mac (24 GB+ RAM)",
     "unsloth/Qwen3.6-27B-GGUF", "Qwen3.6-27B-UD-Q4_K_XL.gguf", "apache-2.0",
     "Qwen 3.6 at 27B: strong reasoning and writing."},
    {"qwen3.8-27b", "Qwen 3.8 27B", P, "27B", "UD-Q4_K_XL", 17500000000, "~21 GB", "Mac (24 GB+ RAM)",
     "unsloth/Qwen3.8-27B-GGUF", "Qwen3.8-27B-UD-Q4_K_XL.gguf", "apache-2.0",
     "Qwen 3.8 at 27B, the newest dense Qwen."},
    {"qwen3.6-35b-a3b", "Qwen 3.6 35B A3B", P, "35B (3B active)", "UD-Q4_K_M", 21500000000, "~26 GB",
     "Mac (32 GB+ RAM)", "unsloth/Qwen3.6-35B-A3B-GGUF", "Qwen3.6-35B-A3B-UD-Q4_K_M.gguf", "apache-2.0",
     "Qwen 3.6's mixture-of-experts model: large knowledge, quick replies."},
    {"nemotron-3.5-lightning-30b-a3b", "Nemotron 3.5 Lightning 30B A3B", P, "30B (3B active)", "UD-Q4_K_XL",
     24000000000, "~29 GB", "Mac (32 GB+ RAM)", "unsloth/Nemotron-3.5-Lightning-30B-A3B-GGUF",
     "Nemotron-3.5-Lightning-30B-A3B-UD-Q4_K_XL.gguf", "apache-2.0",
     "NVIDIA's fast mixture-of-experts model for long, careful answers."},
    {"muse-glimmer-30b", "Muse Glimmer 30B", P, "30B", "UD-Q4_K_XL", 17800000000, "~19 GB", "Mac (24 GB+ RAM)",
     "unsloth/Muse-Glimmer-30B-GGUF", "Muse-Glimmer-30B-UD-Q4_K_XL.gguf", "openmdw-1.1",
     "A creative-writing model with a vivid voice."},
    {"north-mini-code-1.0", "North Mini Code 1.0", C, "MoE", "UD-Q4_K_M", 19203186784, "~23 GB", "Mac (32 GB+ RAM)",
     "unsloth/North-Mini-Code-1.0-GGUF", "North-Mini-Code-1.0-UD-Q4_K_M.gguf", "apache-2.0",
     "A mixture-of-experts coding model for agentic work on computers with plenty of memory."},
};

// Copies a row into an entry that owns its strings. Fields without a column, `isCustom` among
// them, keep the defaults of LocalModelEntry. The text is decoded as UTF-8 because a row may hold
// characters outside ASCII, as the dash in the description of the 70B model does; a Latin-1
// conversion would garble it.
LocalModelEntry fromRow(const Row &r) {
    LocalModelEntry e;
    e.id = QString::fromUtf8(r.id);
    e.name = QString::fromUtf8(r.name);
    e.parameterCount = QString::fromUtf8(r.parameters);
    e.quantization = QString::fromUtf8(r.quantization);
    e.description = QString::fromUtf8(r.description);
    e.sizeBytes = r.size;
    e.ramRequired = QString::fromUtf8(r.ram);
    e.deviceCompatibility = QString::fromUtf8(r.devices);
    e.huggingFaceRepo = QString::fromUtf8(r.repo);
    e.fileName = QString::fromUtf8(r.file);
    e.category = r.category;
    e.licence = QString::fromUtf8(r.licence);
    return e;
}

}  // namespace

// Without a `standard` list the catalogue copies the built-in one. An empty list that is passed in
// counts as given and stays empty, which allows a catalogue with no standard models at all.
LocalModelCatalog::LocalModelCatalog(std::shared_ptr<platform::Defaults> defaults,
                                     std::optional<std::vector<LocalModelEntry>> standard)
    : m_defaults(std::move(defaults)), m_standard(standard ? std::move(*standard) : builtInModels()) {
    // The other methods use the store without checking it, so a null one is replaced here by a
    // fresh in-memory store that belongs to this catalogue alone.
    if (!m_defaults) m_defaults = std::make_shared<platform::InMemoryDefaults>();
}

// Accepts an id or a display name, compared exactly and with case: with the built-in list,
// "llama-3.2-1b" and "Llama 3.2 1B" find the same entry. The result is a copy, since the lists
// searched are temporaries that end with the loop.
std::optional<LocalModelEntry> LocalModelCatalog::find(const QString &model) const {
    // Standard models come first, so when a custom entry shares its id or name with one of them,
    // the standard one is returned. Within a list the earliest entry that matches in either way
    // wins.
    for (const auto &list : {m_standard, customModels()})
        for (const auto &e : list)
            if (e.id == model || e.name == model) return e;
    // No match is an ordinary result, for example when a custom model has been removed since its
    // id was noted, so callers must test for it.
    return std::nullopt;
}

// The table is converted on the first call and kept for the rest of the process, so the returned
// reference stays valid. C++ guarantees that a local static is initialised once even when several
// threads arrive together.
const std::vector<LocalModelEntry> &LocalModelCatalog::builtInModels() {
    static const std::vector<LocalModelEntry> models = [] {
        std::vector<LocalModelEntry> list;
        // The order of the rows becomes the order of the list, and through allModels() the order
        // callers see.
        for (const Row &r : rows) list.push_back(fromRow(r));
        return list;
    }();
    return models;
}

// Models withdrawn from the catalogue, with the reason. A file name listed here is what
// removeRetiredModelFiles() deletes, so it must not also belong to a row of the table above, or a
// downloaded copy of that model would be deleted too.
const std::vector<LocalModelCatalog::RetiredModel> &LocalModelCatalog::retiredModels() {
    static const std::vector<RetiredModel> retired{
        {QStringLiteral("qwen2.5-coder-3b"), QStringLiteral("Qwen2.5-Coder-3B-Instruct-Q4_K_M.gguf"),
         QStringLiteral("Qwen Research licence: non-commercial")}};
    return retired;
}

// Decodes the JSON array kept under `customModelsKey`. A key that was never set, bytes that don't
// parse and JSON that is not an array all give an empty list, so callers can't tell these cases
// from a user who has added nothing.
std::vector<LocalModelEntry> LocalModelCatalog::customModels() const {
    const QVariant stored = m_defaults->value(customModelsKey);
    if (!stored.isValid()) return {};
    const QByteArray data = stored.toByteArray();
    // A failed parse becomes a JSON null, which the array test below turns away, so one check
    // covers both bad syntax and the wrong kind of value.
    const auto json = text::parseJson(data).value_or(nullptr);
    if (!json.is_array()) return {};
    std::vector<LocalModelEntry> entries;
    for (const auto &item : json) {
        auto entry = LocalModelEntry::fromJson(item);
        if (!entry) return {};  // one bad element spoils the list, as the format says
        entries.push_back(std::move(*entry));
    }
    return entries;
}

// Replaces the whole stored array, so callers pass the complete list and not just the new entry.
// It is saved as the bytes of compact JSON, the form customModels() reads back; an empty list is
// stored as "[]" and the key stays set.
void LocalModelCatalog::setCustomModels(const std::vector<LocalModelEntry> &entries) {
    nlohmann::json array = nlohmann::json::array();
    for (const auto &e : entries) array.push_back(e.toJson());
    m_defaults->setValue(customModelsKey, QByteArray::fromStdString(array.dump()));
}

// Standard entries first, then the user's own in the order they were added. Nothing is merged: an
// id found in both lists appears twice here, while find() would return the standard entry for it.
std::vector<LocalModelEntry> LocalModelCatalog::allModels() const {
    std::vector<LocalModelEntry> all = standardModels();
    // customModels() returns a fresh list that lives until the loop ends, so its entries can be
    // moved out without touching what is stored.
    for (auto &e : customModels()) all.push_back(std::move(e));
    return all;
}

// Appends the entry unless a custom one already has its id; then the stored entry stays as it is
// and nothing is written. To change an entry, remove it first and add it again. Names are not
// compared, nor are the ids of the standard models.
void LocalModelCatalog::addCustomModel(const LocalModelEntry &entry) {
    auto entries = customModels();
    if (std::any_of(entries.begin(), entries.end(), [&](const auto &e) { return e.id == entry.id; })) return;
    entries.push_back(entry);
    setCustomModels(entries);
}

// Drops the custom entries with this id; an unknown id leaves the list as it was, though it is
// still written back. Standard models are not affected. A context size stored for the id is kept
// under another key, which this does not touch.
void LocalModelCatalog::removeCustomModel(const QString &id) {
    auto entries = customModels();
    std::erase_if(entries, [&](const auto &e) { return e.id == id; });
    setCustomModels(entries);
}

// The user's context sizes by model id. An id that is missing from the result has no choice of its
// own, and contextSize() then takes the model's default.
QHash<QString, qint64> LocalModelCatalog::customContextSizes() const {
    const QVariant stored = m_defaults->value(customContextSizesKey);
    // The type must be a variant map exactly. This also covers a key that was never set, whose
    // variant is invalid.
    if (stored.typeId() != QMetaType::QVariantMap) return {};
    QHash<QString, qint64> sizes;
    const QVariantMap map = stored.toMap();
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        bool ok = false;
        const qint64 value = it.value().toLongLong(&ok);
        // One value that is no whole number voids the whole map, the same all-or-nothing rule
        // customModels() follows. A value stored as the text "8192" still converts to 8192, while
        // "large" makes the result empty, and every model is back at its default.
        if (!ok) return {};
        sizes.insert(it.key(), value);
    }
    return sizes;
}

// Stores the sizes as a QVariantMap and not as the hash itself, because customContextSizes()
// accepts that type alone. The map replaces the stored one, so ids left out of `sizes` lose their
// setting.
void LocalModelCatalog::setCustomContextSizes(const QHash<QString, qint64> &sizes) {
    QVariantMap map;
    for (auto it = sizes.constBegin(); it != sizes.constEnd(); ++it) map.insert(it.key(), it.value());
    m_defaults->setValue(customContextSizesKey, map);
}

// The size as chosen, or the entry's own default when there is none. It is not limited to a usable
// range, so code that loads a model needs usableContextSize().
qint64 LocalModelCatalog::contextSize(const LocalModelEntry &entry) const {
    const auto sizes = customContextSizes();
    // The search is by id alone, so a standard and a custom entry with the same id share one
    // setting.
    if (const auto it = sizes.constFind(entry.id); it != sizes.constEnd()) return *it;
    return entry.maxTokenCount();
}

// The limits are applied while the value is still signed and 64 bits wide. A stored -1 is
// therefore raised to `minimumContextSize`; converted first, it would wrap to 4294967295 and end
// up at the upper limit instead.
quint32 LocalModelCatalog::usableContextSize(const LocalModelEntry &entry) const {
    return quint32(std::clamp(contextSize(entry), minimumContextSize, maximumContextSize));
}

// Stores the number as given, replacing an earlier one for the id. Limits are applied on reading,
// in usableContextSize(), so a change to them takes effect on sizes saved before it.
void LocalModelCatalog::setContextSize(qint64 size, const QString &id) {
    auto sizes = customContextSizes();
    sizes.insert(id, size);
    setCustomContextSizes(sizes);
}

// Removes the choice instead of writing the default in its place, so the model follows its default
// again even if that changes later.
void LocalModelCatalog::resetContextSize(const QString &id) {
    auto sizes = customContextSizes();
    sizes.remove(id);
    setCustomContextSizes(sizes);
}

// The base address for downloads, without surrounding spaces or trailing slashes, so that
// downloadURL() can add its own slash without doubling it. A setting of "host//" gives "host".
QString LocalModelCatalog::hubAddress() const {
    QString hub = m_defaults->stringValue(hubAddressKey, defaultHubAddress).trimmed();
    while (hub.endsWith(QLatin1Char('/'))) hub.chop(1);
    // A setting of only spaces or slashes is empty by now and counts as not set.
    return hub.isEmpty() ? defaultHubAddress : hub;
}

// Builds the address as hub, repository, "/resolve/main/" and file name, so it points at whatever
// the repository's main branch holds at the time and not at a fixed revision. The size recorded in
// the table has to be kept in step with that file.
QUrl LocalModelCatalog::downloadURL(const LocalModelEntry &entry) const {
    const QString hub = hubAddress();
    const QString text = hub + QLatin1Char('/') + entry.huggingFaceRepo + QStringLiteral("/resolve/main/") + entry.fileName;
    QUrl url(text, QUrl::StrictMode);
    if (url.isValid()) return url;
    // Second attempt, for names with characters strict parsing refuses: "my model.gguf" becomes
    // "my%20model.gguf". The characters listed are left alone because they give the address its
    // structure. A percent sign is not among them and becomes "%25", which is why the text is
    // tried unencoded first.
    url = QUrl(QString::fromLatin1(QUrl::toPercentEncoding(text, "/:?&=#")), QUrl::StrictMode);
    if (url.isValid()) return url;
    // If neither form parses, the result is the bare hub address, which names no file. Callers get
    // no other sign that the entry's address could not be built.
    return QUrl(hub);
}

// Deletes the files of retired models that lie directly in `folder`; subfolders are not searched.
// It can be called again at any time, since files already gone are passed over.
QStringList LocalModelCatalog::removeRetiredModelFiles(const QString &folder) {
    QStringList removed;
    for (const RetiredModel &r : retiredModels()) {
        const QString path = QDir(folder).filePath(r.fileName);
        // Just the files really deleted are reported, by name without the folder. One that exists
        // but can't be removed is left out of the result and tried again on the next call.
        if (QFile::exists(path) && QFile::remove(path)) removed.append(r.fileName);
    }
    return removed;
}

namespace {

// Reduces an entry to the three fields the chat side knows. The braces fill them by position, so
// the order must match that of chat::LocalModelCatalog::Entry.
chat::LocalModelCatalog::Entry chatEntry(const LocalModelEntry &e) { return {e.id, e.name, e.isCustom}; }

}  // namespace

// Converts the list on each call and keeps the order of the underlying catalogue, which stays the
// single owner of the data.
std::vector<chat::LocalModelCatalog::Entry> ChatLocalModelCatalog::standardModels() const {
    std::vector<Entry> list;
    for (const auto &e : m_catalog->standardModels()) list.push_back(chatEntry(e));
    return list;
}

// Goes back to the stored settings each time, so a model added or removed through the underlying
// catalogue shows up at the next call.
std::vector<chat::LocalModelCatalog::Entry> ChatLocalModelCatalog::customModels() const {
    std::vector<Entry> list;
    for (const auto &e : m_catalog->customModels()) list.push_back(chatEntry(e));
    return list;
}

// Rebuilds just enough of an entry to ask the catalogue: the id finds a size the user has chosen,
// and id and `isCustom` together give the default. If maxTokenCount() came to depend on another
// field, that field would have to be carried over here as well. The answer is the limited size,
// not the raw setting.
qint64 ChatLocalModelCatalog::contextSize(const Entry &entry) const {
    // The default size depends only on the id and whether the entry is the user's own.
    LocalModelEntry e;
    e.id = entry.id;
    e.isCustom = entry.isCustom;
    return m_catalog->usableContextSize(e);
}

}  // namespace pellix::local
