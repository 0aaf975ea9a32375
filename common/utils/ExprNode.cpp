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

const char kToBoolean[] = "a boolean value";
const char kToInteger[] = "an integer number";
const char kToNumeric[] = "a numeric";

[[noreturn]] void ThrowConversion(const Value& value, const char* target) {
    throw ExprException(ExprError::Conversion(value.GetType(), target).Message());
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
    if (!ReadInteger(value, number)) ThrowConversion(value, kToBoolean);
    return number != 0;
}

std::int64_t ValueToInteger(const Value& value) {
    std::int64_t number = 0;
    if (!ReadInteger(value, number)) ThrowConversion(value, kToInteger);
    return number;
}

namespace {

// CompareValues without its own exception: false where it would throw ExprException.
bool TryCompareValues(const Value& left, const Value& right, int& order) {
    constexpr std::uint64_t kMaxSigned = std::numeric_limits<std::int64_t>::max();
    const Value::Type leftType = left.GetType();
    const Value::Type rightType = right.GetType();

    switch (leftType) {
    case Value::Empty:
        order = rightType == Value::Empty ? 0 : -1;
        return true;
    case Value::Int64:
        if (rightType == Value::Int64) {
            order = Order(left.GetInt64(), right.GetInt64());
            return true;
        }
        if (rightType == Value::UInt64) {
            const std::uint64_t r = right.GetUInt64();
            order = r > kMaxSigned ? -1 : Order(left.GetInt64(), static_cast<std::int64_t>(r));
            return true;
        }
        break;
    case Value::UInt64:
        if (rightType == Value::Int64) {
            const std::uint64_t l = left.GetUInt64();
            order = l > kMaxSigned ? 1 : Order(static_cast<std::int64_t>(l), right.GetInt64());
            return true;
        }
        if (rightType == Value::UInt64) {
            order = Order(left.GetUInt64(), right.GetUInt64());
            return true;
        }
        break;
    case Value::Time:
        if (rightType != Value::Time) return false;
        order = Order(left.GetTime(), right.GetTime());
        return true;
    case Value::Binary:
        // Reading the right value as bytes refuses any other kind with its own error.
        order = right.GetBinary() == left.GetBinary() ? 0 : -1;
        return true;
    default:
        break;
    }

    double leftNumber = 0;
    double rightNumber = 0;
    if (ReadDouble(left, leftNumber) && ReadDouble(right, rightNumber)) {
        order = leftNumber == rightNumber ? 0 : (leftNumber > rightNumber ? 1 : -1);
        return true;
    }
    if (leftType == Value::String && rightType == Value::String) {
        order = OrderTexts(left.GetString(), right.GetString());
        return true;
    }
    try {
        order = OrderTexts(left.ToString(), right.ToString());
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

[[noreturn]] void ThrowCompare(const Value& left, const Value& right) {
    throw ExprException(ExprError::Compare(left.GetType(), right.GetType()).Message());
}

// An operand read as an integer, or false with the error of the operand or of its reading.
bool TryInteger(const ExprNodePtr& node, ExecContext* context, const char* target, std::int64_t& number,
                ExprError& error) {
    Value value;
    if (!node->TryEvaluate(context, value, error)) return false;
    if (ReadInteger(value, number)) return true;
    error = ExprError::Conversion(value.GetType(), target);
    return false;
}

bool TryBool(const ExprNodePtr& node, ExecContext* context, bool& truth, ExprError& error) {
    std::int64_t number = 0;
    if (!TryInteger(node, context, kToBoolean, number, error)) return false;
    truth = number != 0;
    return true;
}

// Both operands of a comparison, the right one evaluated first.
bool TryOperands(const ExprBinOper& node, ExecContext* context, Value& left, Value& right, ExprError& error) {
    return node.Right()->TryEvaluate(context, right, error) && node.Left()->TryEvaluate(context, left, error);
}

// An ordering comparison: `holds` turns the operands' order into the truth.
template <class Holds>
bool TryOrdering(const ExprBinOper& node, ExecContext* context, Value& result, ExprError& error, Holds holds) {
    Value left;
    Value right;
    if (!TryOperands(node, context, left, right, error)) return false;
    int order = 0;
    if (!TryCompareValues(left, right, order)) {
        error = ExprError::Compare(left.GetType(), right.GetType());
        return false;
    }
    result = Truth(holds(order));
    return true;
}

// A bit operator: both operands read as integers, the left one first.
template <class Combine>
bool TryBits(const ExprBinOper& node, ExecContext* context, Value& result, ExprError& error, Combine combine) {
    std::int64_t left = 0;
    std::int64_t right = 0;
    if (!TryInteger(node.Left(), context, kToInteger, left, error) ||
        !TryInteger(node.Right(), context, kToInteger, right, error)) {
        return false;
    }
    result = Value(static_cast<long long>(combine(left, right)));
    return true;
}

}  // namespace

int CompareValues(const Value& left, const Value& right) {
    int order = 0;
    if (!TryCompareValues(left, right, order)) ThrowCompare(left, right);
    return order;
}

ExprError ExprError::UndefinedIdentifier(const std::string& name) {
    ExprError error;
    error._kind = Kind::UndefinedIdentifier;
    error._name = &name;
    return error;
}

ExprError ExprError::UndefinedIndex(std::int32_t index) {
    ExprError error;
    error._kind = Kind::UndefinedIndex;
    error._index = index;
    return error;
}

ExprError ExprError::Conversion(int type, const char* target) {
    ExprError error;
    error._kind = Kind::Conversion;
    error._leftType = type;
    error._target = target;
    return error;
}

ExprError ExprError::Compare(int leftType, int rightType) {
    ExprError error;
    error._kind = Kind::Compare;
    error._leftType = leftType;
    error._rightType = rightType;
    return error;
}

std::string ExprError::Message() const {
    switch (_kind) {
    case Kind::UndefinedIdentifier:
        return "undefined identifier " + *_name;
    case Kind::UndefinedIndex:
        return "undefined variable index " + std::to_string(_index);
    case Kind::Conversion:
        return "Cannot convert a value of type '" + ExprTypeName(_leftType) + "' to " + _target;
    case Kind::Compare:
        return "Cannot compare value of type " + ExprTypeName(_leftType) + " to value of type " +
               ExprTypeName(_rightType);
    case Kind::None:
        break;
    }
    return std::string();
}

Value ExprNode::Evaluate(ExecContext* context) const {
    Value result;
    ExprError error;
    if (!TryEvaluate(context, result, error)) throw ExprException(error.Message());
    return result;
}

bool ExprVar::TryEvaluate(ExecContext* context, Value& result, ExprError& error) const {
    if (context != nullptr) {
        bool found = false;
        result = context->GetVariable(_name, found);
        if (found) return true;
    }
    error = ExprError::UndefinedIdentifier(_name);
    return false;
}

bool ExprIndexedVar::TryEvaluate(ExecContext* context, Value& result, ExprError& error) const {
    if (context != nullptr) {
        bool found = false;
        result = context->GetIndexedVariable(_index, found);
        if (found) return true;
    }
    error = ExprError::UndefinedIndex(_index);
    return false;
}

bool ExprLogNot::TryEvaluate(ExecContext* context, Value& result, ExprError& error) const {
    bool truth = false;
    if (!TryBool(_operand, context, truth, error)) return false;
    result = Truth(!truth);
    return true;
}

bool ExprLogAnd::TryEvaluate(ExecContext* context, Value& result, ExprError& error) const {
    bool truth = false;
    if (!TryBool(_left, context, truth, error)) return false;
    if (truth && !TryBool(_right, context, truth, error)) return false;
    result = Truth(truth);
    return true;
}

bool ExprLogOr::TryEvaluate(ExecContext* context, Value& result, ExprError& error) const {
    bool truth = false;
    if (!TryBool(_left, context, truth, error)) return false;
    if (!truth && !TryBool(_right, context, truth, error)) return false;
    result = Truth(truth);
    return true;
}

bool ExprBitNot::TryEvaluate(ExecContext* context, Value& result, ExprError& error) const {
    std::int64_t number = 0;
    if (!TryInteger(_operand, context, kToInteger, number, error)) return false;
    result = Value(static_cast<long long>(~number));
    return true;
}

bool ExprBitAnd::TryEvaluate(ExecContext* context, Value& result, ExprError& error) const {
    return TryBits(*this, context, result, error, [](std::int64_t l, std::int64_t r) { return l & r; });
}

bool ExprBitXor::TryEvaluate(ExecContext* context, Value& result, ExprError& error) const {
    return TryBits(*this, context, result, error, [](std::int64_t l, std::int64_t r) { return l ^ r; });
}

bool ExprBitOr::TryEvaluate(ExecContext* context, Value& result, ExprError& error) const {
    return TryBits(*this, context, result, error, [](std::int64_t l, std::int64_t r) { return l | r; });
}

bool ExprUnaryMinus::TryEvaluate(ExecContext* context, Value& result, ExprError& error) const {
    Value value;
    if (!_operand->TryEvaluate(context, value, error)) return false;
    switch (value.GetType()) {
    case Value::Int64:
        result = Value(static_cast<long long>(Negate(static_cast<std::uint64_t>(value.GetInt64()))));
        return true;
    case Value::UInt64:
        result = Value(static_cast<long long>(Negate(value.GetUInt64())));
        return true;
    default: {
        double number = 0;
        if (!ReadDouble(value, number)) {
            error = ExprError::Conversion(value.GetType(), kToNumeric);
            return false;
        }
        result = Value(-number);
        return true;
    }
    }
}

// Equality does not fail on its operands' kinds: what cannot be compared is unequal.
bool ExprEQ::TryEvaluate(ExecContext* context, Value& result, ExprError& error) const {
    Value left;
    Value right;
    if (!TryOperands(*this, context, left, right, error)) return false;
    int order = 0;
    result = Truth(TryCompareValues(left, right, order) && order == 0);
    return true;
}

bool ExprNEQ::TryEvaluate(ExecContext* context, Value& result, ExprError& error) const {
    Value left;
    Value right;
    if (!TryOperands(*this, context, left, right, error)) return false;
    int order = 0;
    result = Truth(!TryCompareValues(left, right, order) || order != 0);
    return true;
}

bool ExprLT::TryEvaluate(ExecContext* context, Value& result, ExprError& error) const {
    return TryOrdering(*this, context, result, error, [](int order) { return order < 0; });
}

bool ExprLE::TryEvaluate(ExecContext* context, Value& result, ExprError& error) const {
    return TryOrdering(*this, context, result, error, [](int order) { return order <= 0; });
}

bool ExprGT::TryEvaluate(ExecContext* context, Value& result, ExprError& error) const {
    return TryOrdering(*this, context, result, error, [](int order) { return order > 0; });
}

bool ExprGE::TryEvaluate(ExecContext* context, Value& result, ExprError& error) const {
    return TryOrdering(*this, context, result, error, [](int order) { return order >= 0; });
}
