// gzirpa's window: one GTK+ 2 top-level window that shows the current file,
// track, status and settings in labels and offers the player's commands as
// buttons, accelerator keys and a few keys of its own. GTK runs only inside
// frontend_init and frontend_poll: every poll (once per emulated frame) sets the
// labels, then dispatches the events already pending, and never waits for more;
// gtk_main is never entered. The handlers only apply player actions and note
// when one asks the running track to stop. With --keep-going a status bar
// under the buttons shows the line of the last file that could not be read.
#include "window.h"

#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>
#include <pango/pangocairo.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "frontend.h"
#include "lengths.h"
#include "options.h"
#include "player.h"
#include "psg.h"
#include "sound.h"
#include "text.h"
#include "tune.h"
#include "voices.h"

bool display_valid = false;

namespace {

// Null until the window is built, and again once the user has quit: from then
// on the poll touches nothing.
GtkWidget *main_window;
// Set by a handler whose action returned 0; the poll returns its negation.
unsigned char stop_requested;

GtkWidget *file_label, *misc_label, *author_label, *tracks_label, *playing_label;
GtkWidget *status_label, *time_label, *stop_after_label, *fade_label;
GtkWidget *high_speed_button;
// The voices' toggle buttons, A, B, C and the beeper: pressed while muted.
GtkWidget *voice_buttons[voice_count];
// The voices' meters, drawn with cairo from the last poll's reading.
GtkWidget *meter_area;
voice_meter meters_shown[voice_count];
bool meters_read;
// With --keep-going only: the status bar for the lines of skipped files.
GtkWidget *status_bar;
GtkAccelGroup *accel_group;
// GTK has been started: from then on a fatal error can be shown in a dialog.
bool gtk_started;

char label_text[256];
char time_text[32];

// gtk_init may take its own options out of the vector it is given; it gets a
// copy, so that the file names, which point into main's vector, stay put.
std::vector<char *> gtk_args;

void apply(unsigned code) {
    if (!player_action_apply(code)) stop_requested = 1;
}

void connect(GtkWidget *widget, const char *signal, GtkSignalFunc handler) {
    gtk_signal_connect_full(GTK_OBJECT(widget), signal, handler, nullptr, nullptr, nullptr, 0, 0);
}

void window_destroy(GtkObject *, gpointer) {
    main_window = nullptr;
    apply(ACTION_QUIT);
}

// The keys the window takes itself. Anything else goes on to the accelerators
// and mnemonics. For F and S the Shift bit chooses, not the letter's case, so
// that Caps Lock alone still picks the longer time.
gboolean window_key_press(GtkWidget *widget, GdkEventKey *event, gpointer) {
    bool shift = (event->state & GDK_SHIFT_MASK) != 0;
    unsigned code;
    switch (event->keyval) {
    case GDK_space: code = ACTION_NEXT_FILE; break;
    case GDK_F:
    case GDK_f: code = shift ? ACTION_FADE_DOWN : ACTION_FADE_UP; break;
    case GDK_S:
    case GDK_s: code = shift ? ACTION_STOP_AFTER_DOWN : ACTION_STOP_AFTER_UP; break;
    case GDK_q:
    case GDK_Escape:
        main_window = nullptr;
        code = ACTION_QUIT;
        break;
    case GDK_BackSpace:
    case GDK_Delete: code = ACTION_PREV_FILE; break;
    case GDK_0: code = ACTION_UNMUTE_ALL; break;
    default: return FALSE;
    }
    apply(code);
    gtk_signal_emit_stop_by_name(GTK_OBJECT(widget), "key_press_event");
    return TRUE;
}

void prev_track_clicked(GtkButton *, gpointer) { apply(ACTION_PREV_TRACK); }
void play_clicked(GtkButton *, gpointer) { apply(ACTION_PLAY); }
void pause_clicked(GtkButton *, gpointer) { apply(ACTION_PAUSE); }
void stop_clicked(GtkButton *, gpointer) { apply(ACTION_STOP); }
void next_track_clicked(GtkButton *, gpointer) { apply(ACTION_NEXT_TRACK); }
void restart_clicked(GtkButton *, gpointer) { apply(ACTION_RESTART); }
// The check button toggles itself; this only tells the player, so the button
// and high_speed always agree.
void high_speed_clicked(GtkButton *, gpointer) { apply(ACTION_HIGH_SPEED); }
void prev_file_clicked(GtkButton *, gpointer) { apply(ACTION_PREV_FILE); }
// A voice's toggle button, like the check button, toggles itself and tells
// the player; after 0 or a mute given on the command line the display's
// redraw sets the buttons from the player's mask (voice_buttons_follow).
void voice_clicked(GtkButton *button, gpointer) {
    for (int v = 0; v < voice_count; v++)
        if (GTK_WIDGET(button) == voice_buttons[v]) apply(ACTION_TOGGLE_A + unsigned(v));
}
void next_file_clicked(GtkButton *, gpointer) { apply(ACTION_NEXT_FILE); }

// The meters' layout: a row of meter_row_height pixels for each voice, its
// name from the left edge, its level as a bar of 15 steps of meter_step
// pixels from meter_bar_left, and right of it the note and the switches of a
// channel or the beeper's edges, and "muted".
constexpr int meter_row_height = 18;
constexpr int meter_margin = 10;
constexpr int meter_bar_left = 70;
constexpr int meter_step = 12;
constexpr int meter_text_left = meter_bar_left + 15 * meter_step + 15;

// What a voice's row says right of its bar.
std::string meter_text(int v, const voice_meter &m) {
    char text[96];
    if (v == 3) {
        g_snprintf(text, sizeof text, "%d edge%s%s", m.edges, m.edges == 1 ? "" : "s", m.muted ? "   muted" : "");
        return text;
    }
    char note[16] = "";
    if (m.period) voices_note_name(voices_note_of(psg_clock_hz, m.period), note, sizeof note);
    g_snprintf(text, sizeof text, "%-8s %s%s%s%s", note, m.tone_on ? " tone" : "", m.noise_on ? " noise" : "",
               m.envelope_on ? " env" : "", m.muted ? "   muted" : "");
    return text;
}

gboolean meters_expose(GtkWidget *widget, GdkEventExpose *, gpointer) {
    cairo_t *cr = gdk_cairo_create(widget->window);
    GtkStyle *style = widget->style;
    for (int v = 0; v < voice_count; v++) {
        const voice_meter &m = meters_shown[v];
        const double top = meter_margin / 2 + v * meter_row_height;
        // The bar's frame, and as many of its 15 steps filled as the level.
        gdk_cairo_set_source_color(cr, &style->dark[GTK_STATE_NORMAL]);
        cairo_rectangle(cr, meter_bar_left + 0.5, top + 3.5, 15 * meter_step, meter_row_height - 7);
        cairo_stroke(cr);
        gdk_cairo_set_source_color(cr, m.muted ? &style->mid[GTK_STATE_NORMAL] : &style->bg[GTK_STATE_SELECTED]);
        cairo_rectangle(cr, meter_bar_left + 2, top + 5, m.level * meter_step - 3 > 0 ? m.level * meter_step - 3 : 0,
                        meter_row_height - 10);
        cairo_fill(cr);
        gdk_cairo_set_source_color(cr, &style->text[GTK_STATE_NORMAL]);
        const std::string texts[2] = {voice_names[v], meter_text(v, m)};
        const int lefts[2] = {meter_margin, meter_text_left};
        for (int t = 0; t < 2; t++) {
            PangoLayout *layout = gtk_widget_create_pango_layout(widget, texts[t].c_str());
            int height;
            pango_layout_get_pixel_size(layout, nullptr, &height);
            cairo_move_to(cr, lefts[t], top + (meter_row_height - height) / 2.0);
            pango_cairo_show_layout(cr, layout);
            g_object_unref(layout);
        }
    }
    cairo_destroy(cr);
    return TRUE;
}

// Reads the voices once a poll and has the meters drawn again when anything
// they show has changed.
void meters_follow() {
    voice_meter now[voice_count];
    std::memset(now, 0, sizeof now);  // the padding too, for the comparison
    voices_read(now);
    if (meters_read && std::memcmp(now, meters_shown, sizeof now) == 0) return;
    std::memcpy(meters_shown, now, sizeof now);
    meters_read = true;
    gtk_widget_queue_draw(meter_area);
}

void attach(GtkWidget *table, GtkWidget *child, guint left, guint right, guint top, guint bottom) {
    gtk_table_attach_defaults(GTK_TABLE(table), child, left, right, top, bottom);
    gtk_widget_show(child);
}

// A right-aligned caption in column `column` of row `row`, and left of it, from
// the next column up to `value_right`, an empty value label. The value label
// asks for only 5 by 5 pixels, so however long its text, the window keeps its
// size and the label shows what fits, ending in an ellipsis where it is cut.
GtkWidget *make_field(GtkWidget *table, const char *caption, guint column, guint row, guint value_right) {
    GtkWidget *caption_label = gtk_label_new(caption);
    gtk_misc_set_alignment(GTK_MISC(caption_label), 1.0, 0.5);
    attach(table, caption_label, column, column + 1, row, row + 1);
    GtkWidget *value = gtk_label_new("");
    gtk_misc_set_alignment(GTK_MISC(value), 0.0, 0.5);
    gtk_label_set_ellipsize(GTK_LABEL(value), PANGO_ELLIPSIZE_END);
    gtk_widget_set_usize(value, 5, 5);
    gtk_widget_show(value);
    GtkWidget *box = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(box), value);
    attach(table, box, column + 1, value_right, row, row + 1);
    return value;
}

