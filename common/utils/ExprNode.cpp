#include "common/utils/ExprNode.h"

#include <cstdint>
#include <exception>
#include <limits>
#include <string_view>

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsNoCase(std::string_view text, std::string_view lowerWord) {
    if (text.size() != lowerWord.size()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        if (AsciiLower(text[i]) != lowerWord[i]) return false;
    }
    return true;
}

// Filters compare field texts with each other all the time, and most texts are no numbers: the
// numeric readings of Value throw on refusal, which would cost more than the rest of an event.
// These tests let through every text the readings could accept and refuse only texts they are
// sure to refuse, so the readings themselves still decide every other case.

// A sign and decimal digits: the only form of a signed integer reading.
bool MayReadAsInteger(std::string_view text) {
    size_t at = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
    if (at == text.size()) return false;
    for (; at < text.size(); ++at) {
        if (!IsDigit(text[at])) return false;
    }
    return true;
}

// The double reading takes "inf", "infinity", "nan" and "nan(...)" in any case after a sign, or
// what a classic-locale stream extracts: digits with at most one point, then an exponent.
bool MayReadAsDouble(std::string_view text) {
    size_t at = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
    const std::string_view rest = text.substr(at);
    if (rest.empty()) return false;
    const char first = AsciiLower(rest[0]);
    if (first == 'i') return EqualsNoCase(rest, "inf") || EqualsNoCase(rest, "infinity");
    if (first == 'n') {
        if (rest.size() == 3) return EqualsNoCase(rest, "nan");
        return rest.size() >= 5 && EqualsNoCase(rest.substr(0, 3), "nan") && rest[3] == '(' && rest.back() == ')';
    }
    bool point = false;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (IsDigit(c)) continue;
        if (c == '.' && !point) {
            point = true;
            continue;
        }
        break;
    }
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
        while (at < text.size() && IsDigit(text[at])) ++at;
    }
    return at == text.size();
}

// A sign and up to 15 digits: every such number is exact as a double, so this is the double
// reading's result without the stream the reading goes through.
bool ReadShortDecimal(std::string_view text, double& result) {
    const size_t start = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
    if (start == text.size() || text.size() - start > 15) return false;
    std::uint64_t number = 0;
    for (size_t at = start; at < text.size(); ++at) {
        if (!IsDigit(text[at])) return false;
        number = number * 10 + static_cast<std::uint64_t>(text[at] - '0');
    }
    result = text[0] == '-' ? -static_cast<double>(number) : static_cast<double>(number);
    return true;
}

bool ReadInteger(const Value& value, std::int64_t& result) {
    switch (value.GetType()) {
    case Value::Int64:
        result = value.GetInt64();
        return true;
    case Value::String:
        if (!MayReadAsInteger(value.GetString())) return false;
        try {
            result = value.GetInt64();
            return true;
        } catch (const std::exception&) {
            return false;
        }
    default:
        return false;
    }
}

bool ReadDouble(const Value& value, double& result) {
    switch (value.GetType()) {
    case Value::Double:
    case Value::Int64:
    case Value::UInt64:
        result = value.GetDouble();
        return true;
    case Value::String:
        if (ReadShortDecimal(value.GetString(), result)) return true;
        if (!MayReadAsDouble(value.GetString())) return false;
        try {
            result = value.GetDouble();
            return true;
        } catch (const std::exception&) {
            return false;
        }
    default:
        return false;
    }
}

[[noreturn]] void ThrowConversion(const Value& value, const char* target) {
    throw ExprException("Cannot convert a value of type '" + ExprTypeName(value.GetType()) + "' to " + target);
}

[[noreturn]] void ThrowCompare(const Value& left, const Value& right) {
    throw ExprException("Cannot compare value of type " + ExprTypeName(left.GetType()) + " to value of type " +
                        ExprTypeName(right.GetType()));
}

template <class T>
int Order(const T& left, const T& right) {
    return left < right ? -1 : (right < left ? 1 : 0);
}

int OrderTexts(const std::string& left, const std::string& right) {
    const int c = left.compare(right);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

Value Truth(bool value) { return Value(value ? 1 : 0); }

std::int64_t Negate(std::uint64_t bits) { return static_cast<std::int64_t>(~bits + 1); }

}  // namespace

std::string ExprTypeName(int type) {
    static const char* const names[] = {"Empty", "double", "int", "uint", "string", "time", "binary"};
    return (type >= Value::Empty && type <= Value::Binary) ? names[type] : "";
}

bool ValueToBool(const Value& value) {
    std::int64_t number = 0;
    if (!ReadInteger(value, number)) ThrowConversion(value, "a boolean value");
    return number != 0;
}

std::int64_t ValueToInteger(const Value& value) {
    std::int64_t number = 0;
    if (!ReadInteger(value, number)) ThrowConversion(value, "an integer number");
    return number;
}

