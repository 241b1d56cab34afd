#include "shell-fw/message_box.hpp"

#include <gtk/gtk.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "app_core.hpp"

namespace velmir::shell_fw {
namespace {

// Where the box's answer meets the thread that waits for it.
struct AnswerSlot {
    std::mutex mutex;
    std::condition_variable answered;
    std::optional<YesNoAnswer> answer;

    void give(YesNoAnswer value) {
        {
            std::lock_guard lock(mutex);
            if (!answer) answer = value;
        }
        answered.notify_all();
    }
};

void on_response(GtkDialog* dialog, gint response, gpointer data) {
    auto* slot = static_cast<std::shared_ptr<AnswerSlot>*>(data);
    (*slot)->give(response == GTK_RESPONSE_YES ? YesNoAnswer::Yes : YesNoAnswer::No);
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

void forget_slot(gpointer data, GClosure*) {
    auto* slot = static_cast<std::shared_ptr<AnswerSlot>*>(data);
    // A box destroyed without a response (the app ending) answers No.
    (*slot)->give(YesNoAnswer::No);
    delete slot;
}

void show_box(const YesNoQuestion& question, const std::shared_ptr<AnswerSlot>& slot) {
    GtkWidget* box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING,
                                            GTK_BUTTONS_YES_NO, "%s", question.text.c_str());
    // The toolkit no longer draws an icon for the message type; a question that cannot be
    // undone shows its warning sign all the same, left of the text.
    GtkWidget* text = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(box));
    if (GtkWidget* row = gtk_widget_get_parent(text); row != nullptr && GTK_IS_BOX(row)) {
        GtkWidget* sign = gtk_image_new_from_icon_name("dialog-warning", GTK_ICON_SIZE_DIALOG);
        gtk_widget_set_valign(sign, GTK_ALIGN_START);
        gtk_box_pack_start(GTK_BOX(row), sign, FALSE, FALSE, 0);
        gtk_box_reorder_child(GTK_BOX(row), sign, 0);
    }
    gtk_window_set_title(GTK_WINDOW(box), question.title.c_str());
    gtk_window_set_keep_above(GTK_WINDOW(box), TRUE);
    gtk_window_set_position(GTK_WINDOW(box), GTK_WIN_POS_CENTER);
    gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_NO);
    g_signal_connect_data(box, "response", G_CALLBACK(on_response),
                          new std::shared_ptr<AnswerSlot>(slot), forget_slot,
                          static_cast<GConnectFlags>(0));
    gtk_widget_show_all(box);
    // The default button also holds the focus, so a stray Enter or Space means No.
    if (GtkWidget* no = gtk_dialog_get_widget_for_response(GTK_DIALOG(box), GTK_RESPONSE_NO)) {
        gtk_widget_grab_focus(no);
    }
    gtk_window_present(GTK_WINDOW(box));
}

}  // namespace

YesNoAnswer ask_yes_no(const AppHandle& app, const YesNoQuestion& question) {
    AppCore& core = *app.core();
    if (core.on_main_thread() || core.loop_state.load() != LoopState::Running) {
        return YesNoAnswer::No;
    }
    auto slot = std::make_shared<AnswerSlot>();
    core.post([question, slot] { show_box(question, slot); });
    std::unique_lock lock(slot->mutex);
    while (!slot->answered.wait_for(lock, std::chrono::milliseconds(100),
                                    [&] { return slot->answer.has_value(); })) {
        if (core.loop_state.load() != LoopState::Running) return YesNoAnswer::No;
    }
    return *slot->answer;
}

}  // namespace velmir::shell_fw
