/*
 * Shows the GTK open-file dialog on the event loop's thread while the calling thread waits for the
 * outcome. choose_file_to_open posts show_dialog to the loop and blocks on a shared ChoiceSlot,
 * which the response handler fills with a path, an empty choice for a cancel, or an error. The
 * slot is shared because the caller may give up when the loop stops while the dialog still refers
 * to it.
 */
#include "shell-fw/file_dialog.hpp"

#include <gtk/gtk.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <variant>

#include "app_core.hpp"
#include "window_impl.hpp"

namespace velmir::shell_fw {
namespace {

using Choice = Result<std::optional<std::filesystem::path>, FileDialogError>;

// Where the dialog's outcome meets the thread that waits for it.
struct ChoiceSlot {
    std::mutex mutex;
    std::condition_variable answered;
    std::optional<Choice> choice;

    void give(Choice value) {
        {
            std::lock_guard lock(mutex);
            // The first outcome stays; forget_slot relies on this, as it reports NotRunning even
            // after a normal response.
            if (!choice) choice = std::move(value);
        }
        answered.notify_all();
    }
};

void on_response(GtkNativeDialog* native, gint response, gpointer data) {
    auto* slot = static_cast<std::shared_ptr<ChoiceSlot>*>(data);
    if (response != GTK_RESPONSE_ACCEPT) {
        (*slot)->give(std::optional<std::filesystem::path>());
    } else if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(native))) {
        (*slot)->give(std::optional<std::filesystem::path>(std::filesystem::path(name)));
        g_free(name);
    } else {
        // Only local files are offered; a choice without a path is no file we can open.
        (*slot)->give(FileDialogError::Failed);
    }
    // Drops the reference made in show_dialog. Once the dialog is finalized, its signal closure
    // goes too, and forget_slot frees the handler's hold on the slot.
    g_object_unref(native);
}

void forget_slot(gpointer data, GClosure*) {
    auto* slot = static_cast<std::shared_ptr<ChoiceSlot>*>(data);
    // A dialog gone without a response (the app ending) chose nothing.
    (*slot)->give(FileDialogError::NotRunning);
    delete slot;
}

void show_dialog(AppCore& core, const OpenFileDialog& dialog,
                 const std::shared_ptr<ChoiceSlot>& slot) {
    GtkWindow* owner = nullptr;
    if (!dialog.owner.empty()) {
        // Only a visible window can own the dialog; with an unknown or hidden one it opens without
        // an owner and is not modal.
        if (WindowImpl* window = core.find_window(dialog.owner);
            window != nullptr && gtk_widget_get_visible(window->window)) {
            owner = GTK_WINDOW(window->window);
        }
    }
    GtkFileChooserNative* native = gtk_file_chooser_native_new(
        dialog.title.c_str(), owner, GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
    if (native == nullptr) {
        slot->give(FileDialogError::Failed);
        return;
    }
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    gtk_file_chooser_set_select_multiple(chooser, FALSE);
    if (!dialog.folder.empty()) gtk_file_chooser_set_current_folder(chooser, dialog.folder.c_str());
    for (const FileTypeFilter& entry : dialog.filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, entry.name.c_str());
        for (const std::string& pattern : entry.patterns) {
            gtk_file_filter_add_pattern(filter, pattern.c_str());
        }
        gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), owner != nullptr ? TRUE : FALSE);
    // The handler gets its own heap-held shared_ptr, which keeps the slot alive after this
    // function returns; forget_slot deletes it when the closure is destroyed.
    g_signal_connect_data(native, "response", G_CALLBACK(on_response),
                          new std::shared_ptr<ChoiceSlot>(slot), forget_slot,
                          static_cast<GConnectFlags>(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

}  // namespace

Choice choose_file_to_open(const AppHandle& app, const OpenFileDialog& dialog) {
    AppCore& core = *app.core();
    // On the main thread the wait below would block the very loop that has to show the dialog and
    // deliver its response.
    if (core.on_main_thread() || core.loop_state.load() != LoopState::Running) {
        return FileDialogError::NotRunning;
    }
    auto slot = std::make_shared<ChoiceSlot>();
    core.post([owner = app.core(), dialog, slot] { show_dialog(*owner, dialog, slot); });
    std::unique_lock lock(slot->mutex);
    // The wait wakes every 100 ms to look at the loop state, since a posted task or an open dialog
    // may never give an answer once the loop stops. A choice already present is returned before
    // that state is looked at.
    while (!slot->answered.wait_for(lock, std::chrono::milliseconds(100),
                                    [&] { return slot->choice.has_value(); })) {
        if (core.loop_state.load() != LoopState::Running) return FileDialogError::NotRunning;
    }
    return std::move(*slot->choice);
}

}  // namespace velmir::shell_fw
