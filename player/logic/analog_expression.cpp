/*
 * Compiles the text of an analog expression into a postfix program for a stack evaluator, in one
 * pass and without a syntax tree. The parser looks one token ahead: next() scans it, and parseAdd,
 * parseMul and parseUnary call each other in order of rising precedence, emitting operands before
 * their operator. Syntax errors travel as ParseError and come back as text, while a number out of
 * range leaves as std::out_of_range for the caller to catch. Instructions go straight into the
 * caller's vectors, so a failed compile can leave part of a program there.
 */
#include "player/logic/analog_expression.h"

#include <array>
#include <cfloat>
#include <charconv>
#include <cmath>

#include "common/char_codes.h"
#include "player/logic/digital_engine.h"
#include "player/logic/digital_expression.h"

namespace sonnarius::logic {
namespace {

// Invalid marks text that forms no token. No grammar rule accepts it, so it ends in a ParseError
// wherever it turns up.
enum class Token {
    End = 0,
    Number = 1,
    Identifier = 2,
    Plus = 3,
    Minus = 4,
    Star = 5,
    Slash = 6,
    Open = 7,
    Close = 8,
    Comma = 9,
    Invalid = 10
};

// Converts a scanned number the way the C library's strtod reports it: out of range when the
// value overflows, underflows to zero or lands among the subnormals. from_chars keeps it
// independent of the locale's decimal point.
double toNumber(std::string_view text) {
    double value = 0.0;
    // next() has already matched the whole text as a number, so the end position needs no check.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // 1e400 fails through the error code; 1e-310 can be read as a subnormal and is caught by the
    // second test, which lets a plain 0 through.
    if (ec == std::errc::result_out_of_range || (value != 0.0 && std::fabs(value) < DBL_MIN))
        throw std::out_of_range("stod argument out of range");
    (void)end;
    return value;
}

struct ParseError {
    std::string message;
};

struct Function {
    std::string_view name;
    int arguments;
    AnalogOp op;
};
// Looked up only for a name followed by a parenthesis, so a property may share a name such as min.
// The match is case-sensitive.
constexpr std::array<Function, 6> kFunctions = {{
    {"min", 2, AnalogOp::Min},
    {"max", 2, AnalogOp::Max},
    {"abs", 1, AnalogOp::Abs},
    {"pow", 2, AnalogOp::Pow},
    {"clamp", 3, AnalogOp::Clamp},
    {"if", 3, AnalogOp::If},
}};

// Keeps a view of the text and references to the tables and output vectors, all of which must
// outlive it.
class Parser {
public:
    Parser(std::string_view text, const NameIndex& analog, const DigitalEngine& digital,
           std::vector<AnalogInstruction>& program, std::vector<std::uint32_t>& dependencies)
        : text_(text), analog_(analog), digital_(digital), program_(program), dependencies_(dependencies) {
        // Loads the first token, because each parse method expects kind_ to hold the first token
        // it has not consumed.
        next();
    }

    void parse() {
        parseAdd();
        // A complete expression may be followed by leftovers: "2 3" stops after the 2 and is
        // refused because of the 3.
        if (kind_ != Token::End) throw ParseError{"Unexpected token: " + std::string(token_)};
    }

private:
    void next() {
        while (pos_ < text_.size() && isAsciiSpace(text_[pos_])) ++pos_;
        const std::size_t start = pos_;
        number_ = 0.0;
        if (pos_ >= text_.size()) {
            kind_ = Token::End;
            token_ = {};
            return;
        }
        const char c = text_[pos_];
        const auto finish = [&](Token kind) {
            kind_ = kind;
            token_ = text_.substr(start, pos_ - start);
        };
        // A sign is not part of the number: -3 is scanned as Minus and Number and becomes Const 3,
        // Neg.
        if (isAsciiDigit(c) || c == '.') {
            bool digit = false;
            while (pos_ < text_.size() && isAsciiDigit(text_[pos_])) ++pos_, digit = true;
            if (pos_ < text_.size() && text_[pos_] == '.') {
                ++pos_;
                while (pos_ < text_.size() && isAsciiDigit(text_[pos_])) ++pos_, digit = true;
            }
            // Digits on one side of the point are enough, as in .5 or 5., but a lone point is
            // invalid.
            if (!digit) return finish(Token::Invalid);
            if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
                ++pos_;
                if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
                // Once an e follows the digits an exponent is required, so 2e and 2e+ are invalid
                // rather than a 2 followed by a name.
                if (pos_ >= text_.size() || !isAsciiDigit(text_[pos_])) return finish(Token::Invalid);
                while (pos_ < text_.size() && isAsciiDigit(text_[pos_])) ++pos_;
            }
            // Must come before toNumber, which reads the token_ set here.
            finish(Token::Number);
            number_ = toNumber(token_);
            return;
        }
        if (isAsciiLetter(c) || c == '_') {
            ++pos_;
            // Points belong to the name, so a dotted property path is a single token.
            while (pos_ < text_.size() && (isAsciiLetter(text_[pos_]) || isAsciiDigit(text_[pos_]) ||
                                           text_[pos_] == '_' || text_[pos_] == '.'))
                ++pos_;
            return finish(Token::Identifier);
        }
        // Steps over the character first, so that finish cuts a token of length one, for an
        // unknown character too.
        ++pos_;
        switch (c) {
            case '+': return finish(Token::Plus);
            case '-': return finish(Token::Minus);
            case '*': return finish(Token::Star);
            case '/': return finish(Token::Slash);
            case '(': return finish(Token::Open);
            case ')': return finish(Token::Close);
            case ',': return finish(Token::Comma);
            default: return finish(Token::Invalid);
        }
    }