GtkWidget *make_table(guint rows, guint columns, guint column_spacing, guint row_spacing) {
    GtkWidget *table = gtk_table_new(rows, columns, TRUE);
    gtk_table_set_col_spacings(GTK_TABLE(table), column_spacing);
    gtk_table_set_row_spacings(GTK_TABLE(table), row_spacing);
    gtk_container_set_border_width(GTK_CONTAINER(table), 5);
    return table;
}

void pack(GtkWidget *box, GtkWidget *child) {
    gtk_box_pack_start(GTK_BOX(box), child, TRUE, TRUE, 0);
    gtk_widget_show(child);
}

// A button that never takes the keyboard focus, answering `key` (if any) as an
// accelerator, with its "clicked" handler.
GtkWidget *make_control(GtkWidget *button, guint key, GtkSignalFunc handler) {
    GTK_WIDGET_UNSET_FLAGS(button, GTK_CAN_FOCUS);
    if (key)
        gtk_widget_add_accelerator(button, "clicked", accel_group, key, GdkModifierType(0), GtkAccelFlags(0));
    connect(button, "clicked", handler);
    return button;
}

// A button showing an XPM picture; its transparent pixels let the button's
// background through. Needs the realized window for its GDK window and style.
GtkWidget *make_image_button(const char **xpm, guint key, GtkSignalFunc handler) {
    GdkBitmap *mask;
    GdkPixmap *pixmap = gdk_pixmap_create_from_xpm_d(main_window->window, &mask, &main_window->style->black,
                                                     const_cast<gchar **>(xpm));
    GtkWidget *image = gtk_pixmap_new(pixmap, mask);
    g_object_unref(pixmap);
    g_object_unref(mask);
    gtk_widget_show(image);
    GtkWidget *button = gtk_button_new();
    gtk_container_add(GTK_CONTAINER(button), image);
    return make_control(button, key, handler);
}

