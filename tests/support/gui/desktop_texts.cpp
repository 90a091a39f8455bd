#include "tests/support/gui/desktop_texts.h"

#include <dlfcn.h>


namespace sonnarius::gui::testing {
namespace {

// The few calls of the desktop library this needs, looked up in the process (the toolkit loaded
// it), so that tests need none of its headers.
template <typename Call>
Call call(const char* name) {
    return reinterpret_cast<Call>(::dlsym(RTLD_DEFAULT, name));
}

using TypeOf = unsigned long (*)();
using IsA = int (*)(void*, unsigned long);
using TextOf = const char* (*)(void*);
using EachChild = void (*)(void*, void (*)(void*, void*), void*);
struct List {
    void* data;
    List* next;
    List* prev;
};
using ListOf = List* (*)(void*);
using FreeList = void (*)(List*);

bool isA(void* widget, const char* typeGetter) {
    static const auto check = call<IsA>("g_type_check_instance_is_a");
    const auto type = call<TypeOf>(typeGetter);
    return check != nullptr && type != nullptr && check(widget, type()) != 0;
}

void collect(void* widget, void* into) {
    auto& texts = *static_cast<std::vector<std::string>*>(into);
    if (isA(widget, "gtk_label_get_type")) {
        static const auto label = call<TextOf>("gtk_label_get_text");
        if (const char* text = label != nullptr ? label(widget) : nullptr; text != nullptr && *text != '\0')
            texts.emplace_back(text);
    }
    if (isA(widget, "gtk_tree_view_get_type")) {
        static const auto columns = call<ListOf>("gtk_tree_view_get_columns");
        static const auto title = call<TextOf>("gtk_tree_view_column_get_title");
        static const auto free = call<FreeList>("g_list_free");
        if (columns != nullptr && title != nullptr && free != nullptr) {
            List* all = columns(widget);
            for (List* c = all; c != nullptr; c = c->next)
                if (const char* text = title(c->data); text != nullptr && *text != '\0') texts.emplace_back(text);
            free(all);
        }
    }
    if (isA(widget, "gtk_container_get_type")) {
        static const auto forall = call<EachChild>("gtk_container_forall");
        if (forall != nullptr) forall(widget, collect, into);
    }
}

}  // namespace

std::vector<std::string> desktopTexts(void* widget) {
    std::vector<std::string> texts;
    if (widget != nullptr) collect(widget, &texts);
    return texts;
}

std::string desktopTypeWord(const char* category) {
    using Translate = const char* (*)(const char*, const char*);
    static const auto translate = call<Translate>("g_dgettext");
    if (translate == nullptr) return category;
    return translate("gtk30", category);
}

}  // namespace sonnarius::gui::testing
