/*
 * Lets a test thread act on a running app and look inside it: tray and popup items, dialogs,
 * pictures of windows, web processes and scripts. Toolkit objects are touched on the main thread,
 * where the window is looked up again by its label, and a missing one becomes false, zero, no
 * value or an error. Scripts and page calls start there too and answer through a ScriptSlot, which
 * the test thread waits on in wait_for_outcome. For first frames, keep_first_shown_frame has to
 * come before the window is mapped; first_shown_frame then reads what the map handler stored.
 */
#include "test_hooks.hpp"

#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>

#include "app_core.hpp"
#include "popup_menus.hpp"
#include "tray.hpp"
#include "window_impl.hpp"

namespace velmir::test {
namespace {

// Where one answer passes from the main thread to the waiting test. It is shared, so an answer
// that comes after the wait timed out still has somewhere to land. An empty outcome means no
// answer yet; mutex guards it. as_text is set before the script starts and only read after that.
struct ScriptSlot {
    bool as_text = false;  // the result is a string, given as it is
    std::mutex mutex;
    std::condition_variable done;
    std::optional<Result<std::string, ScriptError>> outcome;
};

// Gives the plain text of a string, or the JSON text of a value of whatever type. A script
// returning the string ok gives ok with as_text, but "ok" with its quotes without it.
Result<std::string, ScriptError> script_result(JSCValue* value, bool as_text) {
    if (as_text) {
        if (!jsc_value_is_string(value)) return ScriptError{"the script gave no text"};
        // The text's bytes with their length: one copy, no search for its end.
        GBytes* bytes = jsc_value_to_string_as_bytes(value);
        gsize size = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        std::string out(data, size);
        g_bytes_unref(bytes);
        return out;
    }
    // Undefined has no JSON form, so it comes back as the word undefined, as does a value that
    // cannot be turned into JSON.
    gchar* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
    std::string out(json == nullptr ? "undefined" : json);
    g_free(json);
    return out;
}

void on_script_done(GObject* view, GAsyncResult* result, gpointer data) {
    // start_script allocated this shared_ptr to get it through the C callback. Owning it here
    // frees it on each path out, while the waiter's own reference keeps the slot alive.
    std::unique_ptr<std::shared_ptr<ScriptSlot>> slot(
        static_cast<std::shared_ptr<ScriptSlot>*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view),
                                                                            result, &error);
    // The outcome is built before the lock is taken, so the waiter is held up only for the move.
    std::optional<Result<std::string, ScriptError>> outcome;
    if (value == nullptr) {
        outcome.emplace(ScriptError{error != nullptr ? error->message : "failed"});
        if (error != nullptr) g_error_free(error);
    } else {
        outcome.emplace(script_result(value, (*slot)->as_text));
        g_object_unref(value);
    }
    std::lock_guard lock((*slot)->mutex);
    (*slot)->outcome = std::move(outcome);
    (*slot)->done.notify_all();
}

// Hands the answer to whoever waits in the slot, as the page's bridge would have received it.
class SlotSink final : public shell_fw::ReplySink {
  public:
    SlotSink(std::string command, std::shared_ptr<ScriptSlot> slot)
        : ReplySink(std::move(command)), slot_(std::move(slot)) {}
    // Called here rather than left to the base class: during this destructor a virtual call still
    // reaches this deliver and slot_ is still alive.
    ~SlotSink() override { answer_if_dropped(); }
    SlotSink(const SlotSink&) = delete;
    SlotSink& operator=(const SlotSink&) = delete;

  protected:
    void deliver(SecureString reply) override {
        std::lock_guard lock(slot_->mutex);
        slot_->outcome.emplace(std::string(reply));
        slot_->done.notify_all();
    }

