/*
 * Turns the text of a boolean expression into postfix instructions in a single pass, without
 * building a tree. The lexer holds one token of lookahead; one parse method per precedence level
 * consumes it and emits an operator only after its operands, so the result can run on a stack.
 * Property names are resolved to indices while parsing. Errors travel as a private exception,
 * which compileDigitalExpression turns into the returned message.
 */
#include "player/logic/digital_expression.h"

#include "common/char_codes.h"

namespace sonnarius::logic {
namespace {

enum class DigitalToken {
    Identifier = 0,
    Not = 1,
    And = 2,
    Or = 3,
    Xor = 4,
    Open = 5,
    Close = 6,
    End = 7,
    Invalid = 8
};

constexpr bool isAlnum(char c) { return isAsciiLetter(c) || isAsciiDigit(c); }

struct DigitalParseError {
    std::string message;
};

class DigitalParser {
public:
    DigitalParser(std::string_view text, const NameIndex& names, std::vector<DigitalInstruction>& program,
                  std::vector<std::uint32_t>& dependencies)
        : text_(text), names_(names), program_(program), dependencies_(dependencies) {
        // Each parse method expects the current token to be loaded already, so the first one is
        // read here.
        next();
    }

    void parse() {
        parseOr();
        // Only the end may follow a complete expression: "a b" parses a and then reports 'b'.
        if (kind_ != DigitalToken::End) throw DigitalParseError{"Unexpected token '" + std::string(token_) + "'"};
    }

private:
    void next() {
        while (pos_ < text_.size() && isAsciiSpace(text_[pos_])) ++pos_;
        const std::size_t start = pos_;
        if (pos_ >= text_.size()) {
            kind_ = DigitalToken::End;
            token_ = {};
            return;
        }
        const char c = text_[pos_];
        const auto two = [&](char second) { return pos_ + 1 < text_.size() && text_[pos_ + 1] == second; };
        // A name may begin with a digit and contain dots, but not begin with a dot:
        // "stop_1.selected" is one token.
        if (isAlnum(c) || c == '_' || c == '$') {
            ++pos_;
            while (pos_ < text_.size() &&
                   (isAlnum(text_[pos_]) || text_[pos_] == '_' || text_[pos_] == '.' || text_[pos_] == '$'))
                ++pos_;
            kind_ = DigitalToken::Identifier;
        } else if (c == '!') {
            ++pos_;
            kind_ = DigitalToken::Not;
        } else if (c == '&' && two('&')) {
            pos_ += 2;
            kind_ = DigitalToken::And;
        } else if (c == '|' && two('|')) {
            pos_ += 2;
            kind_ = DigitalToken::Or;
        } else if (c == '^') {
            ++pos_;
            kind_ = DigitalToken::Xor;
        } else if (c == '(') {
            ++pos_;
            kind_ = DigitalToken::Open;
        } else if (c == ')') {
            ++pos_;
            kind_ = DigitalToken::Close;
        } else {
            // An unknown character becomes a token of its own, and so does a lone '&' or '|': "a &
            // b" ends with Unexpected token '&'.
            ++pos_;
            kind_ = DigitalToken::Invalid;
        }
        token_ = text_.substr(start, pos_ - start);
    }

    void emit(DigitalOp op, std::uint32_t index = 0) { program_.push_back({op, index}); }

    // The loosest operator is parsed outermost, so tighter ones are emitted first: "a || b && !c"
    // gives Load a, Load b, Load c, Not, And, Or.
    void parseOr() {
        parseXor();
        while (kind_ == DigitalToken::Or) {
            next();
            parseXor();
            emit(DigitalOp::Or);
        }
    }
    void parseXor() {
        parseAnd();
        while (kind_ == DigitalToken::Xor) {
            next();
            parseAnd();
            emit(DigitalOp::Xor);
        }
    }
    void parseAnd() {
        parseUnary();
        while (kind_ == DigitalToken::And) {
            next();
            parseUnary();
            emit(DigitalOp::And);
        }
    }
    void parseUnary() {
        if (kind_ == DigitalToken::Not || kind_ == DigitalToken::Open) {
            // '!' and '(' both recurse, so both count: "!(a)" uses two levels.
            if (++depth_ > kMaxExpressionNesting) throw DigitalParseError{"Expression nested too deeply"};
            if (kind_ == DigitalToken::Not) {
                next();
                // Recursing here and not into parseAnd ties '!' to the next operand alone: "!a &&
                // b" gives Load a, Not, Load b, And.
                parseUnary();
                emit(DigitalOp::Not);
            } else {
                next();
                parseOr();
                if (kind_ != DigitalToken::Close) throw DigitalParseError{"Missing ')'"};
                next();
            }
            --depth_;
            return;
        }
        if (kind_ == DigitalToken::Identifier) {
            const auto index = names_.find(token_);
            if (!index) throw DigitalParseError{"Unknown property '" + std::string(token_) + "'"};
            emit(DigitalOp::Load, *index);
            dependencies_.push_back(*index);
            next();
            return;
        }
        throw DigitalParseError{"Expected property or '!' or '('"};
    }

    std::string_view text_;
    const NameIndex& names_;
    std::vector<DigitalInstruction>& program_;
    std::vector<std::uint32_t>& dependencies_;
    std::size_t pos_ = 0;
    DigitalToken kind_ = DigitalToken::End;
    std::string_view token_;
    int depth_ = 0;
};

}  // namespace

std::optional<std::string> compileDigitalExpression(std::string_view text, const NameIndex& names,
                                                    std::vector<DigitalInstruction>& program,
                                                    std::vector<std::uint32_t>& dependencies) {
    try {
        DigitalParser(text, names, program, dependencies).parse();
    } catch (const DigitalParseError& e) {
        // Instructions emitted before the error stay in the vectors: "a &&" has already appended
        // Load a and its dependency.
        return e.message;
    }
    return std::nullopt;
}

}  // namespace sonnarius::logic
