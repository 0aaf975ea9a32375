// The compiled form of a white-list or black-list filter expression: a tree of nodes that
// evaluates to a Value, reading the values of variables from its host through an ExecContext.
// The text form and its compiler are in ExprParser.h.
//
// Contract:
// - A tree never changes after compilation; nodes are shared between trees only through their
//   shared pointers, and one tree may be evaluated by several threads at once.
// - Evaluate throws ExprException with the texts listed below; errors of operands pass through
//   the nodes above them unchanged. A binary value compared with another kind lets
//   Value::BadConversion through. TryEvaluate gives the same results and reports the same
//   errors in an ExprError instead of throwing them: filters meet undefined fields on many
//   events, and an exception per event costs more than the rest of the evaluation.
// - Booleans are signed 64-bit values: logical and comparison nodes give 1 or 0.
// - Comparisons evaluate their right operand first; "and" and "or" evaluate their right operand
//   only when the left one does not decide.
//
// Messages: "undefined identifier <name>", "undefined variable index <n>",
// "Cannot convert a value of type '<kind>' to a boolean value" (not, and, or),
// "... to an integer number" (~, &, ^, |), "... to a numeric" (prefix -),
// "Cannot compare value of type <kind> to value of type <kind>", with the kind names of
// ExprTypeName.
#pragma once

#include "common/core/Value.h"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

class ExprException : public std::runtime_error {
public:
    explicit ExprException(const std::string& message) : std::runtime_error(message) {}
};

// Why an evaluation failed, kept in parts: the message is composed only when someone reads it,
// which a filter does only at a debug log level. An undefined identifier refers to the name held
// by its node: read the message while the tree lives.
class ExprError {
public:
    enum class Kind { None, UndefinedIdentifier, UndefinedIndex, Conversion, Compare };

    ExprError() = default;
    static ExprError UndefinedIdentifier(const std::string& name);
    static ExprError UndefinedIndex(std::int32_t index);
    // `target` completes the message: "a boolean value", "an integer number", "a numeric".
    static ExprError Conversion(int type, const char* target);
    static ExprError Compare(int leftType, int rightType);

    Kind GetKind() const { return _kind; }
    // The text Evaluate throws ExprException with; empty for Kind::None.
    std::string Message() const;

private:
    Kind _kind = Kind::None;
    const std::string* _name = nullptr;
    const char* _target = nullptr;
    std::int32_t _index = 0;
    int _leftType = 0;
    int _rightType = 0;
};

// What an expression asks of its host: variables by name or by index. `found` tells whether
// the host knows the variable; the value is anything when it does not.
class ExecContext {
public:
    virtual Value GetVariable(const std::string& name, bool& found) = 0;
    virtual Value GetIndexedVariable(std::int32_t index, bool& found) = 0;

protected:
    // The host owns its context; it is never deleted through this interface.
    ~ExecContext() = default;
};

class ExprNode {
public:
    virtual ~ExprNode() = default;
    // `context` may be null: every variable is then undefined.
    Value Evaluate(ExecContext* context) const;
    // As Evaluate, but false with `error` set where Evaluate would throw ExprException; other
    // exceptions pass through alike. `result` is unspecified after a failure.
    //     Value result;
    //     ExprError error;
    //     if (!filter->TryEvaluate(&context, result, error)) LOG_DEBUG2 << error.Message();
    virtual bool TryEvaluate(ExecContext* context, Value& result, ExprError& error) const = 0;
    // True only for a string literal.
    virtual bool IsString() const { return false; }
};

using ExprNodePtr = std::shared_ptr<ExprNode>;

class ExprBinOper : public ExprNode {
public:
    ExprBinOper(ExprNodePtr left, ExprNodePtr right) : _left(std::move(left)), _right(std::move(right)) {}

    const ExprNodePtr& Left() const { return _left; }
    const ExprNodePtr& Right() const { return _right; }

protected:
    ExprNodePtr _left;
    ExprNodePtr _right;
};

class ExprUnaryOper : public ExprNode {
public:
    explicit ExprUnaryOper(ExprNodePtr operand) : _operand(std::move(operand)) {}

    const ExprNodePtr& Operand() const { return _operand; }

protected:
    ExprNodePtr _operand;
};

class ExprLogOr : public ExprBinOper {
public:
    using ExprBinOper::ExprBinOper;
    bool TryEvaluate(ExecContext* context, Value& result, ExprError& error) const override;
};

class ExprLogAnd : public ExprBinOper {
public:
    using ExprBinOper::ExprBinOper;
    bool TryEvaluate(ExecContext* context, Value& result, ExprError& error) const override;
};

class ExprBitOr : public ExprBinOper {
public:
    using ExprBinOper::ExprBinOper;
    bool TryEvaluate(ExecContext* context, Value& result, ExprError& error) const override;
};