  private:
    std::shared_ptr<ScriptSlot> slot_;
};

// Blocks the calling thread until the slot is filled. Script answers arrive through the main loop,
// so calling this on the main thread would hold up the very answer it waits for.
Result<std::string, ScriptError> wait_for_outcome(ScriptSlot& slot,
                                                  std::chrono::milliseconds timeout) {
    std::unique_lock lock(slot.mutex);
    // The predicate covers an answer that came before the wait began, as well as spurious wakeups.
    // A timeout cancels nothing; the script goes on.
    if (!slot.done.wait_for(lock, timeout, [&] { return slot.outcome.has_value(); })) {
        return ScriptError{"timed out"};
    }
    // Moves the answer out, so a slot serves one wait only.
    return std::move(*slot.outcome);
}

}  // namespace

// The id is copied into the lambda, so the main thread does not depend on the caller's view. False
// means no tray, an item that was not activated, or a call that did not run.
bool activate_tray_item(const shell_fw::AppHandle& app, std::string_view item_id) {
    auto core = app.core();
    return core
        ->call_on_main([core, id = std::string(item_id)] {
            return core->tray != nullptr && core->tray->activate(id);
        })
        .value_or(false);
}

// The optional is stored as it is, so passing no value takes an earlier override away.
void override_tray_host(const shell_fw::AppHandle& app, std::optional<bool> present) {
    auto core = app.core();
    core->call_on_main([core, present] {
        core->tray_host_override = present;
        return true;
    });
}

bool activate_popup_item(const shell_fw::AppHandle& app, std::string_view item_id) {
    auto core = app.core();
    return core
        ->call_on_main([core, id = std::string(item_id)] {
            // Only the last popup menu is looked at; with no popups the answer is false.
            return core->popups != nullptr && shell_fw::activate_item(core->popups->last(), id);
        })
        .value_or(false);
}

// Asks for the close as a window manager's close button would, so the app's own close handling can
// still refuse it. Nothing comes back, not even for an unknown label, so a test has to watch for
// the effect.
void request_close(const shell_fw::Window& window) {
    auto core = window.core();
    core->post([core, label = window.label()] {
        if (shell_fw::WindowImpl* w = core->find_window(label))
            gtk_window_close(GTK_WINDOW(w->window));
    });
}

namespace {

// For the main thread only. The list holds no references to its windows, so visit must not destroy
// one; only the list itself is freed here.
template <class F>
void each_toplevel(F visit) {
    GList* all = gtk_window_list_toplevels();
    for (GList* item = all; item != nullptr; item = item->next) visit(GTK_WINDOW(item->data));
    g_list_free(all);
}

// The mapped dialog of this type, if one shows.
GtkDialog* shown_dialog(GType type) {
    // If several such dialogs are mapped, the last one in the toolkit's list wins.
    GtkDialog* found = nullptr;
    each_toplevel([&](GtkWindow* window) {
        if (G_TYPE_CHECK_INSTANCE_TYPE(window, type) && gtk_widget_get_mapped(GTK_WIDGET(window)))
            found = GTK_DIALOG(window);
    });
    return found;
}

GtkDialog* shown_question_box() {
    return shown_dialog(GTK_TYPE_MESSAGE_DIALOG);
}

// Walks the widget tree depth first and adds the name of each visible image that was set by icon
// name. Images made from pixel data have no name and are passed over.
void collect_icons(GtkWidget* widget, gpointer data) {
    auto* names = static_cast<std::vector<std::string>*>(data);
    // A hidden widget ends the walk for everything inside it as well.
    if (!gtk_widget_get_visible(widget)) return;
    if (GTK_IS_IMAGE(widget) &&
        gtk_image_get_storage_type(GTK_IMAGE(widget)) == GTK_IMAGE_ICON_NAME) {
        const gchar* name = nullptr;
        gtk_image_get_icon_name(GTK_IMAGE(widget), &name, nullptr);
        if (name != nullptr) names->emplace_back(name);
    }
    // forall, unlike foreach, also visits a container's internal children, such as those a
    // composite widget builds for itself.
    if (GTK_IS_CONTAINER(widget)) gtk_container_forall(GTK_CONTAINER(widget), collect_icons, data);
}

}  // namespace

