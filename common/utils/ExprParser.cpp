#include "common/utils/ExprParser.h"

#include "common/platform/TextClass.h"
#include "common/utils/StringConv.h"

#include <stdlib.h>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace {

const char kOutOfBounds[] = "integer constant is out of bounds, max allowed values is 9223372036854775807";
const char kNotBoolean[] = "integer or boolean expression expected";

bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

bool IsHexDigit(wchar_t c) { return IsDigit(c) || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F'); }

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

bool IsLetter(wchar_t c) { return c == L'_' || platform::IsCharAlpha(c); }

[[noreturn]] void ThrowTooDeep() {
    throw ExprException("expression is nested too deeply, max allowed depth is " +
                        std::to_string(ExprParser::kMaxDepth));
}

}  // namespace

ExprLexer::ExprLexer() {
    _keywords["and"] = Token::And;
    _keywords["or"] = Token::Or;
    _keywords["not"] = Token::Not;
}

bool ExprLexer::ReadSkippingBlanks(wchar_t& c) {
    *_input >> c;
    return _input->good();
}

bool ExprLexer::Read(wchar_t& c) {
    _input->get(c);
    return _input->good();
}

void ExprLexer::PutBack(wchar_t c) { _input->putback(c); }

void ExprLexer::Append(wchar_t c) { _text += wstring_to_utf8(&c, 1); }

void ExprLexer::NextToken() {
    wchar_t c = 0;
    if (!ReadSkippingBlanks(c)) {
        _token = Token::End;
        return;
    }
    _text.clear();
    switch (c) {
    case L'!':
        if (!Read(c) || c != L'=') throw ExprException("= character expected");
        _token = Token::NotEqual;
        _text = "!=";
        return;
    case L'=':
        if (!Read(c) || c != L'=') throw ExprException("= expected");
        _token = Token::Equal;
        _text = "==";
        return;
    case L'<':
    case L'>': {
        const bool less = c == L'<';
        wchar_t next = 0;
        const bool equal = Read(next) && next == L'=';
        if (!equal && _input->good()) PutBack(next);
        _token = less ? (equal ? Token::LessEqual : Token::Less) : (equal ? Token::GreaterEqual : Token::Greater);
        _text = less ? "<" : ">";
        if (equal) _text += '=';
        return;
    }
    case L'&':
        _token = Token::BitAnd;
        break;
    case L'|':
        _token = Token::BitOr;
        break;
    case L'^':
        _token = Token::BitXor;
        break;
    case L'~':
        _token = Token::BitNot;
        break;
    case L'-':
        _token = Token::Minus;
        break;
    case L'(':
        _token = Token::OpenParen;
        break;
    case L')':
        _token = Token::CloseParen;
        break;
    case L'"':
        ReadString();
        return;
    default:
        if (IsLetter(c)) {
            Append(c);
            ReadIdentifier();
        } else if (IsDigit(c)) {
            ReadNumber(c);
        } else {
            throw ExprException("Invalid character");
        }
        return;
    }
    _text.assign(1, static_cast<char>(c));
}

void ExprLexer::ReadIdentifier() {
    wchar_t c = 0;
    while (Read(c)) {
        if (!IsLetter(c) && !IsDigit(c)) {
            PutBack(c);
            break;
        }
        Append(c);
    }
    const auto keyword = _keywords.find(_text);
    _token = keyword != _keywords.end() ? keyword->second : Token::Identifier;
}

void ExprLexer::ReadNumber(wchar_t first) {
    _text.assign(1, static_cast<char>(first));
    wchar_t c = 0;
    if (first == L'0' && Read(c)) {
        if (c == L'x') {
            _text += 'x';
            ReadHexadecimal();
            return;
        }
        if (IsDigit(c)) {
            _text += static_cast<char>(c);
        } else {
            PutBack(c);
        }
    }

    bool point = false;
    while (Read(c)) {
        if (IsDigit(c) || (c == L'.' && !point)) {
            point = point || c == L'.';
            _text += static_cast<char>(c);
            continue;
        }
        PutBack(c);
        break;
    }

    if (point) {
        errno = 0;
        char* end = nullptr;
        // The point is '.' whatever the process locale says.
        const double value = strtod_l(_text.c_str(), &end, platform::TextLocale());
        if (end != _text.c_str() + _text.size() || (errno == ERANGE && std::isinf(value))) {
            throw ExprException("Numeric constant is ill formed.");
        }
        _real = value;
        _token = Token::Real;
        return;
    }
    constexpr std::uint64_t kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    std::uint64_t value = 0;
    for (const char digit : _text) {
        const unsigned d = static_cast<unsigned>(digit - '0');
        if (value > (kMax - d) / 10) throw ExprException(kOutOfBounds);
        value = value * 10 + d;
    }
    _integer = static_cast<std::int64_t>(value);
    _token = Token::Integer;
}