// GTK shows only UTF-8. Every text goes through the rule the terminal uses too
// (text_utf8_form): valid UTF-8 read as UTF-8, anything else as Latin-1, whose
// every byte is a character (the archives' texts that are not UTF-8 nearly
// always are), and control characters shown as '?' rather than as boxes of
// hex digits. A UTF-8 text cut short by a bounded format (was_cut, from the
// format's own count) first loses only its broken last character. A whole
// text whose last byte merely could begin a UTF-8 character (Latin-1's
// e-acute, 0xE9, would begin one of three bytes) is Latin-1 all the same,
// however long it is.
void set_label(GtkWidget *label, const char *text, bool was_cut = false) {
    const gchar *end;
    std::string whole;
    if (was_cut && !g_utf8_validate(text, -1, &end)) {
        const size_t length = std::strlen(text);
        if (text + length - end < 4 && g_utf8_get_char_validated(end, text + length - end) == gunichar(-2)) {
            whole.assign(text, size_t(end - text));
            text = whole.c_str();
        }
    }
    gtk_label_set_text(GTK_LABEL(label), text_utf8_form(text).c_str());
}

const char *tune_text(const uint8_t *text) { return reinterpret_cast<const char *>(text); }

// A message line as the window shows it: without its closing line break,
// which the text rule would show as a blank, and by the text rule.
std::string message_text(const char *line) {
    std::string message = line;
    if (!message.empty() && message.back() == '\n') message.pop_back();
    return text_utf8_form(message.c_str());
}