    void emit(AnalogOp op, double constant = 0.0, std::uint32_t index = 0) {
        program_.push_back({op, constant, index});
    }

    // The loop makes equal operators group from the left: 8 - 3 - 2 becomes 8, 3, Sub, 2, Sub and
    // gives 3. The operator is saved before next() overwrites kind_.
    void parseAdd() {
        parseMul();
        while (kind_ == Token::Plus || kind_ == Token::Minus) {
            const AnalogOp op = kind_ == Token::Plus ? AnalogOp::Add : AnalogOp::Sub;
            next();
            parseMul();
            emit(op);
        }
    }
    // Called for each operand of parseAdd, so products are emitted first: 2 + 3 * 4 becomes 2, 3,
    // 4, Mul, Add.
    void parseMul() {
        parseUnary();
        while (kind_ == Token::Star || kind_ == Token::Slash) {
            const AnalogOp op = kind_ == Token::Star ? AnalogOp::Mul : AnalogOp::Div;
            next();
            parseUnary();
            emit(op);
        }
    }

    // Each way the grammar can recurse, through a sign, a parenthesis or a call, passes here,
    // which bounds the use of the call stack. The matching decrement is skipped on a throw, as the
    // parser is then discarded.
    void enter() {
        if (++depth_ > kMaxExpressionNesting) throw ParseError{"Expression nested too deeply"};
    }

    void parseUnary() {
        switch (kind_) {
            case Token::Number:
                emit(AnalogOp::Const, number_);
                next();
                return;
            // A leading plus emits nothing but still counts towards the nesting.
            case Token::Plus:
                enter();
                next();
                parseUnary();
                --depth_;
                return;
            case Token::Minus:
                enter();
                next();
                parseUnary();
                // Follows the operand and binds tighter than a product: -2 * 3 becomes 2, Neg, 3,
                // Mul.
                emit(AnalogOp::Neg);
                --depth_;
                return;
            case Token::Open:
                enter();
                next();
                parseAdd();
                if (kind_ != Token::Close) throw ParseError{"Expected ')'"};
                next();
                --depth_;
                return;
            case Token::Identifier: {
                // Copied before next() replaces token_ with the token that decides between a call
                // and a property.
                const std::string name(token_);
                next();
                if (kind_ == Token::Open) return parseCall(name);
                // An analog property hides a digital one of the same name. Digital loads are not
                // recorded as dependencies, because only analog properties are put in order.
                if (auto index = analog_.find(name)) {
                    emit(AnalogOp::LoadAnalog, 0.0, *index);
                    dependencies_.push_back(*index);
                } else if (auto digitalIndex = digital_.find(name)) {
                    emit(AnalogOp::LoadDigital, 0.0, *digitalIndex);
                } else {
                    throw ParseError{"Unknown property: " + name};
                }
                return;
            }
            default: throw ParseError{"Expected number, property or function"};
        }
    }

    // The arguments are compiled before the function name is looked up, so an error inside them is
    // reported ahead of an unknown function.
    void parseCall(const std::string& name) {
        enter();
        next();
        int arguments = 0;
        // An empty list is let through here and fails at the argument count below.
        if (kind_ != Token::Close) {
            parseAdd();
            ++arguments;
            while (kind_ == Token::Comma) {
                // Another expression has to follow the comma, so min(1,) is refused.
                next();
                parseAdd();
                ++arguments;
            }
        }
        if (kind_ != Token::Close) throw ParseError{"Expected ')' after " + name};
        next();
        const Function* function = nullptr;
        for (const auto& f : kFunctions)
            if (f.name == name) function = &f;
        if (!function) throw ParseError{"Unknown function: " + name};
        // The evaluator takes a fixed number of operands for each operation; a wrong count would
        // make it read the wrong stack slots.
        if (function->arguments != arguments) throw ParseError{"Invalid argument count for " + name};
        // Comes after the arguments: clamp(7, 0, 5) becomes 7, 0, 5, Clamp.
        emit(function->op);
        --depth_;
    }

    std::string_view text_;
    const NameIndex& analog_;
    const DigitalEngine& digital_;
    std::vector<AnalogInstruction>& program_;
    std::vector<std::uint32_t>& dependencies_;
    // Just past the current token, where the next scan starts.
    std::size_t pos_ = 0;
    Token kind_ = Token::End;
    // A view into text_, empty at the end of the text.
    std::string_view token_;
    double number_ = 0.0;
    int depth_ = 0;
};

}  // namespace

// Returns nothing on success and the message otherwise. Empty text is an error too, since
// parseUnary finds End where it needs an operand.
std::optional<std::string> compileAnalogExpression(std::string_view text, const NameIndex& analog,
                                                   const DigitalEngine& digital,
                                                   std::vector<AnalogInstruction>& program,
                                                   std::vector<std::uint32_t>& dependencies) {
    try {
        Parser(text, analog, digital, program, dependencies).parse();
    } catch (const ParseError& e) {
        return e.message;
    }
    return std::nullopt;
}

}  // namespace sonnarius::logic