// No value stands for an unknown window, a window not yet realized and a call that did not run
// alike.
std::optional<shell_fw::PhysicalPosition> toolkit_position(const shell_fw::Window& window) {
    auto core = window.core();
    return core
        ->call_on_main(
            [core, label = window.label()]() -> std::optional<shell_fw::PhysicalPosition> {
                shell_fw::WindowImpl* w = core->find_window(label);
                // A widget has a GdkWindow only once it is realized, so a window never shown may
                // have none.
                GdkWindow* native = w == nullptr ? nullptr : gtk_widget_get_window(w->window);
                if (native == nullptr) return std::nullopt;
                int x = 0;
                int y = 0;
                gdk_window_get_position(native, &x, &y);
                // GDK positions are in logical pixels and the result is physical: at scale 2,
                // (100, 50) becomes (200, 100).
                const int scale = gdk_window_get_scale_factor(native);
                return shell_fw::PhysicalPosition{x * scale, y * scale};
            })
        .value_or(std::nullopt);
}

bool tooltip_shown(const shell_fw::AppHandle& app) {
    return app.core()
        ->call_on_main([] {
            bool shown = false;
            each_toplevel([&](GtkWindow* window) {
                // A tooltip is a toplevel of its own, told from other windows by its type hint. It
                // may stay in the list while hidden, so it must be mapped too.
                shown = shown || (gtk_widget_get_mapped(GTK_WIDGET(window)) &&
                                  gtk_window_get_type_hint(window) == GDK_WINDOW_TYPE_HINT_TOOLTIP);
            });
            return shown;
        })
        .value_or(false);
}

// No value means that no box shows; an empty list means a box without named icons.
std::optional<std::vector<std::string>> question_box_icons(const shell_fw::AppHandle& app) {
    return app.core()
        ->call_on_main([]() -> std::optional<std::vector<std::string>> {
            GtkDialog* box = shown_question_box();
            if (box == nullptr) return std::nullopt;
            std::vector<std::string> names;
            collect_icons(GTK_WIDGET(box), &names);
            return names;
        })
        .value_or(std::nullopt);
}

bool answer_question_box(const shell_fw::AppHandle& app, bool yes) {
    return app.core()
        ->call_on_main([yes] {
            GtkDialog* box = shown_question_box();
            if (box == nullptr) return false;
            // Emits the response signal that a click on the button would, so the app's own handler
            // takes the answer. True tells only that a box was there to answer.
            gtk_dialog_response(box, yes ? GTK_RESPONSE_YES : GTK_RESPONSE_NO);
            return true;
        })
        .value_or(false);
}

namespace {

GtkDialog* shown_file_dialog() {
    return shown_dialog(GTK_TYPE_FILE_CHOOSER_DIALOG);
}

}  // namespace

std::optional<std::string> file_dialog_folder(const shell_fw::AppHandle& app) {
    return app.core()
        ->call_on_main([]() -> std::optional<std::string> {
            GtkDialog* dialog = shown_file_dialog();
            if (dialog == nullptr) return std::nullopt;
            // The returned text belongs to the caller and is freed below. A dialog without a
            // current folder gives an empty string, which stays distinct from no value for no
            // dialog.
            gchar* folder = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog));
            std::string shown = folder == nullptr ? "" : folder;
            g_free(folder);
            return shown;
        })
        .value_or(std::nullopt);
}

bool cancel_file_dialog(const shell_fw::AppHandle& app) {
    return app.core()
        ->call_on_main([] {
            GtkDialog* dialog = shown_file_dialog();
            if (dialog == nullptr) return false;
            // Sends the cancel response to the dialog's handlers instead of destroying the window,
            // so the code that opened it learns the result.
            gtk_dialog_response(dialog, GTK_RESPONSE_CANCEL);
            return true;
        })
        .value_or(false);
}

bool exit_requested(const shell_fw::AppHandle& app) {
    // Read directly on the calling thread, without call_on_main, so the answer does not depend on
    // the loop still running.
    return app.core()->exit_requested.load();
}

