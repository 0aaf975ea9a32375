// A filter expression: the first byte picks how the compiler is set up (as the assembler factory
// uses it, or with constants, indexed variables and strict names, or case-sensitive), the second
// a quarter of how often a unit repeats; the rest is the unit, a NUL, and a tail (without a NUL,
// all of it is the tail). The expression, the unit repeated and then the tail, is compiled,
// which may fail only with the compiler's exception and never gives a tree deeper than the
// limit; the tree is evaluated with and without variables, which may fail only with the
// documented errors. The same compiler then compiles the tail alone exactly as a fresh one does.
#include "common/utils/ExprNode.h"
#include "common/utils/ExprParser.h"
#include "fuzz/FuzzSupport.h"
#include "tests/utils/ExprTrees.h"

#include <limits>
#include <sstream>

namespace {

void SetUp(ExprParser& parser, size_t choice) {
    if (choice == 1) {
        parser.AddConstant("pi", Value(3.25));
        parser.AddConstant("big", Value(std::numeric_limits<unsigned long long>::max()));
        parser.AddConstant("min", Value(std::numeric_limits<long long>::min()));
        parser.AddConstant("word", Value("w"));
        parser.AddConstant("none", Value());
        parser.AddVariable("x", 0);
        parser.AddVariable("y", 1);
        parser.AddVariable("z", 7);
        parser.SetStrict(true);
    } else if (choice == 2) {
        parser.SetCaseInsensitiveNames(false);
    }
}

// The compiled tree's form, or the compiler's message.
std::string Compile(ExprParser& parser, const std::wstring& text, ExprNodePtr* tree = nullptr) {
    std::wistringstream stream(text);
    try {
        ExprNodePtr root = parser.Parse(stream);
        FUZZ_CHECK(root != nullptr);
        FUZZ_CHECK(exprtest::Height(root) <= ExprParser::kMaxDepth);
        if (tree != nullptr) *tree = root;
        return exprtest::Dump(root);
    } catch (const ExprException& error) {
        return std::string("error: ") + error.what();
    }
}

void Evaluate(const ExprNode& tree, ExecContext* context) {
    try {
        tree.Evaluate(context);
    } catch (const ExprException&) {
    } catch (const Value::BadConversion&) {
        // A binary value compared with another kind.
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input input(data, size);
    const size_t setUp = input.Choose(3);
    const size_t repeats = input.Choose(256);
    const std::wstring unit = utf8_to_wstring(std::string(input.TakeUntil('\0')));
    const std::wstring tail = utf8_to_wstring(std::string(input.RestView()));
    std::wstring text;
    // Up to 1020 units: four times the depth limit is as good as any greater nesting.
    for (size_t i = 0; i < repeats * 4; ++i) text += unit;
    text += tail;

    ExprParser parser;
    SetUp(parser, setUp);
    ExprNodePtr tree;
    Compile(parser, text, &tree);
    if (tree) {
        exprtest::VariableContext variables = exprtest::EveryKindOfVariable();
        variables.indexed = {{0, Value(-1)}, {1, Value(0)}, {2, Value(1)}};
        Evaluate(*tree, &variables);
        Evaluate(*tree, nullptr);
    }

    ExprParser fresh;
    SetUp(fresh, setUp);
    FUZZ_CHECK(Compile(parser, tail) == Compile(fresh, tail));
    return 0;
}
