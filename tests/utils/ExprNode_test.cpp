#include "common/utils/ExprNode.h"

#include "common/utils/ExprParser.h"
#include "tests/utils/ExprTrees.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <cstdint>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using ::testing::ElementsAre;

boost::posix_time::ptime Time(int hour) {
    return boost::posix_time::ptime(boost::gregorian::date(2020, 1, 2), boost::posix_time::hours(hour));
}

// Variables from a map; records every name and index asked for.
class MapContext : public ExecContext {
public:
    std::map<std::string, Value> variables;
    std::map<std::int32_t, Value> indexed;
    std::vector<std::string> asked;

    Value GetVariable(const std::string& name, bool& found) override {
        asked.push_back(name);
        const auto it = variables.find(name);
        found = it != variables.end();
        return found ? it->second : Value();
    }
    Value GetIndexedVariable(std::int32_t index, bool& found) override {
        asked.push_back("#" + std::to_string(index));
        const auto it = indexed.find(index);
        found = it != indexed.end();
        return found ? it->second : Value();
    }
};

MapContext StandardContext() {
    MapContext context;
    context.variables = {
        {"x", Value(5)},
        {"neg", Value(-1)},
        {"big", Value(4000000000LL)},
        {"u", Value(3500000000ULL)},
        {"u5", Value(5ULL)},
        {"umax", Value(std::numeric_limits<std::uint64_t>::max())},
        {"d", Value(2.5)},
        {"s0", Value("0")},
        {"s5", Value("5")},
        {"s50", Value("5.0")},
        {"s9", Value("9")},
        {"s10", Value("10")},
        {"splus", Value("+.5")},
        {"sexp", Value("1e3")},
        {"snan", Value("nan")},
        {"sinf", Value("-Infinity")},
        {"sinfo", Value("info")},
        {"sip", Value("10.0.0.1")},
        {"sabc", Value("abc")},
        {"sabd", Value("abd")},
        {"sempty", Value("")},
        {"t", Value(Time(3))},
        {"t2", Value(Time(4))},
        {"e", Value()},
        {"b", Value(std::vector<std::uint8_t>{1, 2})},
        {"b2", Value(std::vector<std::uint8_t>{1, 2})},
        {"b3", Value(std::vector<std::uint8_t>{1, 3})},
    };
    return context;
}

// The result as kind:text, or the message of whatever standard exception evaluation threw.
std::string Evaluate(const std::wstring& text, ExecContext* context) {
    const ExprNodePtr tree = exprtest::Tree(text);
    try {
        const Value result = tree->Evaluate(context);
        return ExprTypeName(result.GetType()) + ":" + result.ToString();
    } catch (const std::exception& error) {
        return error.what();
    }
}

struct EvalCase {
    const char* name;
    std::wstring text;
    std::string expected;
};

void PrintTo(const EvalCase& c, std::ostream* out) { *out << c.name; }

class EvalTable : public ::testing::TestWithParam<EvalCase> {};

TEST_P(EvalTable, GivesResultOrMessage) {
    MapContext context = StandardContext();
    EXPECT_EQ(Evaluate(GetParam().text, &context), GetParam().expected);
}

const char kStringNotBool[] = "Cannot convert a value of type 'string' to a boolean value";