// Fills in the window's drag record without a real drag. An unknown window is left without a sign
// to the caller.
void record_dropped_uris(const shell_fw::Window& window, std::vector<std::string> uris) {
    auto core = window.core();
    core->call_on_main([core, label = window.label(), uris = std::move(uris)] {
        shell_fw::WindowImpl* w = core->find_window(label);
        if (w == nullptr) return false;
        // A drag of its own, as the toolkit would hand it over.
        static const int drag = 0;
        w->dragged_uris = uris;
        // Both pointers get the address of the same static, so they match each other and stay
        // valid after the lambda ends. The number behind them carries no meaning.
        w->dragged_in = &drag;
        w->dropped_in = &drag;
        w->dropped_at = g_get_monotonic_time();
        return true;
    });
}

// Zero also stands for an unknown window or a call that did not run, so a test should know that
// the window exists.
std::size_t parked_answers(const shell_fw::Window& window) {
    auto core = window.core();
    return core
        ->call_on_main([core, label = window.label()]() -> std::size_t {
            shell_fw::WindowImpl* w = core->find_window(label);
            return w == nullptr ? 0 : w->parked.size();
        })
        .value_or(0);
}

// Reads the process table once, gathers all descendants of root, and keeps the live web processes
// among them. A root of 0 stands for this process.
std::vector<pid_t> web_processes(pid_t root) {
    // Each process's parent, name and state, from /proc: the web processes may sit under a
    // sandbox's own processes rather than right under this one, and one killed stays listed until
    // its parent reaps it.
    struct Process {
        pid_t parent = 0;
        std::string name;
        bool ended = false;
    };
    std::map<pid_t, Process> processes;
    std::error_code error;
    // With an error code given, a folder that cannot be opened yields no entries instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // A process may end between the listing and this read. Its record then keeps an empty name
        // and parent 0, so it matches nothing below.
        std::ifstream status(entry.path() / "status");
        Process process;
        for (std::string line; std::getline(status, line);) {
            // Each prefix is matched at the start of the line. "Name:" and "PPid:" with their tab
            // are six characters, hence substr(6): "PPid:\t412" gives 412.
            if (line.rfind("Name:\t", 0) == 0) process.name = line.substr(6);
            if (line.rfind("State:\t", 0) == 0)
                process.ended = line.find("Z (zombie)") != line.npos;
            if (line.rfind("PPid:\t", 0) == 0)
                process.parent = static_cast<pid_t>(std::stol(line.substr(6)));
        }
        processes[static_cast<pid_t>(std::stol(name))] = process;
    }
    std::set<pid_t> below{root != 0 ? root : getpid()};
    // The map is in pid order, and a child can have a lower pid than its parent, so one pass is
    // not enough. With root 100, 300 under 100 and 200 under 300, the first pass adds 300, the
    // second adds 200 and the third adds nothing and ends the loop.
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [pid, process] : processes) {
            if (below.count(process.parent) != 0 && below.insert(pid).second) grew = true;
        }
    }
    std::vector<pid_t> found;
    for (const pid_t pid : below) {
        const Process& process = processes[pid];
        // The kernel keeps only 15 characters of a process name, so the last letter of
        // WebKitWebProcess is cut off here.
        if (process.name.rfind("WebKitWebProces", 0) == 0 && !process.ended) found.push_back(pid);
    }
    return found;
}

std::size_t kill_web_processes() {
    std::size_t killed = 0;
    for (const pid_t pid : web_processes()) {
        // Counts the signals that were accepted, not the processes already gone; a test still has
        // to wait for their end.
        if (::kill(pid, SIGKILL) == 0) ++killed;
    }
    return killed;
}