int CompareValues(const Value& left, const Value& right) {
    constexpr std::uint64_t kMaxSigned = std::numeric_limits<std::int64_t>::max();
    const Value::Type leftType = left.GetType();
    const Value::Type rightType = right.GetType();

    switch (leftType) {
    case Value::Empty:
        return rightType == Value::Empty ? 0 : -1;
    case Value::Int64:
        if (rightType == Value::Int64) return Order(left.GetInt64(), right.GetInt64());
        if (rightType == Value::UInt64) {
            const std::uint64_t r = right.GetUInt64();
            return r > kMaxSigned ? -1 : Order(left.GetInt64(), static_cast<std::int64_t>(r));
        }
        break;
    case Value::UInt64:
        if (rightType == Value::Int64) {
            const std::uint64_t l = left.GetUInt64();
            return l > kMaxSigned ? 1 : Order(static_cast<std::int64_t>(l), right.GetInt64());
        }
        if (rightType == Value::UInt64) return Order(left.GetUInt64(), right.GetUInt64());
        break;
    case Value::Time:
        if (rightType != Value::Time) ThrowCompare(left, right);
        return Order(left.GetTime(), right.GetTime());
    case Value::Binary:
        // Reading the right value as bytes refuses any other kind with its own error.
        return right.GetBinary() == left.GetBinary() ? 0 : -1;
    default:
        break;
    }

    double leftNumber = 0;
    double rightNumber = 0;
    if (ReadDouble(left, leftNumber) && ReadDouble(right, rightNumber)) {
        if (leftNumber == rightNumber) return 0;
        return leftNumber > rightNumber ? 1 : -1;
    }
    if (leftType == Value::String && rightType == Value::String) {
        return OrderTexts(left.GetString(), right.GetString());
    }
    try {
        return OrderTexts(left.ToString(), right.ToString());
    } catch (const std::exception&) {
        ThrowCompare(left, right);
    }
}

Value ExprVar::Evaluate(ExecContext* context) const {
    if (context != nullptr) {
        bool found = false;
        Value value = context->GetVariable(_name, found);
        if (found) return value;
    }
    throw ExprException("undefined identifier " + _name);
}

Value ExprIndexedVar::Evaluate(ExecContext* context) const {
    if (context != nullptr) {
        bool found = false;
        Value value = context->GetIndexedVariable(_index, found);
        if (found) return value;
    }
    throw ExprException("undefined variable index " + std::to_string(_index));
}

Value ExprLogNot::Evaluate(ExecContext* context) const { return Truth(!ValueToBool(_operand->Evaluate(context))); }

Value ExprLogAnd::Evaluate(ExecContext* context) const {
    if (!ValueToBool(_left->Evaluate(context))) return Truth(false);
    return Truth(ValueToBool(_right->Evaluate(context)));
}

Value ExprLogOr::Evaluate(ExecContext* context) const {
    if (ValueToBool(_left->Evaluate(context))) return Truth(true);
    return Truth(ValueToBool(_right->Evaluate(context)));
}

Value ExprBitNot::Evaluate(ExecContext* context) const {
    return Value(static_cast<long long>(~ValueToInteger(_operand->Evaluate(context))));
}

Value ExprBitAnd::Evaluate(ExecContext* context) const {
    const std::int64_t left = ValueToInteger(_left->Evaluate(context));
    return Value(static_cast<long long>(left & ValueToInteger(_right->Evaluate(context))));
}

Value ExprBitXor::Evaluate(ExecContext* context) const {
    const std::int64_t left = ValueToInteger(_left->Evaluate(context));
    return Value(static_cast<long long>(left ^ ValueToInteger(_right->Evaluate(context))));
}

Value ExprBitOr::Evaluate(ExecContext* context) const {
    const std::int64_t left = ValueToInteger(_left->Evaluate(context));
    return Value(static_cast<long long>(left | ValueToInteger(_right->Evaluate(context))));
}

Value ExprUnaryMinus::Evaluate(ExecContext* context) const {
    const Value value = _operand->Evaluate(context);
    switch (value.GetType()) {
    case Value::Int64:
        return Value(static_cast<long long>(Negate(static_cast<std::uint64_t>(value.GetInt64()))));
    case Value::UInt64:
        return Value(static_cast<long long>(Negate(value.GetUInt64())));
    default: {
        double number = 0;
        if (!ReadDouble(value, number)) ThrowConversion(value, "a numeric");
        return Value(-number);
    }
    }
}

namespace {

// Both operands of a comparison, the right one evaluated first.
struct Operands {
    Operands(const ExprNodePtr& left, const ExprNodePtr& right, ExecContext* context)
        : right(right->Evaluate(context)), left(left->Evaluate(context)) {}
    Value right;  // declared first: initialised first
    Value left;
};

}  // namespace

Value ExprEQ::Evaluate(ExecContext* context) const {
    const Operands operands(_left, _right, context);
    try {
        return Truth(CompareValues(operands.left, operands.right) == 0);
    } catch (const ExprException&) {
        return Truth(false);
    }
}

Value ExprNEQ::Evaluate(ExecContext* context) const {
    const Operands operands(_left, _right, context);
    try {
        return Truth(CompareValues(operands.left, operands.right) != 0);
    } catch (const ExprException&) {
        return Truth(true);
    }
}

Value ExprLT::Evaluate(ExecContext* context) const {
    const Operands operands(_left, _right, context);
    return Truth(CompareValues(operands.left, operands.right) < 0);
}

Value ExprLE::Evaluate(ExecContext* context) const {
    const Operands operands(_left, _right, context);
    return Truth(CompareValues(operands.left, operands.right) <= 0);
}

Value ExprGT::Evaluate(ExecContext* context) const {
    const Operands operands(_left, _right, context);
    return Truth(CompareValues(operands.left, operands.right) > 0);
}

Value ExprGE::Evaluate(ExecContext* context) const {
    const Operands operands(_left, _right, context);
    return Truth(CompareValues(operands.left, operands.right) >= 0);
}