INSTANTIATE_TEST_SUITE_P(
    Logic, EvalTable,
    ::testing::Values(EvalCase{"AndStopsAtFalse", L"0 and y", "int:0"}, EvalCase{"OrStopsAtTrue", L"1 or y", "int:1"},
                      EvalCase{"AndNeedsRightWhenLeftTrue", L"1 and y", "undefined identifier y"},
                      EvalCase{"UndefinedLeftOfAnd", L"y and 0", "undefined identifier y"},
                      EvalCase{"AndOfTruths", L"x and s5", "int:1"}, EvalCase{"OrOfFalsehoods", L"0 or s0", "int:0"},
                      EvalCase{"NotOfInteger", L"not 5", "int:0"}, EvalCase{"NotOfZeroText", L"not s0", "int:1"},
                      EvalCase{"NotOfWord", L"not sabc", kStringNotBool},
                      EvalCase{"NotOfEmptyText", L"not sempty", kStringNotBool},
                      EvalCase{"NotOfDecimalText", L"not s50", kStringNotBool},
                      EvalCase{"NotOfDouble", L"not d", "Cannot convert a value of type 'double' to a boolean value"},
                      EvalCase{"NotOfUnsigned", L"not u", "Cannot convert a value of type 'uint' to a boolean value"},
                      EvalCase{"NotOfTime", L"not t", "Cannot convert a value of type 'time' to a boolean value"},
                      EvalCase{"NotOfEmpty", L"not e", "Cannot convert a value of type 'Empty' to a boolean value"},
                      EvalCase{"OrOfBinary", L"0 or b", "Cannot convert a value of type 'binary' to a boolean value"}));

INSTANTIATE_TEST_SUITE_P(
    Arithmetic, EvalTable,
    ::testing::Values(EvalCase{"BitAnd", L"5 & 3", "int:1"}, EvalCase{"BitNotZero", L"~0", "int:-1"},
                      EvalCase{"BitXor", L"6 ^ 3", "int:5"}, EvalCase{"BitOr", L"6 | 3", "int:7"},
                      EvalCase{"BitAndOfNumericText", L"s5 & 4", "int:4"},
                      EvalCase{"BitAndOfUnsigned", L"u & 1",
                               "Cannot convert a value of type 'uint' to an integer number"},
                      EvalCase{"BitNotOfDouble", L"~d", "Cannot convert a value of type 'double' to an integer number"},
                      EvalCase{"BitOrLeftFirst", L"y | z", "undefined identifier y"},
                      EvalCase{"MinusOfNumericText", L"-s5", "double:-5"},
                      EvalCase{"MinusOfUnsigned", L"-u5", "int:-5"}, EvalCase{"MinusOfUnsignedMax", L"-umax", "int:1"},
                      EvalCase{"MinusOfSigned", L"-x", "int:-5"}, EvalCase{"MinusOfDouble", L"-d", "double:-2.5"},
                      EvalCase{"MinusOfTime", L"-t", "Cannot convert a value of type 'time' to a numeric"},
                      EvalCase{"MinusOfWord", L"-sabc", "Cannot convert a value of type 'string' to a numeric"},
                      EvalCase{"MinusOfEmpty", L"-e", "Cannot convert a value of type 'Empty' to a numeric"}));