void ExprLexer::ReadHexadecimal() {
    wchar_t c = 0;
    while (Read(c)) {
        if (!IsHexDigit(c)) {
            PutBack(c);
            break;
        }
        _text += static_cast<char>(c);
    }
    constexpr std::uint64_t kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (_text.size() == 2) throw ExprException(kOutOfBounds);
    std::uint64_t value = 0;
    for (size_t i = 2; i < _text.size(); ++i) {
        if (value > (kMax >> 4)) throw ExprException(kOutOfBounds);
        value = (value << 4) | static_cast<std::uint64_t>(HexValue(_text[i]));
    }
    _integer = static_cast<std::int64_t>(value);
    _token = Token::Integer;
}

void ExprLexer::ReadString() {
    wchar_t c = 0;
    for (;;) {
        if (!Read(c)) throw ExprException("unterminated character string");
        if (c == L'"') break;
        if (c == L'\\') {
            if (!Read(c)) throw ExprException("unterminated character string");
            if (c == L'n')
                c = L'\n';
            else if (c == L'r')
                c = L'\r';
            else if (c == L't')
                c = L'\t';
        }
        Append(c);
    }
    _token = Token::String;
}

// Counts parentheses and prefix operators open around the token being parsed.
class ExprParser::Nesting {
public:
    explicit Nesting(int& depth) : _depth(depth) {
        if (++_depth > kMaxDepth) ThrowTooDeep();
    }
    ~Nesting() { --_depth; }
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;

private:
    int& _depth;
};

ExprParser::ExprParser() = default;

ExprNodePtr ExprParser::Parse(std::wistream& input) {
    _input = &input;
    _nesting = 0;
    _token = Token::End;
    _text.clear();
    NextToken();
    Parsed root = ParseBinary(1);
    if (_token != Token::End) throw ExprException("End of expression expected instead of " + _text);
    _input = nullptr;
    return std::move(root.node);
}

ExprParser::Parsed ExprParser::Combine(ExprNodePtr node, int childHeight) {
    if (childHeight + 1 > kMaxDepth) ThrowTooDeep();
    return Parsed{std::move(node), childHeight + 1};
}

// Levels 1 to 5: or, and, |, ^, &; each operand must not be a string literal.
ExprParser::Parsed ExprParser::ParseBinary(int level) {
    static const Token kOperators[] = {Token::End, Token::Or, Token::And, Token::BitOr, Token::BitXor, Token::BitAnd};
    const auto next = [&] { return level == 5 ? ParseComparison() : ParseBinary(level + 1); };

    Parsed left = next();
    while (_token == kOperators[level]) {
        if (left.node->IsString()) throw ExprException(kNotBoolean);
        NextToken();
        Parsed right = next();
        if (right.node->IsString()) throw ExprException(kNotBoolean);
        const int height = std::max(left.height, right.height);
        ExprNodePtr node;
        switch (level) {
        case 1:
            node = std::make_shared<ExprLogOr>(std::move(left.node), std::move(right.node));
            break;
        case 2:
            node = std::make_shared<ExprLogAnd>(std::move(left.node), std::move(right.node));
            break;
        case 3:
            node = std::make_shared<ExprBitOr>(std::move(left.node), std::move(right.node));
            break;
        case 4:
            node = std::make_shared<ExprBitXor>(std::move(left.node), std::move(right.node));
            break;
        default:
            node = std::make_shared<ExprBitAnd>(std::move(left.node), std::move(right.node));
            break;
        }
        left = Combine(std::move(node), height);
    }
    return left;
}

