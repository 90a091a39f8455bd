#include "player/logic/digital_expression.h"

#include "common/char_codes.h"

namespace sonnarius::logic {
namespace {

enum class Token { Identifier = 0, Not = 1, And = 2, Or = 3, Xor = 4, Open = 5, Close = 6, End = 7, Invalid = 8 };

constexpr bool isAlnum(char c) { return isAsciiLetter(c) || isAsciiDigit(c); }

struct ParseError {
    std::string message;
};

class Parser {
public:
    Parser(std::string_view text, const NameIndex& names, std::vector<DigitalInstruction>& program,
           std::vector<std::uint32_t>& dependencies)
        : text_(text), names_(names), program_(program), dependencies_(dependencies) {
        next();
    }

    void parse() {
        parseOr();
        if (kind_ != Token::End) throw ParseError{"Unexpected token '" + std::string(token_) + "'"};
    }

private:
    void next() {
        while (pos_ < text_.size() && isAsciiSpace(text_[pos_])) ++pos_;
        const std::size_t start = pos_;
        if (pos_ >= text_.size()) {
            kind_ = Token::End;
            token_ = {};
            return;
        }
        const char c = text_[pos_];
        const auto two = [&](char second) { return pos_ + 1 < text_.size() && text_[pos_ + 1] == second; };
        if (isAlnum(c) || c == '_' || c == '$') {
            ++pos_;
            while (pos_ < text_.size() &&
                   (isAlnum(text_[pos_]) || text_[pos_] == '_' || text_[pos_] == '.' || text_[pos_] == '$'))
                ++pos_;
            kind_ = Token::Identifier;
        } else if (c == '!') {
            ++pos_;
            kind_ = Token::Not;
        } else if (c == '&' && two('&')) {
            pos_ += 2;
            kind_ = Token::And;
        } else if (c == '|' && two('|')) {
            pos_ += 2;
            kind_ = Token::Or;
        } else if (c == '^') {
            ++pos_;
            kind_ = Token::Xor;
        } else if (c == '(') {
            ++pos_;
            kind_ = Token::Open;
        } else if (c == ')') {
            ++pos_;
            kind_ = Token::Close;
        } else {
            ++pos_;
            kind_ = Token::Invalid;
        }
        token_ = text_.substr(start, pos_ - start);
    }

    void emit(DigitalOp op, std::uint32_t index = 0) { program_.push_back({op, index}); }

    void parseOr() {
        parseXor();
        while (kind_ == Token::Or) {
            next();
            parseXor();
            emit(DigitalOp::Or);
        }
    }
    void parseXor() {
        parseAnd();
        while (kind_ == Token::Xor) {
            next();
            parseAnd();
            emit(DigitalOp::Xor);
        }
    }
    void parseAnd() {
        parseUnary();
        while (kind_ == Token::And) {
            next();
            parseUnary();
            emit(DigitalOp::And);
        }
    }
    void parseUnary() {
        if (kind_ == Token::Not || kind_ == Token::Open) {
            if (++depth_ > kMaxExpressionNesting) throw ParseError{"Expression nested too deeply"};
            if (kind_ == Token::Not) {
                next();
                parseUnary();
                emit(DigitalOp::Not);
            } else {
                next();
                parseOr();
                if (kind_ != Token::Close) throw ParseError{"Missing ')'"};
                next();
            }
            --depth_;
            return;
        }
        if (kind_ == Token::Identifier) {
            const auto index = names_.find(token_);
            if (!index) throw ParseError{"Unknown property '" + std::string(token_) + "'"};
            emit(DigitalOp::Load, *index);
            dependencies_.push_back(*index);
            next();
            return;
        }
        throw ParseError{"Expected property or '!' or '('"};
    }

    std::string_view text_;
    const NameIndex& names_;
    std::vector<DigitalInstruction>& program_;
    std::vector<std::uint32_t>& dependencies_;
    std::size_t pos_ = 0;
    Token kind_ = Token::End;
    std::string_view token_;
    int depth_ = 0;
};

}  // namespace

std::optional<std::string> compileDigitalExpression(std::string_view text, const NameIndex& names,
                                                    std::vector<DigitalInstruction>& program,
                                                    std::vector<std::uint32_t>& dependencies) {
    try {
        Parser(text, names, program, dependencies).parse();
    } catch (const ParseError& e) {
        return e.message;
    }
    return std::nullopt;
}

}  // namespace sonnarius::logic