// Reads the window's pixels as they are on the display, unlike drawn, which has the widgets paint
// again. The error tells an unknown window, one that cannot be read now and an app that does not
// answer apart.
Result<Image, shell_fw::WindowError> capture(const shell_fw::Window& window) {
    auto core = window.core();
    auto answer = core->call_on_main(
        [core, label = window.label()]() -> Result<Image, shell_fw::WindowError> {
            shell_fw::WindowImpl* w = core->find_window(label);
            if (w == nullptr) return shell_fw::WindowError::NoSuchWindow;
            GdkWindow* gdk_window = gtk_widget_get_window(w->window);
            if (gdk_window == nullptr || !gtk_widget_get_visible(w->window))
                return shell_fw::WindowError::Refused;
            const int width = gdk_window_get_width(gdk_window);
            const int height = gdk_window_get_height(gdk_window);
            GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(gdk_window, 0, 0, width, height);
            if (pixbuf == nullptr) return shell_fw::WindowError::Refused;
            // Makes a new picture with an alpha channel, opaque where the source had none. FALSE
            // means that no colour is turned transparent. As it is a copy, the source can be
            // released right after.
            GdkPixbuf* rgba = gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
            g_object_unref(pixbuf);
            Image image;
            image.width = gdk_pixbuf_get_width(rgba);
            image.height = gdk_pixbuf_get_height(rgba);
            const int stride = gdk_pixbuf_get_rowstride(rgba);
            const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
            for (int y = 0; y < image.height; ++y) {
                // Rows may be padded, so each starts at y * stride but only width * 4 bytes are
                // taken. A row 3 pixels wide gives 12 bytes, whatever the stride, and image.rgba
                // has no gaps.
                const guchar* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
                image.rgba.insert(image.rgba.end(), row, row + image.width * 4);
            }
            g_object_unref(rgba);
            return image;
        });
    // An empty outer answer means that the lambda gave no result at all; its own errors are inside
    // the answer.
    if (!answer) return shell_fw::WindowError::NotRunning;
    return std::move(*answer);
}

namespace {

// Written by the map handler on the main thread and read by the test thread, hence the mutex.
struct FirstFrames {
    std::mutex mutex;
    std::map<std::string, Image> by_label;
};

FirstFrames& first_frames() {
    // One store for the whole process: a picture outlives its window and app until
    // keep_first_shown_frame erases that label.
    static FirstFrames frames;
    return frames;
}

// What the toolkit would put on the screen now, drawn into a picture of the window's size.
Image drawn(GtkWidget* window) {
    const int width = gtk_widget_get_allocated_width(window);
    const int height = gtk_widget_get_allocated_height(window);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    gtk_widget_draw(window, cr);
    cairo_destroy(cr);
    // Cairo may still hold back drawing; the flush has to come before the bytes are read directly.
    cairo_surface_flush(surface);
    Image image;
    image.width = width;
    image.height = height;
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint32_t pixel = 0;
            // ARGB32 is a 32-bit number in the machine's byte order, so it is read whole and taken
            // apart by shifts, which works on either order. 0xFF102030 gives the bytes 10, 20, 30,
            // FF in hex. The colours stay multiplied by alpha, which makes no difference for
            // opaque pixels.
            std::memcpy(&pixel, data + static_cast<std::ptrdiff_t>(y) * stride + x * 4, 4);
            image.rgba.push_back(static_cast<std::uint8_t>(pixel >> 16));
            image.rgba.push_back(static_cast<std::uint8_t>(pixel >> 8));
            image.rgba.push_back(static_cast<std::uint8_t>(pixel));
            image.rgba.push_back(static_cast<std::uint8_t>(pixel >> 24));
        }
    }
    cairo_surface_destroy(surface);
    return image;
}

// Runs each time the window is mapped but stores a picture only if the label has none, so hiding
// and showing the window again does not replace the first frame.
gboolean on_first_map(GtkWidget* window, GdkEvent*, gpointer data) {
    const auto* label = static_cast<const std::string*>(data);
    FirstFrames& frames = first_frames();
    std::lock_guard lock(frames.mutex);
    if (frames.by_label.find(*label) == frames.by_label.end()) {
        frames.by_label.emplace(*label, drawn(window));
    }
    // FALSE lets the event go on to the other handlers.
    return FALSE;
}

}  // namespace