INSTANTIATE_TEST_SUITE_P(
    Comparison, EvalTable,
    ::testing::Values(
        EvalCase{"UnsignedBelowSignedLiteral", L"u < 4000000000", "int:1"},
        EvalCase{"UnsignedNotAboveSignedLiteral", L"u > 4000000000", "int:0"},
        EvalCase{"SignedAboveUnsigned", L"big > u", "int:1"},
        EvalCase{"UnsignedMaxAboveSignedMax", L"umax > 0x7FFFFFFFFFFFFFFF", "int:1"},
        EvalCase{"SignedBelowUnsignedMax", L"neg < umax", "int:1"},
        EvalCase{"UnsignedMaxAboveNegative", L"umax > neg", "int:1"},
        EvalCase{"UnsignedEqualsSigned", L"u5 == 5", "int:1"}, EvalCase{"NumericTextsAsNumbers", L"s10 > s9", "int:1"},
        EvalCase{"WordsBytewise", L"sabc < sabd", "int:1"}, EvalCase{"PrefixIsSmaller", L"sabc > \"ab\"", "int:1"},
        EvalCase{"DecimalTextEqualsInteger", L"s50 == 5", "int:1"}, EvalCase{"PointFiveText", L"splus == 0.5", "int:1"},
        EvalCase{"ExponentText", L"sexp == 1000", "int:1"}, EvalCase{"NanIsNeverEqual", L"snan == snan", "int:0"},
        EvalCase{"NanIsSmaller", L"snan < 0", "int:1"}, EvalCase{"InfinityText", L"sinf < neg", "int:1"},
        EvalCase{"WordStartingLikeInfinity", L"sinfo > 5", "int:1"},
        EvalCase{"AddressTextBytewise", L"sip < \"9\"", "int:1"},
        EvalCase{"IntegerAgainstWordByText", L"x < sabc", "int:1"},
        EvalCase{"DoubleAgainstTimeByText", L"d < t", "int:1"}, EvalCase{"TimeEqualsNothingElse", L"t == s5", "int:0"},
        EvalCase{"TimeDiffersFromEverythingElse", L"t != s5", "int:1"},
        EvalCase{"TimeLeftOfOrder", L"t < s5", "Cannot compare value of type time to value of type string"},
        EvalCase{"TimeLeftOfEmpty", L"t >= e", "Cannot compare value of type time to value of type Empty"},
        EvalCase{"TextAgainstTimeByIsoText", L"s5 > t", "int:1"},
        EvalCase{"IsoTextEqualsTime", L"\"2020-01-02T03:00:00Z\" == t", "int:1"},
        EvalCase{"TimesInOrder", L"t < t2", "int:1"}, EvalCase{"TimesEqual", L"t <= t", "int:1"},
        EvalCase{"RightOperandFirst", L"p < q", "undefined identifier q"},
        EvalCase{"OperandErrorNotSwallowedByEquals", L"y == 1", "undefined identifier y"},
        EvalCase{"EmptyEqualsEmpty", L"e == e", "int:1"}, EvalCase{"EmptyBelowAnything", L"e < neg", "int:1"},
        EvalCase{"AnythingAgainstEmptyByText", L"x > e", "int:1"},
        EvalCase{"EmptyTextEqualsEmpty", L"sempty == e", "int:1"}, EvalCase{"BinaryEqual", L"b == b2", "int:1"},
        EvalCase{"BinaryDifferent", L"b == b3", "int:0"}, EvalCase{"BinaryNeverGreater", L"b3 > b", "int:0"},
        EvalCase{"BinaryLeftOfOtherKind", L"b == x", "Can't convert int64 value to binary"},
        EvalCase{"BinaryRightSwallowedByEquals", L"x == b", "int:0"},
        EvalCase{"BinaryRightSwallowedByNotEquals", L"x != b", "int:1"},
        EvalCase{"BinaryRightOfOrder", L"x < b", "Cannot compare value of type int to value of type binary"},
        EvalCase{"ComparisonGivesSignedOne", L"(1 < 2) == 1", "int:1"},
        EvalCase{"ComparisonResultIsAnInteger", L"(1 < 2) & 3", "int:1"}));

TEST(ExprNode, ComparisonsEvaluateRightFirstAndLogicLeftFirst) {
    struct Case {
        std::wstring text;
        std::vector<std::string> asked;
    };
    const Case cases[] = {
        {L"a < b", {"b", "a"}}, {L"a == b", {"b", "a"}},           {L"a != b", {"b", "a"}}, {L"a >= b", {"b", "a"}},
        {L"a & b", {"a", "b"}}, {L"a and b", {"a", "b"}},          {L"a or b", {"a"}},      {L"z and b", {"z"}},
        {L"not a", {"a"}},      {L"a == b == z", {"z", "b", "a"}},
    };
    for (const Case& c : cases) {
        MapContext context;
        context.variables = {{"a", Value(1)}, {"b", Value(1)}, {"z", Value(0)}};
        exprtest::Tree(c.text)->Evaluate(&context);
        EXPECT_EQ(context.asked, c.asked) << exprtest::Dump(exprtest::Tree(c.text));
    }
}

