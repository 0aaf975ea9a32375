#include "common/utils/ExprParser.h"

#include "tests/utils/ExprTrees.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

namespace {

using exprtest::Compile;
using exprtest::Dump;

const char kOutOfBounds[] = "integer constant is out of bounds, max allowed values is 9223372036854775807";
const char kNotBoolean[] = "integer or boolean expression expected";
const char kTooDeep[] = "expression is nested too deeply, max allowed depth is 256";

struct CompileCase {
    const char* name;
    std::wstring text;
    std::string expected;  // the tree's Dump, or the message
};

void PrintTo(const CompileCase& c, std::ostream* out) { *out << c.name; }

class CompileTable : public ::testing::TestWithParam<CompileCase> {};

TEST_P(CompileTable, GivesTreeOrMessage) { EXPECT_EQ(Compile(GetParam().text), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Tokens, CompileTable,
    ::testing::Values(
        CompileCase{"UpperCaseKeywordIsIdentifier", L"a AND b", "End of expression expected instead of AND"},
        CompileCase{"MixedCaseNotIsIdentifier", L"NOT a", "End of expression expected instead of a"},
        CompileCase{"SingleEquals", L"x = 1", "= expected"}, CompileCase{"EqualsAtEnd", L"x =", "= expected"},
        CompileCase{"BangSpaceEquals", L"x ! = 1", "= character expected"},
        CompileCase{"BangAtEnd", L"x !", "= character expected"},
        CompileCase{"LessSpaceEquals", L"x < = 1", "= expected"},
        CompileCase{"OperatorsWithoutBlanks", L"a<b", "LT(a,b)"},
        CompileCase{"TwoCharacterOperators", L"a<=b!=c>=d", "GE(NE(LE(a,b),c),d)"},
        CompileCase{"GreaterAtEndOfInput", L"a >", "primary expression expected"},
        CompileCase{"MaxHexadecimal", L"0x7FFFFFFFFFFFFFFF", "9223372036854775807"},
        CompileCase{"HexadecimalLowerAndLeadingZeros", L"0x000000000000000000ff", "255"},
        CompileCase{"HexadecimalAboveMax", L"0x8000000000000000", kOutOfBounds},
        CompileCase{"HexadecimalFarAboveMax", L"0x10000000000000000", kOutOfBounds},
        CompileCase{"BareHexPrefix", L"0x", kOutOfBounds}, CompileCase{"HexPrefixBeforeNonDigit", L"0xg", kOutOfBounds},
        CompileCase{"MaxDecimal", L"9223372036854775807", "9223372036854775807"},
        CompileCase{"DecimalAboveMax", L"9223372036854775808", kOutOfBounds},
        CompileCase{"MinimumCannotBeWritten", L"-9223372036854775808", kOutOfBounds},
        CompileCase{"NegativeFoldsToLiteral", L"-9223372036854775807", "-9223372036854775807"},
        CompileCase{"CapitalXIsNoHexPrefix", L"0X10", "End of expression expected instead of X10"},
        CompileCase{"LeadingZerosAreNotOctal", L"012", "12"}, CompileCase{"LeadingZerosBeforePoint", L"007.5", "7.5r"},
        CompileCase{"ZeroPointFive", L"0.5", "0.5r"}, CompileCase{"TrailingPoint", L"1.", "1r"},
        CompileCase{"SecondPoint", L"1.2.3", "Invalid character"},
        CompileCase{"NoExponentSyntax", L"1e5", "End of expression expected instead of e5"},
        CompileCase{"RealBeyondDouble", L"1" + std::wstring(400, L'0') + L".0", "Numeric constant is ill formed."},
        CompileCase{"TinyRealIsZeroNotError", L"0." + std::wstring(400, L'0') + L"1", "0r"},
        CompileCase{"EscapedQuote", L"\"a\\\"b\"", "\"a\"b\""},
        CompileCase{"EscapedBackslash", L"\"a\\\\b\"", "\"a\\b\""},
        CompileCase{"EscapedOrdinaryCharacter", L"\"\\q\"", "\"q\""},
        CompileCase{"ControlEscapes", L"\"\\n\\r\\t\"", "\"\n\r\t\""}, CompileCase{"EmptyString", L"\"\"", "\"\""},
        CompileCase{"UnterminatedString", L"\"abc", "unterminated character string"},
        CompileCase{"EndAfterBackslash", L"\"abc\\", "unterminated character string"},
        CompileCase{"NonAsciiInString", L"\"caf\u00e9 \u30ad\"", "\"caf\xC3\xA9 \xE3\x82\xAD\""},
        CompileCase{"CharacterAboveBmpKept", L"\"a\U0001F600b\"",
                    "\"a\xF0\x9F\x98\x80"
                    "b\""},
        CompileCase{"InvalidCharacter", L"a # b", "Invalid character"},
        CompileCase{"InvalidFirstCharacter", L"@", "Invalid character"},
        CompileCase{"BlanksOfAllKinds", L" \t a\r\n==\n1 \t", "EQ(a,1)"}));

INSTANTIATE_TEST_SUITE_P(
    Grammar, CompileTable,
    ::testing::Values(
        CompileCase{"NotBindsTighterThanComparison", L"not a == 1", "EQ(NOT(a),1)"},
        CompileCase{"ComparisonsChainFromLeft", L"a == 1 == 0", "EQ(EQ(a,1),0)"},
        CompileCase{"LessThanChain", L"a < b < c", "LT(LT(a,b),c)"},
        CompileCase{"AndBindsTighterThanOr", L"a or b and c", "OR(a,AND(b,c))"},
        CompileCase{"OrIsLeftAssociative", L"a or b or c", "OR(OR(a,b),c)"},
        CompileCase{"BitLevels", L"a | b ^ c & d", "BOR(a,BXOR(b,BAND(c,d)))"},
        CompileCase{"BitAndBindsTighterThanAnd", L"a & b and c | d", "AND(BAND(a,b),BOR(c,d))"},
        CompileCase{"ComparisonBindsTighterThanBitAnd", L"a & b == c", "BAND(a,EQ(b,c))"},
        CompileCase{"MinusBindsTighterThanBitAnd", L"-x & y", "BAND(NEG(x),y)"},
        CompileCase{"PrefixesNest", L"not ~-x", "NOT(BNOT(NEG(x)))"},
        CompileCase{"ParenthesesLeaveNoNode", L"(a or b) and c", "AND(OR(a,b),c)"},
        CompileCase{"MinusFoldsIntoInteger", L"- 5", "-5"}, CompileCase{"MinusFoldsThroughParentheses", L"-(5)", "-5"},
        CompileCase{"DoubleMinusFolds", L"- -5", "5"}, CompileCase{"MinusFoldsIntoReal", L"-1.5", "-1.5r"},
        CompileCase{"BitNotDoesNotFold", L"~5", "BNOT(5)"}, CompileCase{"NotOfString", L"not \"a\"", "NOT(\"a\")"},
        CompileCase{"StringCompared", L"\"a\" == s", "EQ(\"a\",s)"},
        CompileCase{"StringLeftOfOr", L"\"a\" or b", kNotBoolean},
        CompileCase{"StringRightOfAnd", L"b and \"a\"", kNotBoolean},
        CompileCase{"StringLeftOfBitOr", L"\"a\" | 1", kNotBoolean},
        CompileCase{"StringRightOfXor", L"1 ^ \"a\"", kNotBoolean},
        CompileCase{"ParenthesisedStringOfBitAnd", L"(\"a\") & 1", kNotBoolean},
        CompileCase{"BareString", L"\"a\"", "\"a\""}, CompileCase{"NamesAreLowerCased", L"Severity", "severity"},
        CompileCase{"OnlyAsciiIsLowerCased", L"S\u00c9v\u00e9rit\u00e9", "s\xC3\x89v\xC3\xA9rit\xC3\xA9"},
        CompileCase{"IdentifierWithDigitsAndUnderscore", L"_Ab9_c", "_ab9_c"},
        CompileCase{"UnclosedParenthesis", L"(a", ") expected"},
        CompileCase{"EmptyParentheses", L"()", "primary expression expected"},
        CompileCase{"MissingRightOperand", L"a or", "primary expression expected"},
        CompileCase{"KeywordAsOperand", L"and", "primary expression expected"},
        CompileCase{"OperatorFirst", L">= 3", "primary expression expected"},
        CompileCase{"TwoOperands", L"a b", "End of expression expected instead of b"},
        CompileCase{"ExtraCloseParenthesis", L"(a))", "End of expression expected instead of )"},
        CompileCase{"LeftoverKeyword", L"a not", "End of expression expected instead of not"},
        CompileCase{"LeftoverString", L"a \"x\\\"y\"", "End of expression expected instead of x\"y"},
        CompileCase{"EmptyInput", L"", "primary expression expected"},
        CompileCase{"BlankInput", L" \t\r\n", "primary expression expected"}));

TEST(ExprParser, NegativeZeroRealKeepsItsSign) {
    const ExprNodePtr tree = exprtest::Tree(L"-0.0");
    const auto* real = dynamic_cast<const ExprRealNum*>(tree.get());
    ASSERT_NE(real, nullptr);
    EXPECT_TRUE(std::signbit(real->Get()));
}

TEST(ExprParser, ConstantsVariablesAndStrictMode) {
    ExprParser parser;
    parser.AddConstant("big", Value(5ull));
    parser.AddConstant("pi", Value(3.5));
    parser.AddConstant("answer", Value(42));
    parser.AddConstant("word", Value("w"));
    parser.AddConstant("when", Value(boost::posix_time::ptime(boost::gregorian::date(2020, 1, 2))));
    parser.AddConstant("nothing", Value());
    parser.AddVariable("slot", 3);

    EXPECT_EQ(Compile(parser, L"BIG"), "5u");
    EXPECT_EQ(Compile(parser, L"-big"), "NEG(5u)");  // an unsigned constant is not folded
    EXPECT_EQ(Compile(parser, L"-answer"), "-42");
    EXPECT_EQ(Compile(parser, L"pi"), "3.5r");
    EXPECT_EQ(Compile(parser, L"word"), "\"w\"");
    EXPECT_EQ(Compile(parser, L"word or 1"), kNotBoolean);
    EXPECT_EQ(Compile(parser, L"when"), "value type 5 is not supported");
    EXPECT_EQ(Compile(parser, L"nothing"), "value type 0 is not supported");
    EXPECT_EQ(Compile(parser, L"Slot"), "#3");
    EXPECT_EQ(Compile(parser, L"other"), "other");

    parser.SetStrict(true);
    EXPECT_EQ(Compile(parser, L"slot == Other"), "unknown variable Other");
    EXPECT_EQ(Compile(parser, L"slot == big"), "EQ(#3,5u)");

    parser.SetStrict(false);
    parser.SetCaseInsensitiveNames(false);
    EXPECT_EQ(Compile(parser, L"Slot"), "Slot");
}

TEST(ExprParser, IsReusableAfterAnError) {
    ExprParser parser;
    EXPECT_EQ(Compile(parser, L"(a or \"x"), "unterminated character string");
    EXPECT_EQ(Compile(parser, L"((((((b"), ") expected");
    EXPECT_EQ(Compile(parser, L"b"), "b");
    EXPECT_EQ(Compile(parser, L"a == 1"), "EQ(a,1)");
}

std::wstring Repeat(const std::wstring& part, int count) {
    std::wstring text;
    for (int i = 0; i < count; ++i) text += part;
    return text;
}

struct DepthCase {
    const char* name;
    std::wstring prefix;
    std::wstring middle;
    std::wstring suffix;
};

void PrintTo(const DepthCase& c, std::ostream* out) { *out << c.name; }

class DepthTable : public ::testing::TestWithParam<DepthCase> {
protected:
    std::wstring Text(int count) const {
        return Repeat(GetParam().prefix, count) + GetParam().middle + Repeat(GetParam().suffix, count);
    }
};

// 256 levels compile; one more is refused with the compiler's own message, and so are hostile
// depths far beyond what the stack could take.
TEST_P(DepthTable, RefusesNestingBeyondTheLimit) {
    ExprNodePtr accepted;
    ASSERT_NO_THROW(accepted = exprtest::Tree(Text(ExprParser::kMaxDepth)));
    EXPECT_LE(exprtest::Height(accepted), ExprParser::kMaxDepth);
    EXPECT_EQ(Compile(Text(ExprParser::kMaxDepth + 1)), kTooDeep);
    EXPECT_EQ(Compile(Text(200000)), kTooDeep);
}

INSTANTIATE_TEST_SUITE_P(Nesting, DepthTable,
                         ::testing::Values(DepthCase{"Parentheses", L"(", L"a", L")"},
                                           DepthCase{"Not", L"not ", L"a", L""}, DepthCase{"BitNot", L"~", L"a", L""},
                                           DepthCase{"MinusOnLiteral", L"-", L"1", L""},
                                           DepthCase{"OrChain", L"a or ", L"a", L""},
                                           DepthCase{"AndChainInParentheses", L"(", L"a", L" and a)"},
                                           DepthCase{"ComparisonChain", L"", L"a", L" < a"},
                                           DepthCase{"RightNestedAnd", L"a and (", L"a", L")"}));

}  // namespace
