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

#include <exception>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

const wchar_t* const kTokens[] = {
    L"(", L")", L"(", L")", L"and", L"or", L"not", L"AND", L"==", L"!=", L"<", L"<=", L">", L">=", L"=", L"!",
    L"&", L"|", L"^", L"~", L"-", L"-", L"x", L"n", L"u", L"d", L"s", L"k", L"f", L"t", L"b", L"e", L"missing",
    L"0", L"1", L"007", L"0x", L"0x7FFFFFFFFFFFFFFF", L"0x8000000000000000", L"9223372036854775807",
    L"9223372036854775808", L"1.5", L"0.0", L"1.2.3", L"\"abc\"", L"\"12\"", L"\"\"", L"\"a\\\"b\"", L"\"open",
    L"\\", L"#", L"\u00e9t\u00e9", L"\U0001F600", L"\t", L"\n",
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

// A well-formed expression over the context's variables and literals of every kind; the
// compiler refuses only string operands of logical and bit operators.
std::wstring RandomExpression(std::mt19937& rng, int depth) {
    static const wchar_t* const kOperands[] = {L"x", L"n", L"u", L"d", L"s", L"k", L"f", L"t", L"b", L"e",
                                               L"missing", L"0", L"1", L"-7", L"0x7FFFFFFFFFFFFFFF", L"2.5",
                                               L"\"abc\"", L"\"12\"", L"\"2021-03-04T00:00:00Z\""};
    static const wchar_t* const kBinary[] = {L" or ", L" and ", L" | ", L" ^ ", L" & ", L" == ", L" != ",
                                             L" < ", L" <= ", L" > ", L" >= "};
    static const wchar_t* const kPrefix[] = {L"not ", L"-", L"~"};
    switch (depth <= 0 ? 0 : rng() % 4) {
    case 0: return kOperands[rng() % std::size(kOperands)];
    case 1: return kPrefix[rng() % std::size(kPrefix)] + RandomExpression(rng, depth - 1);
    case 2: return L"(" + RandomExpression(rng, depth - 1) + L")";
    default:
        return RandomExpression(rng, depth - 1) + kBinary[rng() % std::size(kBinary)] +
               RandomExpression(rng, depth - 1);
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
        case 0: text = RandomText(rng); break;
        case 1: text = RandomTokens(rng); break;
        case 2: text = (seed % 40 == 2) ? DeepText(rng) : RandomTokens(rng); break;
        default: text = RandomExpression(rng, static_cast<int>(rng() % 8)); break;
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

}  // namespace