TEST(ExprNode, WithoutContextEveryVariableIsUndefined) {
    EXPECT_EQ(Evaluate(L"severity == 1", nullptr), "undefined identifier severity");
    EXPECT_EQ(Evaluate(L"1 == 1", nullptr), "int:1");

    ExprParser parser;
    parser.AddVariable("slot", 7);
    std::wistringstream text(L"slot");
    const ExprNodePtr tree = parser.Parse(text);
    EXPECT_EQ(exprtest::Dump(tree), "#7");
    try {
        tree->Evaluate(nullptr);
        ADD_FAILURE() << "no error";
    } catch (const ExprException& error) {
        EXPECT_STREQ(error.what(), "undefined variable index 7");
    }

    MapContext context;
    context.indexed[7] = Value("seven");
    EXPECT_EQ(tree->Evaluate(&context), Value("seven"));
    context.indexed.clear();
    EXPECT_THROW(tree->Evaluate(&context), ExprException);
    EXPECT_THAT(context.asked, ElementsAre("#7", "#7"));
}

// Texts are read as numbers without letting Value's readings throw where they are sure to refuse;
// the results must be exactly those of the readings themselves.
TEST(ExprNode, TextsReadAsNumbersExactlyAsValueReadsThem) {
    const char kAlphabet[] = "0123456789+-.eEinfINFtyaAN()x ";
    std::mt19937 rng(7);
    std::vector<std::string> texts = {"",
                                      "+",
                                      "-",
                                      ".",
                                      "e",
                                      "1e",
                                      "1e+",
                                      "1.",
                                      ".5",
                                      "+.5e-3",
                                      "1e400",
                                      "-1e-400",
                                      "nan",
                                      "NaN(x)",
                                      "nan(",
                                      "-inf",
                                      "Infinity",
                                      "infinit",
                                      "+INF",
                                      "9223372036854775808",
                                      "-9223372036854775808",
                                      "00",
                                      "+0",
                                      "-0",
                                      "+007",
                                      "--1",
                                      "1.2.3",
                                      " 1",
                                      "1 ",
                                      "123456789012345",
                                      "-123456789012345",
                                      "1234567890123456",
                                      "99999999999999999999",
                                      "-99999999999999999999"};
    for (int i = 0; i < 20000; ++i) {
        std::string text;
        const size_t length = rng() % 18;
        for (size_t k = 0; k < length; ++k) text += kAlphabet[rng() % (sizeof kAlphabet - 1)];
        texts.push_back(text);
    }
    for (const std::string& text : texts) {
        const Value value(text);
        int expectedOrder;
        try {
            const double number = value.GetDouble();
            expectedOrder = number == 0 ? 0 : (number > 0 ? 1 : -1);
        } catch (const std::exception&) {
            expectedOrder = text.compare("0") == 0 ? 0 : (text.compare("0") > 0 ? 1 : -1);
        }
        EXPECT_EQ(CompareValues(value, Value(0)), expectedOrder) << '"' << text << '"';

        std::string expectedTruth;
        try {
            expectedTruth = value.GetInt64() != 0 ? "true" : "false";
        } catch (const std::exception&) {
            expectedTruth = "error";
        }
        std::string truth;
        try {
            truth = ValueToBool(value) ? "true" : "false";
        } catch (const ExprException&) {
            truth = "error";
        }
        EXPECT_EQ(truth, expectedTruth) << '"' << text << '"';
    }
}

TEST(ExprNode, TypeNames) {
    EXPECT_EQ(ExprTypeName(Value::Empty), "Empty");
    EXPECT_EQ(ExprTypeName(Value::Int64), "int");
    EXPECT_EQ(ExprTypeName(Value::UInt64), "uint");
    EXPECT_EQ(ExprTypeName(Value::Binary), "binary");
    EXPECT_EQ(ExprTypeName(7), "");
    EXPECT_EQ(ExprTypeName(-1), "");
}

}  // namespace
