#include "toolsafety/safeexpressionevaluator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <variant>

namespace se = pellix::SafeExpressionEvaluator;
using FK = se::Failure::Kind;

namespace {

struct Case {
    QString input;
    std::variant<double, se::Failure> result;
};

se::Failure F(FK k, QString payload = {}) { return se::Failure{k, std::move(payload)}; }

QString nested(int pairs) { return QString(pairs, u'(') + "1" + QString(pairs, u')'); }

}  // namespace

namespace pellix::SafeExpressionEvaluator {
void PrintTo(const Failure &f, std::ostream *os) { *os << f.description().toStdString(); }
}  // namespace pellix::SafeExpressionEvaluator

TEST(SafeExpressionEvaluator, WorkedTable) {
    const double pi = 3.141592653589793;
    const Case cases[] = {
        {"2 + 3 * 4", 14.0},
        {"(2 + 3) * 4", 20.0},
        {"2 ^ 3 ^ 2", 512.0},
        {"2 ** 3", 8.0},
        {"7 \u00F7 2", 3.5},
        {"7 / 2", 3.5},
        {"3 \u00D7 4", 12.0},
        {"5 \u2212 2", 3.0},
        {"5 \u2013 2", 3.0},
        {"10 - 2 - 3", 5.0},
        {"-2^2", 4.0},
        {"2^-1", 0.5},
        {"+-+3", -3.0},
        {"50%", 0.5},
        {"50% of 80", 40.0},
        {"5%%", 0.0005},
        {"10 + 5%", 10.05},
        {"of 5", F(FK::unexpectedToken, "of")},
        {"5 of 2", F(FK::unexpectedToken, "of")},
        {"PI", pi},
        {"Pi", pi},
        {"\u03C0", pi},
        {"sqrt(16)", 4.0},
        {"SQRT(16)", 4.0},
        {"sqrt 16", F(FK::unexpectedToken, "sqrt")},
        {"sqrt", F(FK::unexpectedToken, "sqrt")},
        {"sqrt(-1)", F(FK::notFinite)},
        {"1/0", F(FK::divisionByZero)},
        {"0/0", F(FK::divisionByZero)},
        {"10^400", F(FK::notFinite)},
        {"10^300 * 10^300", F(FK::notFinite)},  // a product's overflow is caught at the end
        {"2 3", F(FK::unexpectedToken, "number(3.0)")},
        {"2 0.5", F(FK::unexpectedToken, "number(0.5)")},
        {"2(3)", F(FK::unexpectedToken, "lparen")},
        {"(1+2", F(FK::unexpectedEnd)},
        {"(1+2 3", F(FK::unexpectedToken, "number(3.0)")},
        {"(1+2))", F(FK::unexpectedToken, "rparen")},
        {"1 +", F(FK::unexpectedEnd)},
        {"1.2.3", F(FK::unexpectedToken, "1.2.")},
        {".", F(FK::unexpectedToken, ".")},
        {".5 + 5.", 5.5},
        {"1e5", F(FK::unexpectedToken, "e")},
        {"2 # 3", F(FK::unexpectedCharacter, "#")},
        {"2 \u00E9", F(FK::unexpectedCharacter, "\u00E9")},
        {"abc", F(FK::unexpectedToken, "abc")},
        {"  \n 1+1 \t", 2.0},
        {"", F(FK::empty)},
        {" \n\t ", F(FK::empty)},
        {nested(15), 1.0},
        {nested(16), F(FK::tooDeep)},
    };
    for (const auto &c : cases) {
        const auto got = se::evaluate(c.input);
        if (std::holds_alternative<double>(c.result)) {
            ASSERT_TRUE(got.has_value()) << c.input.toStdString() << " failed: " << got.error().description().toStdString();
            EXPECT_NEAR(*got, std::get<double>(c.result), 1e-12) << c.input.toStdString();
        } else {
            ASSERT_FALSE(got.has_value()) << c.input.toStdString() << " gave " << *got;
            EXPECT_EQ(got.error(), std::get<se::Failure>(c.result)) << c.input.toStdString() << ": " << got.error().description().toStdString();
        }
    }
}

TEST(SafeExpressionEvaluator, LengthLimitCountsAfterTrimming) {
    QString at200 = "1";
    for (int i = 0; i < 99; ++i) at200 += "+1";
    ASSERT_EQ(at200.size(), 199);
    at200 += "0";  // ...+10
    ASSERT_EQ(at200.size(), 200);
    EXPECT_TRUE(se::evaluate(at200).has_value());
    EXPECT_TRUE(se::evaluate("   " + at200 + "\n").has_value());
    EXPECT_EQ(se::evaluate(at200 + "0").error(), F(FK::tooLong));
    EXPECT_EQ(se::evaluate(QString(100000, u'(')).error(), F(FK::tooLong));
}

TEST(SafeExpressionEvaluator, EveryUnarySignAndChainedPowerAddsDepth) {
    // The power/unary chain nests one level per sign: 30 signs still fit, 32 do not.
    EXPECT_TRUE(se::evaluate(QString(30, u'-') + "1").has_value());
    EXPECT_EQ(se::evaluate(QString(32, u'-') + "1").error(), F(FK::tooDeep));
    QString powers = "1";
    for (int i = 0; i < 40; ++i) powers += "^1";
    EXPECT_EQ(se::evaluate(powers).error(), F(FK::tooDeep));
}

TEST(SafeExpressionEvaluator, FailureTexts) {
    const std::pair<se::Failure, const char *> cases[] = {
        {F(FK::unexpectedCharacter, "#"), "Unsupported character '#'"},
        {F(FK::unexpectedToken, "number(3.0)"), "Unexpected 'number(3.0)'"},
        {F(FK::empty), "Empty expression"},
        {F(FK::tooLong), "Expression is too long"},
        {F(FK::unexpectedEnd), "Expression ended unexpectedly"},
        {F(FK::tooDeep), "Expression is nested too deeply"},
        {F(FK::divisionByZero), "Division by zero"},
        {F(FK::notFinite), "Result is not a finite number"},
    };
    for (const auto &[failure, text] : cases) EXPECT_EQ(failure.description(), QString::fromUtf8(text));
}

TEST(SafeExpressionEvaluator, NumberDescriptions) {
    const std::pair<double, const char *> cases[] = {
        {3.0, "3.0"},        {0.5, "0.5"},       {100000.0, "100000.0"}, {1234.5678, "1234.5678"},
        {0.0001, "0.0001"},  {0.00001, "1e-05"}, {1e16, "1e+16"},        {1.5e300, "1.5e+300"},
        {1e15, "1000000000000000.0"}, {0.0, "0.0"}, {-2.25, "-2.25"},
    };
    for (const auto &[v, text] : cases) EXPECT_EQ(se::describeDouble(v), QString::fromLatin1(text)) << v;
    EXPECT_EQ((se::Token{se::Token::Kind::number, 3.0}).description(), "number(3.0)");
    EXPECT_EQ((se::Token{se::Token::Kind::lparen}).description(), "lparen");
}
