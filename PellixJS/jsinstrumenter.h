#pragma once

#include <cstdint>
#include <version>
#if __cpp_lib_expected
#include <expected>
#endif
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace pellix::js {

// Rewrites a script so that every loop iteration and function entry calls the tick. Only
// inserts text. The tokenizer follows the syntactic context far enough to tell a regular
// expression from a division, a block from an object literal and a contextual keyword from a
// name; it is not a parser, and what it cannot follow it refuses.
class JSInstrumenter {
public:
    static constexpr std::u16string_view tickName = u"__pellix_t";

    enum class Kind { word, number, string, regex, punct, templateHead, templatePart };

    // What a "{" opens, as far as ticks are concerned.
    enum class Brace {
        none,          // not a "{" token
        block,         // a plain block or a class static block
        tickedBlock,   // the block of if, for, while, with, else, do, try, catch, finally
        functionBody,  // functions, methods, accessors, arrow functions
        object,
        classBody,
        switchBody,
    };

    struct Token {
        Kind kind;
        std::int64_t start;
        std::int64_t end;  // exclusive, UTF-16 units
        std::u16string text;  // words and punctuators only
        bool newlineBefore = false;
        bool opensTemplateExpr = false;
        bool closesTemplateExpr = false;
        // A "/" right after this token starts a regular expression.
        bool beforeExpression = false;
        Brace brace = Brace::none;
        // For "(": the statement that owns it ("if", "for", "while", "switch", "catch", "with"),
        // "function" for parameter lists, else "call"; and the index of its ")".
        std::u16string_view owner;
        std::int64_t match = -1;
    };

    struct Failure : std::runtime_error {
        using std::runtime_error::runtime_error;
        std::string description() const { return what(); }
    };

    // Token index to the texts inserted there, in the order they were planned.
    using Insertions = std::unordered_map<std::size_t, std::u16string>;

    static std::u16string instrument(std::u16string_view source);  // throws Failure
    static std::string instrument(std::string_view utf8Source);     // throws Failure

    static std::vector<Token> tokenize(std::u16string_view source);  // throws Failure
    static void planInsertions(const std::vector<Token> &tokens, std::u16string_view source, Insertions &before,
                               Insertions &after);
    // The ";" indexes at depth one of the for head opened at `index`.
    static void forHeadSemicolons(std::size_t index, const std::vector<Token> &tokens,
                                  std::vector<std::size_t> &semicolons);
    static std::size_t expressionEnd(std::size_t from, const std::vector<Token> &tokens);
};

#if __cpp_lib_expected  // the fuzz build's clang cannot read libstdc++'s <expected>
// The instrumenter between two syntax checks by the engine.
class JSSafeInstrumentation {
public:
    struct Refusal {
        std::string message;
    };
    static std::expected<std::u16string, Refusal> prepare(std::u16string_view source);
};
#endif

}  // namespace pellix::js