// Call this while the window is still hidden: the handler sees only later map events.
void keep_first_shown_frame(const shell_fw::Window& window) {
    auto core = window.core();
    {
        FirstFrames& frames = first_frames();
        std::lock_guard lock(frames.mutex);
        // Erased before the handler is connected, so that a picture from an earlier window with
        // the same label cannot pass for this one's.
        frames.by_label.erase(window.label());
    }
    core->call_on_main([core, label = window.label()] {
        if (shell_fw::WindowImpl* w = core->find_window(label)) {
            // The handler gets its own copy of the label, which the closure deletes when it is
            // disconnected or the window goes.
            g_signal_connect_data(
                w->window, "map-event", G_CALLBACK(on_first_map), new std::string(label),
                [](gpointer data, GClosure*) { delete static_cast<std::string*>(data); },
                G_CONNECT_DEFAULT);
        }
        return true;
    });
}

// Gives a copy made under the lock, or no value while the window has not been mapped since it was
// armed.
std::optional<Image> first_shown_frame(const shell_fw::Window& window) {
    FirstFrames& frames = first_frames();
    std::lock_guard lock(frames.mutex);
    const auto found = frames.by_label.find(window.label());
    if (found == frames.by_label.end()) return std::nullopt;
    return found->second;
}

// Counts distinct pixels but stops at enough, so the result is never above it. An enough of 2
// tells a blank picture from one with something on it without going through each pixel.
std::size_t colour_count(const Image& image, std::size_t enough) {
    std::set<std::uint32_t> colours;
    for (std::size_t at = 0; at + 4 <= image.rgba.size() && colours.size() < enough; at += 4) {
        std::uint32_t pixel = 0;
        // The pixel is compared as four raw bytes, alpha included, so the same colour with two
        // alphas counts twice. memcpy avoids an unaligned read.
        std::memcpy(&pixel, image.rgba.data() + at, 4);
        colours.insert(pixel);
    }
    return colours.size();
}

// GTK creates a widget's accessible object when it is first asked for, so the bare request is the
// whole effect and its result is dropped.
void make_view_accessible(const shell_fw::Window& window) {
    auto core = window.core();
    core->call_on_main([core, label = window.label()] {
        if (shell_fw::WindowImpl* w = core->find_window(label)) {
            (void)gtk_widget_get_accessible(GTK_WIDGET(w->view));
        }
        return true;
    });
}

bool view_accessible_in_window(const shell_fw::Window& window) {
    auto core = window.core();
    return core
        ->call_on_main([core, label = window.label()] {
            shell_fw::WindowImpl* w = core->find_window(label);
            if (w == nullptr) return false;
            // True only if the view's accessible sits directly under the window's. Asking creates
            // the objects if need be, so this check changes the state too.
            return atk_object_get_parent(gtk_widget_get_accessible(GTK_WIDGET(w->view))) ==
                   gtk_widget_get_accessible(w->window);
        })
        .value_or(false);
}

// The web view's enum value is handed over as a plain int; no value means no such window.
std::optional<int> hardware_acceleration_policy(const shell_fw::Window& window) {
    auto core = window.core();
    return core
        ->call_on_main([core, label = window.label()]() -> std::optional<int> {
            shell_fw::WindowImpl* w = core->find_window(label);
            if (w == nullptr) return std::nullopt;
            return static_cast<int>(webkit_settings_get_hardware_acceleration_policy(
                webkit_web_view_get_settings(w->view)));
        })
        .value_or(std::nullopt);
}

bool write_png(const Image& image, const std::string& path) {
    // The pixbuf borrows the image's bytes and has no function to free them, so the image must
    // outlive it. The row length of width * 4 relies on rows without padding, as capture and drawn
    // make them.
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_data(image.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, image.width,
                                 image.height, image.width * 4, nullptr, nullptr);
    const gboolean saved = gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr);
    g_object_unref(pixbuf);
    return saved != FALSE;
}