ExprParser::Parsed ExprParser::ParseComparison() {
    Parsed left = ParseUnary();
    for (;;) {
        const Token op = _token;
        if (op != Token::Equal && op != Token::NotEqual && op != Token::Less && op != Token::LessEqual &&
            op != Token::Greater && op != Token::GreaterEqual) {
            return left;
        }
        NextToken();
        Parsed right = ParseUnary();
        const int height = std::max(left.height, right.height);
        ExprNodePtr node;
        switch (op) {
        case Token::Equal:
            node = std::make_shared<ExprEQ>(std::move(left.node), std::move(right.node));
            break;
        case Token::NotEqual:
            node = std::make_shared<ExprNEQ>(std::move(left.node), std::move(right.node));
            break;
        case Token::Less:
            node = std::make_shared<ExprLT>(std::move(left.node), std::move(right.node));
            break;
        case Token::LessEqual:
            node = std::make_shared<ExprLE>(std::move(left.node), std::move(right.node));
            break;
        case Token::Greater:
            node = std::make_shared<ExprGT>(std::move(left.node), std::move(right.node));
            break;
        default:
            node = std::make_shared<ExprGE>(std::move(left.node), std::move(right.node));
            break;
        }
        left = Combine(std::move(node), height);
    }
}

ExprParser::Parsed ExprParser::ParseUnary() {
    const Token op = _token;
    if (op != Token::Minus && op != Token::BitNot && op != Token::Not) return ParsePrimary();

    const Nesting nesting(_nesting);
    NextToken();
    Parsed operand = ParseUnary();
    if (op == Token::Minus) {
        if (const auto* integer = dynamic_cast<const ExprIntNum*>(operand.node.get())) {
            const std::uint64_t bits = static_cast<std::uint64_t>(integer->Get());
            return Parsed{std::make_shared<ExprIntNum>(static_cast<std::int64_t>(~bits + 1)), 0};
        }
        if (const auto* real = dynamic_cast<const ExprRealNum*>(operand.node.get())) {
            return Parsed{std::make_shared<ExprRealNum>(-real->Get()), 0};
        }
        return Combine(std::make_shared<ExprUnaryMinus>(std::move(operand.node)), operand.height);
    }
    if (op == Token::BitNot) return Combine(std::make_shared<ExprBitNot>(std::move(operand.node)), operand.height);
    return Combine(std::make_shared<ExprLogNot>(std::move(operand.node)), operand.height);
}

ExprParser::Parsed ExprParser::ParsePrimary() {
    Parsed result;
    switch (_token) {
    case Token::OpenParen: {
        const Nesting nesting(_nesting);
        NextToken();
        result = ParseBinary(1);
        if (_token != Token::CloseParen) throw ExprException(") expected");
        break;
    }
    case Token::Integer:
        result = Parsed{std::make_shared<ExprIntNum>(_integer), 0};
        break;
    case Token::Real:
        result = Parsed{std::make_shared<ExprRealNum>(_real), 0};
        break;
    case Token::String:
        result = Parsed{std::make_shared<ExprStr>(_text), 0};
        break;
    case Token::Identifier:
        result = ParseIdentifier();
        break;
    default:
        throw ExprException("primary expression expected");
    }
    NextToken();
    return result;
}

ExprParser::Parsed ExprParser::ParseIdentifier() {
    std::string name = _text;
    if (_caseInsensitiveNames) {
        for (char& c : name) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
    }
    const auto constant = _constants.find(name);
    if (constant != _constants.end()) {
        const Value& value = constant->second;
        switch (value.GetType()) {
        case Value::Double:
            return Parsed{std::make_shared<ExprRealNum>(value.GetDouble()), 0};
        case Value::Int64:
            return Parsed{std::make_shared<ExprIntNum>(value.GetInt64()), 0};
        case Value::UInt64:
            return Parsed{std::make_shared<ExprUintNum>(value.GetUInt64()), 0};
        case Value::String:
            return Parsed{std::make_shared<ExprStr>(value.GetString()), 0};
        default:
            throw ExprException("value type " + std::to_string(static_cast<int>(value.GetType())) +
                                " is not supported");
        }
    }
    const auto variable = _variables.find(name);
    if (variable != _variables.end()) return Parsed{std::make_shared<ExprIndexedVar>(variable->second), 0};
    if (_strict) throw ExprException("unknown variable " + _text);
    return Parsed{std::make_shared<ExprVar>(std::move(name)), 0};
}