class ExprBitXor : public ExprBinOper {
public:
    using ExprBinOper::ExprBinOper;
    bool TryEvaluate(ExecContext* context, Value& result, ExprError& error) const override;
};

class ExprBitAnd : public ExprBinOper {
public:
    using ExprBinOper::ExprBinOper;
    bool TryEvaluate(ExecContext* context, Value& result, ExprError& error) const override;
};

class ExprEQ : public ExprBinOper {
public:
    using ExprBinOper::ExprBinOper;
    bool TryEvaluate(ExecContext* context, Value& result, ExprError& error) const override;
};

class ExprNEQ : public ExprBinOper {
public:
    using ExprBinOper::ExprBinOper;
    bool TryEvaluate(ExecContext* context, Value& result, ExprError& error) const override;
};

class ExprLT : public ExprBinOper {
public:
    using ExprBinOper::ExprBinOper;
    bool TryEvaluate(ExecContext* context, Value& result, ExprError& error) const override;
};

class ExprLE : public ExprBinOper {
public:
    using ExprBinOper::ExprBinOper;
    bool TryEvaluate(ExecContext* context, Value& result, ExprError& error) const override;
};

class ExprGT : public ExprBinOper {
public:
    using ExprBinOper::ExprBinOper;
    bool TryEvaluate(ExecContext* context, Value& result, ExprError& error) const override;
};

class ExprGE : public ExprBinOper {
public:
    using ExprBinOper::ExprBinOper;
    bool TryEvaluate(ExecContext* context, Value& result, ExprError& error) const override;
};

class ExprLogNot : public ExprUnaryOper {
public:
    using ExprUnaryOper::ExprUnaryOper;
    bool TryEvaluate(ExecContext* context, Value& result, ExprError& error) const override;
};

class ExprBitNot : public ExprUnaryOper {
public:
    using ExprUnaryOper::ExprUnaryOper;
    bool TryEvaluate(ExecContext* context, Value& result, ExprError& error) const override;
};

class ExprUnaryMinus : public ExprUnaryOper {
public:
    using ExprUnaryOper::ExprUnaryOper;
    bool TryEvaluate(ExecContext* context, Value& result, ExprError& error) const override;
};

class ExprVar : public ExprNode {
public:
    explicit ExprVar(std::string name) : _name(std::move(name)) {}
    bool TryEvaluate(ExecContext* context, Value& result, ExprError& error) const override;
    const std::string& Name() const { return _name; }

private:
    std::string _name;
};

class ExprIndexedVar : public ExprNode {
public:
    explicit ExprIndexedVar(std::int32_t index) : _index(index) {}
    bool TryEvaluate(ExecContext* context, Value& result, ExprError& error) const override;
    std::int32_t Index() const { return _index; }

private:
    std::int32_t _index;
};

class ExprStr : public ExprNode {
public:
    explicit ExprStr(std::string value) : _value(std::move(value)) {}
    bool TryEvaluate(ExecContext*, Value& result, ExprError&) const override {
        result = Value(_value);
        return true;
    }
    bool IsString() const override { return true; }
    const std::string& Get() const { return _value; }

private:
    std::string _value;
};

class ExprIntNum : public ExprNode {
public:
    explicit ExprIntNum(std::int64_t value) : _value(value) {}
    bool TryEvaluate(ExecContext*, Value& result, ExprError&) const override {
        result = Value(static_cast<long long>(_value));
        return true;
    }
    std::int64_t Get() const { return _value; }

private:
    std::int64_t _value;
};

class ExprUintNum : public ExprNode {
public:
    explicit ExprUintNum(std::uint64_t value) : _value(value) {}
    bool TryEvaluate(ExecContext*, Value& result, ExprError&) const override {
        result = Value(static_cast<unsigned long long>(_value));
        return true;
    }
    std::uint64_t Get() const { return _value; }

private:
    std::uint64_t _value;
};

class ExprRealNum : public ExprNode {
public:
    explicit ExprRealNum(double value) : _value(value) {}
    bool TryEvaluate(ExecContext*, Value& result, ExprError&) const override {
        result = Value(_value);
        return true;
    }
    double Get() const { return _value; }

private:
    double _value;
};

// The kind names of expression messages: "Empty", "double", "int", "uint", "string", "time",
// "binary"; empty for any other number.
std::string ExprTypeName(int type);

// The truth of a value: its signed 64-bit reading is not 0. Values without that reading
// (unsigned, double, time, binary, empty, strings that are not decimal integers) throw.
bool ValueToBool(const Value& value);
// The signed 64-bit reading of a value; throws ExprException as ValueToBool does.
std::int64_t ValueToInteger(const Value& value);
// -1, 0 or 1: how `left` orders against `right`, for values of any kinds.
int CompareValues(const Value& left, const Value& right);
