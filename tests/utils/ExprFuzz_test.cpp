// Filter expressions come from manifests that may travel inside bundles: random texts and
// random token sequences must compile to a bounded tree or fail with the compiler's own
// exception, and evaluating what compiles must end with a value or a standard exception,
// never a crash or a hang.
#include "common/utils/ExprNode.h"
#include "common/utils/ExprParser.h"

#include "common/utils/StringConv.h"
#include "tests/support/FuzzWatchdog.h"
#include "tests/utils/ExprTrees.h"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <cstdio>
#include <exception>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

const wchar_t* const kTokens[] = {
    L"(",
    L")",
    L"(",
    L")",
    L"and",
    L"or",
    L"not",
    L"AND",
    L"==",
    L"!=",
    L"<",
    L"<=",
    L">",
    L">=",
    L"=",
    L"!",
    L"&",
    L"|",
    L"^",
    L"~",
    L"-",
    L"-",
    L"x",
    L"n",
    L"u",
    L"d",
    L"s",
    L"k",
    L"f",
    L"t",
    L"b",
    L"e",
    L"missing",
    L"0",
    L"1",
    L"007",
    L"0x",
    L"0x7FFFFFFFFFFFFFFF",
    L"0x8000000000000000",
    L"9223372036854775807",
    L"9223372036854775808",
    L"1.5",
    L"0.0",
    L"1.2.3",
    L"\"abc\"",
    L"\"12\"",
    L"\"\"",
    L"\"a\\\"b\"",
    L"\"open",
    L"\\",
    L"#",
    L"\u00e9t\u00e9",
    L"\U0001F600",
    L"\t",
    L"\n",
};

// Characters the tokenizer treats specially, and some it must refuse.
const wchar_t kCharacters[] = L"()()<>=!&|^~-\"\"\\ \t\r\n.0123456789xXaAeEnotrd_#@;,'\u00e9\u30ad";

std::wstring RandomText(std::mt19937& rng) {
    std::wstring text;
    const size_t length = rng() % 80;
    for (size_t i = 0; i < length; ++i) {
        switch (rng() % 10) {
        case 0:
            // Any code point, surrogates and values beyond Unicode included.
            text += static_cast<wchar_t>(rng() % 0x110100);
            break;
        default:
            text += kCharacters[rng() % (std::size(kCharacters) - 1)];
            break;
        }
    }
    return text;
}

std::wstring RandomTokens(std::mt19937& rng) {
    std::wstring text;
    const size_t count = rng() % 40;
    for (size_t i = 0; i < count; ++i) {
        text += kTokens[rng() % std::size(kTokens)];
        if (rng() % 4 != 0) text += L' ';
    }
    return text;
}

const std::vector<std::wstring> kOperands = {L"x",
                                             L"n",
                                             L"u",
                                             L"d",
                                             L"s",
                                             L"k",
                                             L"f",
                                             L"t",
                                             L"b",
                                             L"e",
                                             L"missing",
                                             L"0",
                                             L"1",
                                             L"-7",
                                             L"0x7FFFFFFFFFFFFFFF",
                                             L"2.5",
                                             L"\"abc\"",
                                             L"\"12\"",
                                             L"\"2021-03-04T00:00:00Z\""};

// A well-formed expression over the context's variables and literals of every kind; the
// compiler refuses only string operands of logical and bit operators.
std::wstring RandomExpression(std::mt19937& rng, int depth, const std::vector<std::wstring>& operands = kOperands) {
    static const wchar_t* const kBinary[] = {L" or ", L" and ", L" | ",  L" ^ ", L" & ", L" == ",
                                             L" != ", L" < ",   L" <= ", L" > ", L" >= "};
    static const wchar_t* const kPrefix[] = {L"not ", L"-", L"~"};
    switch (depth <= 0 ? 0 : rng() % 4) {
    case 0:
        return operands[rng() % operands.size()];
    case 1:
        return kPrefix[rng() % std::size(kPrefix)] + RandomExpression(rng, depth - 1, operands);
    case 2:
        return L"(" + RandomExpression(rng, depth - 1, operands) + L")";
    default:
        return RandomExpression(rng, depth - 1, operands) + kBinary[rng() % std::size(kBinary)] +
               RandomExpression(rng, depth - 1, operands);
    }
}