// Each voice's button pressed while the voice is muted, set without telling
// the player what it already knows.
void voice_buttons_follow() {
    for (int v = 0; v < voice_count; v++) {
        GtkToggleButton *button = GTK_TOGGLE_BUTTON(voice_buttons[v]);
        const bool muted = sound_muted_voices & (1u << v);
        if (bool(gtk_toggle_button_get_active(button)) == muted) continue;
        g_signal_handlers_block_by_func(button, gpointer(voice_clicked), nullptr);
        gtk_toggle_button_set_active(button, muted);
        g_signal_handlers_unblock_by_func(button, gpointer(voice_clicked), nullptr);
    }
}

// Labels 1 to 9 of the display: everything but the elapsed time; and the
// voices' buttons.
void show_static_part() {
    voice_buttons_follow();
    set_label(file_label, current_file_name());
    set_label(misc_label, tune_text(tune.misc));
    set_label(author_label, tune_text(tune.author));
    g_snprintf(label_text, sizeof label_text, "%d", tune.track_count);
    set_label(tracks_label, label_text);
    // g_snprintf counts the bytes the whole text would take: more than the
    // buffer holds means the text was cut.
    const int playing_length =
        g_snprintf(label_text, sizeof label_text, "%d - %s", track_index + 1, tune_text(tune.tracks[track_index].name));
    set_label(playing_label, label_text, playing_length >= int(sizeof label_text));
    set_label(status_label, paused ? "paused " : playing ? "playing" : "stopped");
    if (stop_after) {
        g_snprintf(label_text, sizeof label_text, "%2d:%02d", stop_after / 60, stop_after % 60);
        set_label(stop_after_label, label_text);
    } else {
        set_label(stop_after_label, "--:--");
    }
    g_snprintf(label_text, sizeof label_text, "%2d sec", fade_time);
    set_label(fade_label, label_text);
}

} // namespace

