#pragma once
#include <charconv>
#include <optional>
#include <string>

// "name=value" lines of a settings record, one field a line under the field's own name: switches
// as 0 or 1, numbers in their shortest exact decimal form (the same in every locale), unset
// values empty. Any thread.
namespace sonnarius::program {

class FieldLines {
public:
    void add(const char* name, const std::string& value) {
        text_ += name;
        text_ += '=';
        text_ += value;
        text_ += '\n';
    }
    void add(const char* name, const char* value) { add(name, std::string(value)); }
    void add(const char* name, bool value) { add(name, value ? "1" : "0"); }
    template <class T>
    void number(const char* name, T value) {
        char digits[64];
        const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        add(name, std::string(digits, end));
    }
    template <class T>
    void optional(const char* name, const std::optional<T>& value) {
        if (value)
            number(name, *value);
        else
            add(name, "");
    }
    void heading(const char* name) {
        text_ += '[';
        text_ += name;
        text_ += "]\n";
    }
    std::string take() { return std::move(text_); }

private:
    std::string text_;
};

}  // namespace sonnarius::program