// Long runs of one opening token, which a recursive compiler would follow into the stack.
std::wstring DeepText(std::mt19937& rng) {
    static const wchar_t* const kOpeners[] = {L"(", L"not ", L"-", L"~", L"a or ", L"a < ", L"(a and "};
    std::wstring text;
    const int runs = 1 + static_cast<int>(rng() % 3);
    for (int run = 0; run < runs; ++run) {
        const wchar_t* opener = kOpeners[rng() % std::size(kOpeners)];
        const size_t count = rng() % 600;
        for (size_t i = 0; i < count; ++i) text += opener;
    }
    text += L"x";
    text += std::wstring(rng() % 600, L')');
    return text;
}

// True when the text compiled.
bool CompileAndEvaluate(ExprParser& parser, exprtest::VariableContext& context, const std::wstring& text) {
    std::wistringstream stream(text);
    ExprNodePtr tree;
    try {
        tree = parser.Parse(stream);
    } catch (const ExprException&) {
        return false;  // the compiler reports every refusal with its own exception
    }
    EXPECT_TRUE(tree);
    if (!tree) return false;
    EXPECT_LE(exprtest::Height(tree), ExprParser::kMaxDepth);
    for (ExecContext* with : {static_cast<ExecContext*>(&context), static_cast<ExecContext*>(nullptr)}) {
        try {
            const Value first = tree->Evaluate(with);
            // Evaluation keeps no state: the same tree gives the same value again.
            const Value second = tree->Evaluate(with);
            if (!(first.GetType() == Value::Double && first.GetDouble() != first.GetDouble())) {
                EXPECT_TRUE(first == second) << wstring_to_utf8(text);
            }
        } catch (const std::exception&) {
        }
    }
    return true;
}

TEST(ExprFuzz, RandomTextsTokensAndDeepNestingCompileOrFailCleanly) {
    fuzzsupport::Watchdog watchdog;
    ExprParser parser;
    exprtest::VariableContext context = exprtest::EveryKindOfVariable();
    int wellFormed = 0;
    int wellFormedCompiled = 0;
    for (uint32_t seed = 1; seed <= 8000; ++seed) {
        std::mt19937 rng(seed);
        std::wstring text;
        switch (seed % 4) {
        case 0:
            text = RandomText(rng);
            break;
        case 1:
            text = RandomTokens(rng);
            break;
        case 2:
            text = (seed % 40 == 2) ? DeepText(rng) : RandomTokens(rng);
            break;
        default:
            text = RandomExpression(rng, static_cast<int>(rng() % 8));
            break;
        }
        watchdog.Begin("seed " + std::to_string(seed) + ": " + wstring_to_utf8(text.substr(0, 300)));
        const bool compiled = CompileAndEvaluate(parser, context, text);
        if (seed % 4 == 3) {
            ++wellFormed;
            wellFormedCompiled += compiled ? 1 : 0;
        }
        if (HasFailure()) return;
    }
    // The walk is only worth its time when most well-formed expressions reach evaluation.
    EXPECT_GT(wellFormedCompiled, wellFormed / 2);
}

