// The file and folder chooser on GTK 3 (the desktop's own chooser through its portal when there is
// one), and the question asked when closing would lose edits.

#include "shell/gtk_native.hpp"

namespace shell {

namespace {

// What a chooser needs once it is answered: made in open_dialog, deleted in on_response.
struct DialogRun {
    bool multiple = false;
    std::function<void(std::optional<std::vector<std::string>>)> done;
};

// GTK's patterns are case-sensitive; films come as .MP4 as often as .mp4.
std::string any_case_pattern(const std::string& extension) {
    // For example, "mp4" becomes "*.[mM][pP]4": a letter turns into a pair in brackets, while a
    // digit has no other case and stays as it is.
    std::string pattern = "*.";
    for (char c : extension) {
        char lower = static_cast<char>(g_ascii_tolower(c)), upper = static_cast<char>(g_ascii_toupper(c));
        if (lower == upper) {
            pattern += c;
        } else {
            pattern += '[';
            pattern += lower;
            pattern += upper;
            pattern += ']';
        }
    }
    return pattern;
}

// Hands over the chosen paths on accept and no value on any other response, so a cancelled dialog
// differs from an empty list.
void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    auto* run = static_cast<DialogRun*>(data);
    std::optional<std::vector<std::string>> paths;
    if (response == GTK_RESPONSE_ACCEPT) {
        paths.emplace();
        // Both the list and its strings belong to the caller, so each name is copied and freed
        // here, then the list itself.
        GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        for (GSList* f = files; f; f = f->next) {
            paths->emplace_back(static_cast<char*>(f->data));
            g_free(f->data);
        }
        g_slist_free(files);
    }
    // The callback lives inside the run, so it is called before the run is deleted.
    run->done(std::move(paths));
    delete run;
    g_object_unref(dialog);
}

// Positive, because GTK's own response ids are negative: a dialog closed by its window frame
// matches neither value and so counts as staying.
enum : gint { stay_response = 1, close_response = 2 };

void on_close_question(GtkDialog* dialog, gint response, gpointer data) {
    // Taken out first: destroying the dialog frees what the handler was given.
    std::function<void(bool)> done = std::move(*static_cast<std::function<void(bool)>*>(data));
    gtk_widget_destroy(GTK_WIDGET(dialog));
    done(response == close_response);
}

// Runs when the signal handler goes away, so the callback is also freed when the dialog is
// destroyed with its parent window before an answer.
void free_close_question(gpointer data, GClosure*) { delete static_cast<std::function<void(bool)>*>(data); }

}  // namespace

void GtkShell::ask_close_anyway(const std::string& why, std::function<void(bool)> done) {
    // With no window there is nothing to keep open: the answer is yes, given before this method
    // returns.
    if (!window) return done(true);
    GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(window),
                                               GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                               GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s", "Close without saving?");
    // The reason is passed as an argument to "%s", so a percent sign in it is shown rather than
    // read as a format.
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", why.c_str());
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_Stay", stay_response, "_Close anyway", close_response, nullptr);
    // Pressing Enter keeps the window and its edits.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), stay_response);
    g_signal_connect_data(dialog, "response", G_CALLBACK(on_close_question),
                          new std::function<void(bool)>(std::move(done)), free_close_question, GConnectFlags(0));
    // Returns at once; the answer comes later from the main loop, through on_close_question.
    gtk_widget_show(dialog);
}

void GtkShell::open_dialog(const DialogOptions& options,
                           std::function<void(std::optional<std::vector<std::string>>)> done) {
    GtkFileChooserAction action =
        options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    std::string title = options.title.value_or(options.directory ? "Choose a folder" : "Choose a file");
    // The reference made here is ours and keeps the dialog alive after this method returns, until
    // on_response releases it.
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title.c_str(), window ? GTK_WINDOW(window) : nullptr, action, "_Open", "_Cancel");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, options.multiple);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    if (options.default_path) {
        // A folder is opened as the starting place; a file's path opens the folder it is in and
        // selects the file.
        if (options.directory || g_file_test(options.default_path->c_str(), G_FILE_TEST_IS_DIR))
            gtk_file_chooser_set_current_folder(chooser, options.default_path->c_str());
        else
            gtk_file_chooser_set_filename(chooser, options.default_path->c_str());
    }
    if (!options.directory) {
        for (const DialogFilter& f : options.filters) {
            GtkFileFilter* filter = gtk_file_filter_new();
            gtk_file_filter_set_name(filter, f.name.c_str());
            // "*" is passed through as it is: any_case_pattern would make it "*.*", which misses
            // names without a dot.
            for (const std::string& ext : f.extensions)
                gtk_file_filter_add_pattern(filter, ext == "*" ? "*" : any_case_pattern(ext).c_str());
            gtk_file_chooser_add_filter(chooser, filter);
        }
    }
    // From here the run belongs to the response handler, which frees it after calling back.
    auto* run = new DialogRun{options.multiple, std::move(done)};
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), run);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace shell