void frontend_init(int argc, char **argv) {
    if (!use_ui) {
        std::fputs("gzirpa: warning: non-UI mode not supported by GTK+ version, use `zirpa'.\n", stderr);
        use_ui = 1;
        output_file = nullptr;  // rendering into files is the batch mode's: the window plays
    }
    gtk_args.assign(argv, argv + argc);
    gtk_args.push_back(nullptr);
    int gtk_argc = argc;
    char **gtk_argv = gtk_args.data();
    gtk_init(&gtk_argc, &gtk_argv);
    gtk_started = true;

    main_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    connect(main_window, "destroy", GTK_SIGNAL_FUNC(window_destroy));
    connect(main_window, "key_press_event", GTK_SIGNAL_FUNC(window_key_press));
    gtk_widget_set_events(main_window, GDK_KEY_PRESS_MASK);
    gtk_window_set_title(GTK_WINDOW(main_window), "gzirpa");
    gtk_window_set_policy(GTK_WINDOW(main_window), FALSE, TRUE, FALSE);
    accel_group = gtk_accel_group_new();
    gtk_window_add_accel_group(GTK_WINDOW(main_window), accel_group);

    GtkWidget *vbox = gtk_vbox_new(FALSE, 0);
    gtk_container_set_border_width(GTK_CONTAINER(vbox), 0);
    gtk_container_add(GTK_CONTAINER(main_window), vbox);
    gtk_widget_show(vbox);

    GtkWidget *info = make_table(5, 6, 10, 2);
    pack(vbox, info);
    file_label = make_field(info, "File:", 0, 0, 6);
    misc_label = make_field(info, "Misc:", 0, 1, 6);
    author_label = make_field(info, "Author:", 0, 2, 6);
    tracks_label = make_field(info, "Tracks:", 0, 3, 6);
    playing_label = make_field(info, "Playing:", 0, 4, 6);

    pack(vbox, gtk_hseparator_new());

    GtkWidget *status = make_table(2, 6, 10, 2);
    pack(vbox, status);
    status_label = make_field(status, "Status:", 0, 0, 2);
    time_label = make_field(status, "Time:", 0, 1, 2);
    // The elapsed time and, with a known length, the whole: room for both in
    // the widest form they take, "mm:ss / mm:ss", in the label's own font.
    PangoLayout *widest = gtk_widget_create_pango_layout(time_label, "00:00 / 00:00");
    gint time_width;
    pango_layout_get_pixel_size(widest, &time_width, nullptr);
    g_object_unref(widest);
    gtk_widget_set_usize(time_label, time_width, 5);
    stop_after_label = make_field(status, "Stop after:", 4, 0, 6);
    fade_label = make_field(status, "Fade time:", 4, 1, 6);
    high_speed_button = make_control(gtk_check_button_new_with_mnemonic("_High speed"), GDK_h,
                                     GTK_SIGNAL_FUNC(high_speed_clicked));
    attach(status, high_speed_button, 2, 4, 0, 2);

    pack(vbox, gtk_hseparator_new());

    GtkWidget *buttons = make_table(2, 4, 5, 5);
    pack(vbox, buttons);
    GtkWidget *hbox = gtk_hbox_new(TRUE, 5);
    gtk_container_set_border_width(GTK_CONTAINER(hbox), 0);
    attach(buttons, hbox, 0, 4, 0, 1);

    gtk_widget_realize(main_window);
    pack(hbox, make_image_button(prev_xpm, GDK_z, GTK_SIGNAL_FUNC(prev_track_clicked)));
    pack(hbox, make_image_button(play_xpm, GDK_x, GTK_SIGNAL_FUNC(play_clicked)));
    pack(hbox, make_image_button(pause_xpm, GDK_c, GTK_SIGNAL_FUNC(pause_clicked)));
    pack(hbox, make_image_button(stop_xpm, GDK_v, GTK_SIGNAL_FUNC(stop_clicked)));
    pack(hbox, make_image_button(next_xpm, GDK_b, GTK_SIGNAL_FUNC(next_track_clicked)));
    pack(hbox, make_control(gtk_button_new_with_mnemonic("_Restart"), GDK_r, GTK_SIGNAL_FUNC(restart_clicked)));
    attach(buttons, make_control(gtk_button_new_with_mnemonic("_Previous file"), 0, GTK_SIGNAL_FUNC(prev_file_clicked)),
           1, 2, 1, 2);
    attach(buttons, make_control(gtk_button_new_with_mnemonic("_Next file"), 0, GTK_SIGNAL_FUNC(next_file_clicked)),
           2, 3, 1, 2);
    // The voices' buttons right of "Next file", each answering its digit.
    static const struct {
        const char *label, *tooltip;
        guint key;
    } voices[voice_count] = {
        {"A", "Mute or unmute channel A (1; 0 unmutes every voice)", GDK_1},
        {"B", "Mute or unmute channel B (2; 0 unmutes every voice)", GDK_2},
        {"C", "Mute or unmute channel C (3; 0 unmutes every voice)", GDK_3},
        {"Beeper", "Mute or unmute the beeper (4; 0 unmutes every voice)", GDK_4},
    };
    GtkWidget *voice_box = gtk_hbox_new(FALSE, 2);
    gtk_container_set_border_width(GTK_CONTAINER(voice_box), 0);
    for (int v = 0; v < voice_count; v++) {
        voice_buttons[v] =
            make_control(gtk_toggle_button_new_with_label(voices[v].label), voices[v].key, GTK_SIGNAL_FUNC(voice_clicked));
        gtk_widget_set_tooltip_text(voice_buttons[v], voices[v].tooltip);
        pack(voice_box, voice_buttons[v]);
    }
    attach(buttons, voice_box, 3, 4, 1, 2);

    // Under the buttons, the voices' meters.
    pack(vbox, gtk_hseparator_new());
    meter_area = gtk_drawing_area_new();
    gtk_widget_set_size_request(meter_area, -1, voice_count * meter_row_height + meter_margin);
    connect(meter_area, "expose_event", GTK_SIGNAL_FUNC(meters_expose));
    pack(vbox, meter_area);

    if (keep_going) {
        status_bar = gtk_statusbar_new();
        gtk_statusbar_set_has_resize_grip(GTK_STATUSBAR(status_bar), FALSE);
        gtk_box_pack_start(GTK_BOX(vbox), status_bar, FALSE, FALSE, 0);
        gtk_widget_show(status_bar);
    }

    g_object_unref(accel_group); // the window holds it from here on
    gtk_widget_show(main_window);
}

