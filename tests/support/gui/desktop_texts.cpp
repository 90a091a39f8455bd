/*
 * Reads texts from GTK widgets through calls looked up by name, and drives a box from opening to
 * answer. shownBoxTexts queues the opening, polls with a timer until shownDesktopWindow finds the
 * box, collects its texts and then cancels it. The lookups can give null, so each helper checks
 * its calls before using them.
 */
#include "tests/support/gui/desktop_texts.h"

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/timer.h>
#include <wx/toplevel.h>

#include <dlfcn.h>

#include <chrono>

#include "tests/support/gui/event_loop.h"


namespace sonnarius::gui::testing {
namespace {

// The few calls of the desktop library this needs, looked up in the process (the toolkit loaded
// it), so that tests need none of its headers.
template <typename Call>
Call call(const char* name) {
    // RTLD_DEFAULT searches what the process has already loaded; nothing is loaded for the lookup.
    return reinterpret_cast<Call>(::dlsym(RTLD_DEFAULT, name));
}

using TypeOf = unsigned long (*)();
using IsA = int (*)(void*, unsigned long);
using TextOf = const char* (*)(void*);
using EachChild = void (*)(void*, void (*)(void*, void*), void*);
// Laid over the library's own GList nodes, so the order and types of the fields must stay as they
// are.
struct List {
    void* data;
    List* next;
    List* prev;
};
using ListOf = List* (*)(void*);
using FreeList = void (*)(List*);

// The check is looked up once, but the type getter at each call, because its name differs between
// callers.
bool isA(void* widget, const char* typeGetter) {
    static const auto check = call<IsA>("g_type_check_instance_is_a");
    const auto type = call<TypeOf>(typeGetter);
    return check != nullptr && type != nullptr && check(widget, type()) != 0;
}

// Has the signature gtk_container_forall expects, so that it can pass itself on for the children;
// `into` is the vector of texts.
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
            // Frees the list's nodes only: the columns stay the tree view's, and their titles were
            // copied into `texts`.
            free(all);
        }
    }
    // Not an else: a tree view is a container too. The forall call, unlike foreach, also visits
    // internal children.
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

void* shownDesktopWindow(const std::string& title, const void* except) {
    static const auto toplevels = call<List* (*)()>("gtk_window_list_toplevels");
    static const auto titleOf = call<TextOf>("gtk_window_get_title");
    static const auto mapped = call<int (*)(void*)>("gtk_widget_get_mapped");
    static const auto free = call<FreeList>("g_list_free");
    if (toplevels == nullptr || titleOf == nullptr || mapped == nullptr || free == nullptr) return nullptr;
    void* found = nullptr;
    List* all = toplevels();
    for (List* w = all; w != nullptr && found == nullptr; w = w->next) {
        const char* text = titleOf(w->data);
        if (w->data != except && text != nullptr && title == text && mapped(w->data) != 0) found = w->data;
    }
    // The list belongs to the caller, the windows in it do not, so `found` stays usable after
    // this.
    free(all);
    return found;
}

bool cancelDesktopDialog(void* widget) {
    static const auto respond = call<void (*)(void*, int)>("gtk_dialog_response");
    constexpr int kResponseCancel = -6;  // GTK_RESPONSE_CANCEL
    if (respond == nullptr || !isA(widget, "gtk_dialog_get_type")) return false;
    respond(widget, kResponseCancel);
    return true;
}

// A modal box keeps `open` from returning while its own loop runs. The timer still fires in that
// loop, and its handler reads and answers the box, which lets `open` return.
std::optional<std::vector<std::string>> shownBoxTexts(const std::string& title, const void* except, const std::function<void()>& open) {
    std::vector<std::string> shown;
    bool read = false;
    wxTimer look;
    look.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        void* box = shownDesktopWindow(title, except);
        // Once read, later ticks do nothing, so the box is answered once even if it is still on
        // the screen.
        if (box == nullptr || read) return;
        read = true;
        shown = desktopTexts(box);
        if (cancelDesktopDialog(box)) return;  // the desktop's own file dialog
        // A box of the toolkit's: the one whose loop runs now.
        for (wxWindow* window : wxTopLevelWindows)
            if (auto* dialog = dynamic_cast<wxDialog*>(window); dialog != nullptr && dialog->IsModal()) {
                // wxID_ANY means that no escape button was chosen, so the box ends with
                // wxID_CANCEL; an escape id of wxID_NO would end it with wxID_NO.
                dialog->EndModal(dialog->GetEscapeId() == wxID_ANY ? wxID_CANCEL : dialog->GetEscapeId());
                break;
            }
    });
    look.Start(50);
    bool returned = false;
    // Queued, so that `open` runs inside the event loop below and the wait's time limit is already
    // counting.
    wxTheApp->CallAfter([&] {
        open();
        returned = true;
    });
    const bool answered = runEventsUntil([&] { return returned; }, std::chrono::minutes(2));
    look.Stop();
    if (!answered || !read) return std::nullopt;
    return shown;
}

std::string desktopTypeWord(const char* category) {
    using Translate = const char* (*)(const char*, const char*);
    static const auto translate = call<Translate>("g_dgettext");
    if (translate == nullptr) return category;
    // Where the catalogue has no translation, g_dgettext gives `category` itself back.
    return translate("gtk30", category);
}

std::string joinedTexts(const std::vector<std::string>& texts) {
    std::string out;
    // "Open" and "Cancel" become "Open | Cancel"; an empty first text gets no separator after it.
    for (const std::string& t : texts) out += (out.empty() ? "" : " | ") + t;
    return out;
}

}  // namespace sonnarius::gui::testing
