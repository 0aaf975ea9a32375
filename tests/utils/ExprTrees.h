// Renders compiled filter expressions for the tests: a compact prefix form that shows the shape
// of a tree, e.g. EQ(NOT(a),1), and the compiler's result as that form or its error message;
// and a context of variables, one of every kind, to evaluate them with.
#pragma once

#include "common/utils/ExprNode.h"
#include "common/utils/ExprParser.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace exprtest {

// Literals: 5 (int), 5u (uint), 1.5r (real), "text" (string); variables by name, indexed
// variables as #index; operators by a short name with their operands.
inline std::string Dump(const ExprNodePtr& node) {
    const ExprNode* n = node.get();
    if (n == nullptr) return "null";
    if (auto* v = dynamic_cast<const ExprVar*>(n)) return v->Name();
    if (auto* v = dynamic_cast<const ExprIndexedVar*>(n)) return "#" + std::to_string(v->Index());
    if (auto* v = dynamic_cast<const ExprIntNum*>(n)) return std::to_string(v->Get());
    if (auto* v = dynamic_cast<const ExprUintNum*>(n)) return std::to_string(v->Get()) + "u";
    if (auto* v = dynamic_cast<const ExprRealNum*>(n)) {
        char buffer[40];
        std::snprintf(buffer, sizeof buffer, "%gr", v->Get());
        return buffer;
    }
    if (auto* v = dynamic_cast<const ExprStr*>(n)) return "\"" + v->Get() + "\"";

    static const std::pair<const char*, bool (*)(const ExprNode*)> kOperators[] = {
        {"OR", [](const ExprNode* x) { return dynamic_cast<const ExprLogOr*>(x) != nullptr; }},
        {"AND", [](const ExprNode* x) { return dynamic_cast<const ExprLogAnd*>(x) != nullptr; }},
        {"BOR", [](const ExprNode* x) { return dynamic_cast<const ExprBitOr*>(x) != nullptr; }},
        {"BXOR", [](const ExprNode* x) { return dynamic_cast<const ExprBitXor*>(x) != nullptr; }},
        {"BAND", [](const ExprNode* x) { return dynamic_cast<const ExprBitAnd*>(x) != nullptr; }},
        {"EQ", [](const ExprNode* x) { return dynamic_cast<const ExprEQ*>(x) != nullptr; }},
        {"NE", [](const ExprNode* x) { return dynamic_cast<const ExprNEQ*>(x) != nullptr; }},
        {"LT", [](const ExprNode* x) { return dynamic_cast<const ExprLT*>(x) != nullptr; }},
        {"LE", [](const ExprNode* x) { return dynamic_cast<const ExprLE*>(x) != nullptr; }},
        {"GT", [](const ExprNode* x) { return dynamic_cast<const ExprGT*>(x) != nullptr; }},
        {"GE", [](const ExprNode* x) { return dynamic_cast<const ExprGE*>(x) != nullptr; }},
        {"NOT", [](const ExprNode* x) { return dynamic_cast<const ExprLogNot*>(x) != nullptr; }},
        {"BNOT", [](const ExprNode* x) { return dynamic_cast<const ExprBitNot*>(x) != nullptr; }},
        {"NEG", [](const ExprNode* x) { return dynamic_cast<const ExprUnaryMinus*>(x) != nullptr; }},
    };
    std::string name = "?";
    for (const auto& op : kOperators) {
        if (op.second(n)) name = op.first;
    }
    if (auto* b = dynamic_cast<const ExprBinOper*>(n))
        return name + "(" + Dump(b->Left()) + "," + Dump(b->Right()) + ")";
    if (auto* u = dynamic_cast<const ExprUnaryOper*>(n)) return name + "(" + Dump(u->Operand()) + ")";
    return "?";
}

// Operators on the longest path from the root down (0 for a leaf).
inline int Height(const ExprNodePtr& node) {
    if (auto* b = dynamic_cast<const ExprBinOper*>(node.get()))
        return 1 + std::max(Height(b->Left()), Height(b->Right()));
    if (auto* u = dynamic_cast<const ExprUnaryOper*>(node.get())) return 1 + Height(u->Operand());
    return 0;
}

// The compiled tree's Dump, or the compiler's message.
inline std::string Compile(ExprParser& parser, const std::wstring& text) {
    std::wistringstream stream(text);
    try {
        return Dump(parser.Parse(stream));
    } catch (const ExprException& error) {
        return error.what();
    }
}

inline std::string Compile(const std::wstring& text) {
    ExprParser parser;
    return Compile(parser, text);
}

inline ExprNodePtr Tree(const std::wstring& text) {
    ExprParser parser;
    std::wistringstream stream(text);
    return parser.Parse(stream);
}

// Variables by name and by index; unknown ones are not found.
class VariableContext : public ExecContext {
public:
    std::map<std::string, Value> variables;
    std::map<std::int32_t, Value> indexed;

    Value GetVariable(const std::string& name, bool& found) override { return Find(variables, name, found); }
    Value GetIndexedVariable(std::int32_t index, bool& found) override { return Find(indexed, index, found); }

private:
    template <class Key>
    static Value Find(const std::map<Key, Value>& values, const Key& key, bool& found) {
        const auto it = values.find(key);
        found = it != values.end();
        return found ? it->second : Value();
    }
};

// x signed, n the signed minimum, u the unsigned maximum, d -0.0, s "abc", k "12" (a number as
// text), f "nan(1)", t a time, b binary, e empty; nothing by index.
inline VariableContext EveryKindOfVariable() {
    VariableContext context;
    context.variables = {
        {"x", Value(5)},
        {"n", Value(std::numeric_limits<long long>::min())},
        {"u", Value(std::numeric_limits<unsigned long long>::max())},
        {"d", Value(-0.0)},
        {"s", Value("abc")},
        {"k", Value("12")},
        {"f", Value("nan(1)")},
        {"t", Value(boost::posix_time::ptime(boost::gregorian::date(2021, 3, 4)))},
        {"b", Value(std::vector<std::uint8_t>{0, 255})},
        {"e", Value()},
    };
    return context;
}

}  // namespace exprtest
