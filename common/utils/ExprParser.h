// The compiler of filter expressions: reads the text of a white list or black list (for example
//     severity == "error" and code >= 500
// ) from a wide stream, splits it into tokens and builds the tree of ExprNode.h.
//
// The language: identifiers (a letter or "_", then letters, 0-9 and "_"), decimal and "0x"
// hexadecimal integers, reals with one point, strings in double quotes (backslash takes the
// next character literally; \n, \r, \t), the lower-case keywords and, or, not, and the
// operators == != < <= > >= & | ^ ~ - ( ). From the loosest: or, and, |, ^, &, the comparisons
// (chained from the left), then the prefix operators -, ~ and not, which bind tightest.
//
// Contract:
// - Parse throws ExprException; the message is the whole report ("= expected", ") expected",
//   "primary expression expected", "End of expression expected instead of <token>", ...).
//   Nothing is logged here.
// - Expressions come from manifests, which may travel inside bundles: more than kMaxDepth
//   operators on one path of the tree (a long chain "a or b or ..." included), or parentheses
//   and prefix operators nested deeper than that, are refused with "expression is nested too
//   deeply, max allowed depth is 256", so that neither compiling, evaluating nor releasing a
//   tree can exhaust the stack.
// - Identifiers are lower-cased (A-Z only) unless case-insensitive names are switched off; an
//   identifier that is neither a constant nor an indexed variable compiles to ExprVar.
// - Token text and names are UTF-8.
//
// Usage:
//     ExprParser parser;
//     std::wistringstream text(L"level == \"error\"");
//     ExprNodePtr filter = parser.Parse(text);
//     bool keep = ValueToBool(filter->Evaluate(&context));
#pragma once

#include "common/core/Value.h"
#include "common/utils/ExprNode.h"

#include <cstdint>
#include <istream>
#include <map>
#include <string>

// The tokenizer under ExprParser.
class ExprLexer {
public:
    enum class Token {
        End,
        Identifier,
        And,
        Or,
        Not,
        Integer,
        Real,
        String,
        Equal,         // ==
        NotEqual,      // !=
        Less,          // <
        LessEqual,     // <=
        Greater,       // >
        GreaterEqual,  // >=
        BitAnd,        // &
        BitOr,         // |
        BitXor,        // ^
        BitNot,        // ~
        Minus,         // -
        OpenParen,
        CloseParen,
    };

protected:
    ExprLexer();

    // Reads the next token into the members below; throws ExprException on a malformed one.
    void NextToken();

    std::wistream* _input = nullptr;
    Token _token = Token::End;
    std::string _text;  // the token as written (a string's value after its escapes)
    std::int64_t _integer = 0;
    double _real = 0;
    std::map<std::string, Token> _keywords;

private:
    bool ReadSkippingBlanks(wchar_t& c);
    bool Read(wchar_t& c);
    void PutBack(wchar_t c);
    void Append(wchar_t c);
    void ReadIdentifier();
    void ReadNumber(wchar_t first);
    void ReadHexadecimal();
    void ReadString();
};

class ExprParser : public ExprLexer {
public:
    static constexpr int kMaxDepth = 256;

    ExprParser();

    // Compiles the whole stream into one tree. Nothing of an earlier call matters.
    ExprNodePtr Parse(std::wistream& input);

    // An identifier of this (normalised) name compiles to a literal of the value; doubles,
    // signed and unsigned integers and strings are supported, other kinds fail at compilation.
    void AddConstant(const std::string& name, Value value) { _constants[name] = std::move(value); }
    // An identifier of this (normalised) name compiles to ExprIndexedVar.
    void AddVariable(const std::string& name, std::int32_t index) { _variables[name] = index; }
    // Strict: an identifier that is neither a constant nor a variable is an error.
    void SetStrict(bool strict) { _strict = strict; }
    void SetCaseInsensitiveNames(bool insensitive) { _caseInsensitiveNames = insensitive; }

private:
    struct Parsed {
        ExprNodePtr node;
        int height;  // operators on the longest path from this node down
    };
    class Nesting;

    Parsed ParseBinary(int level);
    Parsed ParseComparison();
    Parsed ParseUnary();
    Parsed ParsePrimary();
    Parsed ParseIdentifier();
    static Parsed Combine(ExprNodePtr node, int childHeight);

    std::map<std::string, Value> _constants;
    std::map<std::string, std::int32_t> _variables;
    bool _strict = false;
    bool _caseInsensitiveNames = true;
    int _nesting = 0;
};