namespace {

// `arguments` as the a{sv} of strings the web view hands to the script; none for no arguments.
GVariant* script_arguments(const std::vector<ScriptArgument>& arguments) {
    if (arguments.empty()) return nullptr;
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    for (const ScriptArgument& argument : arguments) {
        g_variant_builder_add(&builder, "{sv}", argument.name.c_str(),
                              g_variant_new_string(argument.value.c_str()));
    }
    // The builder gives a floating reference; sinking it makes it the caller's own, which
    // start_script has to release.
    return g_variant_ref_sink(g_variant_builder_end(&builder));
}

// Starts the body on the main thread, then waits on the calling thread. The timeout covers only
// the wait for the answer, not the start.
Result<std::string, ScriptError> start_script(const shell_fw::Window& window, std::string body,
                                              const std::vector<ScriptArgument>& arguments,
                                              bool as_text, std::chrono::milliseconds timeout) {
    // Checked first because a GVariant string must be valid UTF-8. Here the caller gets an error
    // that names the argument, and no script has started.
    for (const ScriptArgument& argument : arguments) {
        if (!g_utf8_validate(argument.value.data(), static_cast<gssize>(argument.value.size()),
                             nullptr)) {
            return ScriptError{"the argument " + argument.name + " is not UTF-8"};
        }
    }
    auto core = window.core();
    auto slot = std::make_shared<ScriptSlot>();
    slot->as_text = as_text;
    GVariant* given = script_arguments(arguments);
    const bool started =
        core->call_on_main([core, label = window.label(), body = std::move(body), given, slot] {
                shell_fw::WindowImpl* w = core->find_window(label);
                if (w == nullptr) return false;
                // The body runs as an async function in the page's own script world, so it sees
                // the page's globals and may await. The new shared_ptr is made only once the
                // window is found, since on_script_done is what frees it.
                webkit_web_view_call_async_javascript_function(
                    w->view, body.c_str(), static_cast<gssize>(body.size()), given, nullptr,
                    nullptr, nullptr, on_script_done, new std::shared_ptr<ScriptSlot>(slot));
                return true;
            })
            .value_or(false);
    // Releases the reference from script_arguments whether or not the script started.
    if (given != nullptr) g_variant_unref(given);
    if (!started) return ScriptError{"no such window"};
    return wait_for_outcome(*slot, timeout);
}

}  // namespace

Result<std::string, ScriptError> run_script(const shell_fw::Window& window, std::string body,
                                            std::chrono::milliseconds timeout) {
    return start_script(window, std::move(body), {}, false, timeout);
}

Result<std::string, ScriptError> run_script_for_text(const shell_fw::Window& window,
                                                     std::string body,
                                                     const std::vector<ScriptArgument>& arguments,
                                                     std::chrono::milliseconds timeout) {
    return start_script(window, std::move(body), arguments, true, timeout);
}

// Passes the command to call_from_page directly, with no script run in the page; the reply reaches
// the slot through the sink.
Result<std::string, ScriptError> call_as_page(const shell_fw::Window& window, std::string command,
                                              nlohmann::json args,
                                              std::chrono::milliseconds timeout) {
    auto core = window.core();
    auto slot = std::make_shared<ScriptSlot>();
    const bool called =
        core->call_on_main([core, label = window.label(), command = std::move(command),
                            args = std::move(args), slot]() mutable {
                shell_fw::WindowImpl* w = core->find_window(label);
                if (w == nullptr) return false;
                // The sink has to copy the command before the next line moves it away.
                auto sink = std::make_shared<SlotSink>(command, slot);
                shell_fw::call_from_page(*w, std::move(command), std::move(args), sink);
                return true;
            })
            .value_or(false);
    if (!called) return ScriptError{"no such window"};
    return wait_for_outcome(*slot, timeout);
}

}  // namespace velmir::test