// Evaluation as it was written before the non-throwing path: every error thrown where it
// arises. The oracle that TryEvaluate and Evaluate must agree with.
Value ThrowingEvaluate(const ExprNodePtr& node, ExecContext* context) {
    const ExprNode* n = node.get();
    const auto truth = [](bool value) { return Value(value ? 1 : 0); };
    const auto negate = [](std::uint64_t bits) { return Value(static_cast<long long>(~bits + 1)); };
    if (auto* v = dynamic_cast<const ExprVar*>(n)) {
        bool found = false;
        if (context != nullptr) {
            Value value = context->GetVariable(v->Name(), found);
            if (found) return value;
        }
        throw ExprException("undefined identifier " + v->Name());
    }
    if (auto* v = dynamic_cast<const ExprIndexedVar*>(n)) {
        bool found = false;
        if (context != nullptr) {
            Value value = context->GetIndexedVariable(v->Index(), found);
            if (found) return value;
        }
        throw ExprException("undefined variable index " + std::to_string(v->Index()));
    }
    if (auto* v = dynamic_cast<const ExprStr*>(n)) return Value(v->Get());
    if (auto* v = dynamic_cast<const ExprIntNum*>(n)) return Value(static_cast<long long>(v->Get()));
    if (auto* v = dynamic_cast<const ExprUintNum*>(n)) return Value(static_cast<unsigned long long>(v->Get()));
    if (auto* v = dynamic_cast<const ExprRealNum*>(n)) return Value(v->Get());
    if (auto* u = dynamic_cast<const ExprUnaryOper*>(n)) {
        const Value operand = ThrowingEvaluate(u->Operand(), context);
        if (dynamic_cast<const ExprLogNot*>(n)) return truth(!ValueToBool(operand));
        if (dynamic_cast<const ExprBitNot*>(n)) return Value(static_cast<long long>(~ValueToInteger(operand)));
        switch (operand.GetType()) {
        case Value::Int64:
            return negate(static_cast<std::uint64_t>(operand.GetInt64()));
        case Value::UInt64:
            return negate(operand.GetUInt64());
        case Value::Double:
        case Value::String:
            try {
                return Value(-operand.GetDouble());
            } catch (const std::exception&) {
            }
            break;
        default:
            break;
        }
        throw ExprException("Cannot convert a value of type '" + ExprTypeName(operand.GetType()) + "' to a numeric");
    }
    auto* b = dynamic_cast<const ExprBinOper*>(n);
    if (dynamic_cast<const ExprLogAnd*>(n)) {
        if (!ValueToBool(ThrowingEvaluate(b->Left(), context))) return truth(false);
        return truth(ValueToBool(ThrowingEvaluate(b->Right(), context)));
    }
    if (dynamic_cast<const ExprLogOr*>(n)) {
        if (ValueToBool(ThrowingEvaluate(b->Left(), context))) return truth(true);
        return truth(ValueToBool(ThrowingEvaluate(b->Right(), context)));
    }
    const bool bits =
        dynamic_cast<const ExprBitAnd*>(n) || dynamic_cast<const ExprBitXor*>(n) || dynamic_cast<const ExprBitOr*>(n);
    if (bits) {
        const std::int64_t left = ValueToInteger(ThrowingEvaluate(b->Left(), context));
        const std::int64_t right = ValueToInteger(ThrowingEvaluate(b->Right(), context));
        if (dynamic_cast<const ExprBitAnd*>(n)) return Value(static_cast<long long>(left & right));
        if (dynamic_cast<const ExprBitXor*>(n)) return Value(static_cast<long long>(left ^ right));
        return Value(static_cast<long long>(left | right));
    }
    const Value right = ThrowingEvaluate(b->Right(), context);
    const Value left = ThrowingEvaluate(b->Left(), context);
    if (dynamic_cast<const ExprEQ*>(n) || dynamic_cast<const ExprNEQ*>(n)) {
        const bool equal = dynamic_cast<const ExprEQ*>(n) != nullptr;
        try {
            return truth((CompareValues(left, right) == 0) == equal);
        } catch (const ExprException&) {
            return truth(!equal);
        }
    }
    const int order = CompareValues(left, right);
    if (dynamic_cast<const ExprLT*>(n)) return truth(order < 0);
    if (dynamic_cast<const ExprLE*>(n)) return truth(order <= 0);
    if (dynamic_cast<const ExprGT*>(n)) return truth(order > 0);
    return truth(order >= 0);
}

// Records the names and indexes asked for, to compare the order of evaluation and where it stops.
class RecordingContext : public exprtest::VariableContext {
public:
    std::vector<std::string> asked;
    std::set<std::int32_t> indexes;

    Value GetVariable(const std::string& name, bool& found) override {
        asked.push_back(name);
        return exprtest::VariableContext::GetVariable(name, found);
    }
    Value GetIndexedVariable(std::int32_t index, bool& found) override {
        asked.push_back("#" + std::to_string(index));
        found = indexes.count(index) != 0;
        return found ? Value(static_cast<long long>(index) * 3) : Value();
    }
};

// A value with its kind and exact content (the bits of a double, the bytes of a binary).
std::string Describe(const Value& value) {
    std::string text = ExprTypeName(value.GetType()) + ":";
    char buffer[40];
    switch (value.GetType()) {
    case Value::Double:
        std::snprintf(buffer, sizeof buffer, "%a", value.GetDouble());
        return text + buffer;
    case Value::Binary:
        for (std::uint8_t byte : value.GetBinary()) text += std::to_string(byte) + ",";
        return text;
    default:
        return text + value.ToString();
    }
}

