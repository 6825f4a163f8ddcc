/*
 * Compares the CLIP tokenizer with a Python script that builds a small vocabulary and merge list
 * from three texts and returns the ids for each query. The tokenizer loads the same two files and
 * must give equal ids. A second test writes unusable files by hand and expects load() to fail.
 */
#include "diffusion/cliptokenizer.h"

#include "torchreference.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

using namespace pellix;
using diffusion::CLIPTokenizer;
using Json = nlohmann::json;

namespace {

TEST(CLIPTokenizerTest, GivesTheReferencesIds) {
    QTemporaryDir dir;
    // Covers capitals, runs of whitespace, accents and punctuation, empty text, special tokens
    // typed in the text, and a word of 200 letters.
    const Json queries = {"A photo of a CAT!", "  the   cat's hat\non the mat ", "Café — naïve 42 dogs_!?", "",
                          "<|startoftext|>twice<|endoftext|>", std::string(200, 'a') + " long"};
    const Json input = {{"dir", dir.path().toStdString()},
                        {"texts", {"a photo of a cat", "the cat sat on the mat with a hat", "café naïve dogs"}},
                        {"merges", 30},
                        {"queries", queries}};
    const Json want = test::torchReference("tokenizer_reference.py", input);
    ASSERT_TRUE(want.is_array()) << "python3 is needed (" << PELLIX_TORCH_PYTHON << ")";
    auto tokenizer = CLIPTokenizer::load(dir.filePath("vocab.json"), dir.filePath("merges.txt"));
    ASSERT_TRUE(tokenizer) << tokenizer.error().toStdString();
    for (size_t i = 0; i < queries.size(); ++i) {
        const auto ids = tokenizer->encode(QString::fromStdString(queries[i].get<std::string>()));
        // The length is fixed at 77, for the empty text as for the longest.
        EXPECT_EQ(ids.size(), 77u);
        EXPECT_EQ(Json(ids), want[i]) << queries[i].get<std::string>();
    }
}

TEST(CLIPTokenizerTest, RefusesFilesItCannotUse) {
    QTemporaryDir dir;
    const auto write = [&](const char *name, const QByteArray &bytes) {
        // WriteOnly empties an existing file, so a later call replaces the content. The destructor
        // closes the file, so its bytes are written out before load() reads it.
        QFile f(dir.filePath(name));
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
    };
    write("vocab.json", R"({"a</w>": 0, "<|startoftext|>": 1})");
    write("merges.txt", "#version: 0.2\n");
    EXPECT_FALSE(CLIPTokenizer::load(dir.filePath("vocab.json"), dir.filePath("merges.txt"))) << "no end token";
    // An id must be a number, not a string.
    write("vocab.json", R"({"a</w>": "zero"})");
    EXPECT_FALSE(CLIPTokenizer::load(dir.filePath("vocab.json"), dir.filePath("merges.txt")));
    write("vocab.json", R"({"a</w>": 0, "<|startoftext|>": 1, "<|endoftext|>": 2})");
    // The vocabulary is complete now, so the merge line is at fault: it has three parts where a
    // merge joins two.
    write("merges.txt", "#version: 0.2\na b c\n");
    EXPECT_FALSE(CLIPTokenizer::load(dir.filePath("vocab.json"), dir.filePath("merges.txt")));
    EXPECT_FALSE(CLIPTokenizer::load(dir.filePath("missing.json"), dir.filePath("merges.txt")));
}

}  // namespace