int frontend_poll() {
    if (!main_window) return 0;
    stop_requested = 0;
    if (!display_valid) {
        display_valid = true;
        show_static_part();
    }
    length_time_text(time_text, sizeof time_text, int(tune_time.minutes), int(tune_time.seconds),
                     player_track_length());
    set_label(time_label, time_text);
    meters_follow();
    while (gtk_events_pending()) gtk_main_iteration();
    return !stop_requested;
}

void frontend_invalidate() { display_valid = false; }

// The window goes away with the process.
void frontend_shutdown() {}

// A fatal error: a message dialog with only a Close button, over the window,
// until the user closes it. Before GTK has started there is nothing to show it
// on, and only the line on the error stream tells.
void frontend_show_error(const char *line) {
    if (!gtk_started) return;
    GtkWidget *dialog = gtk_message_dialog_new(main_window ? GTK_WINDOW(main_window) : nullptr, GTK_DIALOG_MODAL,
                                               GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s",
                                               message_text(line).c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), "gzirpa");
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    while (gtk_events_pending()) gtk_main_iteration();
}

// The line goes to the error stream at once and into the status bar, where it
// stays until the next one.
void frontend_report(const char *line) {
    std::fputs(line, stderr);
    if (!status_bar) return;
    GtkStatusbar *bar = GTK_STATUSBAR(status_bar);
    guint context = gtk_statusbar_get_context_id(bar, "skipped files");
    gtk_statusbar_pop(bar, context);
    gtk_statusbar_push(bar, context, message_text(line).c_str());
}

void window_reset() {
    // Ours are the windows whose "destroy" quits; GTK keeps windows of its own
    // (tooltips) in the same list.
    GList *windows = gtk_window_list_toplevels();
    for (GList *w = windows; w; w = w->next) {
        if (g_signal_handlers_disconnect_by_func(w->data, gpointer(window_destroy), nullptr))
            gtk_widget_destroy(GTK_WIDGET(w->data));
    }
    g_list_free(windows);
    while (gtk_events_pending()) gtk_main_iteration();
    main_window = nullptr;
    stop_requested = 0;
    display_valid = false;
    file_label = misc_label = author_label = tracks_label = playing_label = nullptr;
    status_label = time_label = stop_after_label = fade_label = high_speed_button = nullptr;
    status_bar = nullptr;
    for (GtkWidget *&b : voice_buttons) b = nullptr;
    meter_area = nullptr;
    meters_read = false;
    accel_group = nullptr;
}