enum class Path { Throwing, Evaluate, TryEvaluate };

// What one evaluation gave: a value, or an exception's kind and text.
std::string Outcome(Path path, const ExprNodePtr& tree, ExecContext* context) {
    try {
        switch (path) {
        case Path::Throwing:
            return "value " + Describe(ThrowingEvaluate(tree, context));
        case Path::Evaluate:
            return "value " + Describe(tree->Evaluate(context));
        case Path::TryEvaluate: {
            Value result;
            ExprError error;
            if (tree->TryEvaluate(context, result, error)) return "value " + Describe(result);
            return "ExprException " + error.Message();
        }
        }
    } catch (const ExprException& error) {
        return std::string("ExprException ") + error.what();
    } catch (const Value::BadConversion& error) {
        return std::string("BadConversion ") + error.what();
    } catch (const std::exception& error) {
        return std::string("exception ") + error.what();
    }
    return "unreachable";
}

// Filters evaluate on every event with the non-throwing path: it must give the same values, the
// same errors with the same texts, and ask for the same variables in the same order as the
// throwing evaluation, over random expressions on contexts that lack random variables.
TEST(ExprFuzz, NonThrowingEvaluationMatchesTheThrowingOne) {
    fuzzsupport::Watchdog watchdog;
    ExprParser parser;
    parser.AddVariable("slot0", 0);
    parser.AddVariable("slot1", 1);
    std::vector<std::wstring> operands = kOperands;
    for (const wchar_t* extra : {L"level", L"slot0", L"slot1", L"missing", L"x", L"s", L"k"}) operands.push_back(extra);

    const char* const kKinds[] = {"value int:",
                                  "value double:",
                                  "ExprException undefined identifier ",
                                  "ExprException undefined variable index ",
                                  "ExprException Cannot convert ",
                                  "ExprException Cannot compare ",
                                  "BadConversion "};
    std::map<std::string, int> outcomes;
    for (uint32_t seed = 1; seed <= 6000; ++seed) {
        std::mt19937 rng(seed);
        const std::wstring text = RandomExpression(rng, 1 + static_cast<int>(rng() % 6), operands);
        watchdog.Begin("seed " + std::to_string(seed) + ": " + wstring_to_utf8(text));
        std::wistringstream stream(text);
        ExprNodePtr tree;
        try {
            tree = parser.Parse(stream);
        } catch (const ExprException&) {
            continue;
        }

        RecordingContext full;
        static_cast<exprtest::VariableContext&>(full) = exprtest::EveryKindOfVariable();
        full.indexes = {0, 1};
        RecordingContext partial = full;
        for (auto it = partial.variables.begin(); it != partial.variables.end();) {
            it = rng() % 3 == 0 ? partial.variables.erase(it) : std::next(it);
        }
        if (rng() % 2 == 0) partial.indexes.erase(static_cast<std::int32_t>(rng() % 2));

        for (RecordingContext* context : {&full, &partial, static_cast<RecordingContext*>(nullptr)}) {
            std::vector<std::string> asked[3];
            std::string results[3];
            for (Path path : {Path::Throwing, Path::Evaluate, Path::TryEvaluate}) {
                const int at = static_cast<int>(path);
                results[at] = Outcome(path, tree, context);
                if (context != nullptr) asked[at] = std::exchange(context->asked, {});
            }
            const std::string where = wstring_to_utf8(text) + (context == nullptr ? " without context" : "");
            EXPECT_EQ(results[1], results[0]) << where;
            EXPECT_EQ(results[2], results[0]) << where;
            EXPECT_EQ(asked[1], asked[0]) << where;
            EXPECT_EQ(asked[2], asked[0]) << where;
            for (const char* kind : kKinds) {
                if (results[0].rfind(kind, 0) == 0) ++outcomes[kind];
            }
        }
        if (HasFailure()) return;
    }
    // The walk is only worth its time when it meets values and every kind of error often.
    for (const char* kind : kKinds) EXPECT_GT(outcomes[kind], 20) << kind;
}

}  // namespace
