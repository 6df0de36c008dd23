// gzirpa's window front-end in this process, on a private X server: the widget
// tree as built, the labels as each poll sets them, and every key, accelerator,
// mnemonic and button driven by real X input (XTest through a connection of the
// test's own, as another client would send it), with the player's state read
// back afterwards. The test stands in for the controller: it calls frontend_poll
// once per 10 ms and loads a file when file_index moves, as player_run would.
#include <gtest/gtest.h>
// After GoogleTest: Xlib's macros (None, Bool) would break its templates.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkkeysyms.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "aybuild.h"
#include "frontend.h"
#include "options.h"
#include "player.h"
#include "psg.h"
#include "run.h"
#include "sound.h"
#include "tune.h"
#include "window.h"
#include "xserver.h"

namespace {

// The "Playing:" label prefixes the name with "1 - ", 4 bytes, so the 255 bytes leave room for 251
// of these 300.
const std::string long_name(300, 'n');     // longer than the label's 255 bytes
const std::string long_misc(400, 'm');      // labels with the tune's own texts take them whole
const std::string long_author(300, 'a');

// The strings here own the paths; names holds bare pointers into them and file_names points at
// names' array. Neither vector may grow or be reassigned after make_tunes, or the player's globals
// would dangle. A test that swaps names[0] puts paths[0].data() back.
std::vector<std::string> paths;
std::vector<char *> names;
char program_arg[] = "gzirpa";
char *init_argv[] = {program_arg, nullptr};
// Index of the file whose tune is in memory; -1 matches no file and so makes the next follow_file
// load one.
int loaded = -1;

// Kept apart from GTK's connection so that test_x_error can tell whose request failed. It is
// opened once and shared by the suites that follow.
Display *input;             // the test's own X connection: focus, keys, pointer
// Written by snoop_key and read by the key tests to check that X turned the faked keys into the
// expected symbol and modifiers.
guint last_keyval, last_state;  // the last non-modifier key press GTK saw

// Both entry points are the same single RET at 0x8000, so start-up and interrupt calls return at
// once.
ay_track silent_track(const std::string &name) {
    ay_track t;
    t.name = name;
    t.init = t.interrupt = 0x8000;
    t.blocks = {{0x8000, {0xC9}}};  // RET: the track never writes a sound register
    return t;
}

void make_tunes() {
    // A second run would refill paths and leave the pointers already in names dangling.
    // SetUpTestSuite runs once more for the derived fixtures, so this guard is really used.
    if (!paths.empty()) return;
    std::string dir = test_temp_dir();
    ay_tune first;
    first.author = "Ann Author";
    first.misc = "Demo misc";
    first.tracks = {silent_track("Intro"), silent_track("Middle"), silent_track("Finale")};
    // Stored lengths for --lengths: Intro 15 s and no fade, Finale 60 s and a fade
    // of 2.5 s; Middle stores none.
    first.tracks[0].song_length = 750;
    // Lengths count fiftieths of a second: 3000 / 50 = 60 s, and the fade of 125 / 50 = 2.5 s.
    // Together they make the 62.5 s that LabelFormats expects as 1:02.
    first.tracks[2].song_length = 3000;
    first.tracks[2].fade_length = 125;
    ay_tune second;
    second.author = long_author;
    second.misc = long_misc;
    second.tracks = {silent_track(long_name)};
    paths = {dir + "/first.ay", dir + "/" + std::string(120, 'f') + ".ay"};
    ay_write_file(paths[0], ay_build(first));
    ay_write_file(paths[1], ay_build(second));
    // Pointers are taken only now that both strings sit in their final place in the vector.
    for (auto &p : paths) names.push_back(p.data());
}

// As player_run does when the current file changes.
void follow_file() {
    // Compares indexes, not paths, so changing the text behind names[0] does not cause a reload.
    if (file_index == loaded) return;
    tune_free();
    ASSERT_TRUE(tune_load(file_names[file_index])) << file_names[file_index];
    // Tracks count from 0, so the last of three is 2. The request is good for one file change only
    // and is cleared below.
    track_index = start_at_last_track ? tune.track_count - 1 : 0;
    start_at_last_track = 0;
    loaded = file_index;
}

// What a run of polls showed: whether the awaited state came, how many polls were made, and how
// many of them returned 0, the front-end's request to stop the running track.
struct poll_record {
    bool held = false;
    int polls = 0, zero_polls = 0;
};

// Polls once per 10 ms until done() holds after a poll, or timeout_ms pass.
poll_record poll_until(const std::function<bool()> &done, int timeout_ms = 3000) {
    poll_record r;
    // The limit counts only the sleeps, not the time spent polling. Both ends are included: 300 ms
    // makes 31 polls, at 0, 10 and so on up to 300.
    for (int waited = 0; waited <= timeout_ms; waited += 10) {
        follow_file();
        r.polls++;
        if (!frontend_poll()) r.zero_polls++;
        // Tested after the poll and before the sleep, so a condition that is true from the start
        // still gets exactly one poll. The tests use that as "poll once".
        if (done()) {
            r.held = true;
            break;
        }
        usleep(10000);
    }
    return r;
}

// The condition cannot hold, so the full time passes and the record's held stays false; only its
// counts are of use.
poll_record poll_for(int ms) {
    return poll_until([] { return false; }, ms);
}

// Looked up afresh on each call, since tests reset and rebuild the window. Returns null once GTK
// has destroyed it, which the closing test relies on.
GtkWidget *window_widget() {
    GtkWidget *found = nullptr;
    GList *windows = gtk_window_list_toplevels();
    for (GList *w = windows; w; w = w->next) {
        const char *title = gtk_window_get_title(GTK_WINDOW(w->data));  // GTK's own have none
        if (title && !std::strcmp(title, "gzirpa")) found = GTK_WIDGET(w->data);
    }
    // Only the list's cells belong to the caller; the windows in it are not referenced and stay
    // GTK's.
    g_list_free(windows);
    return found;
}

// Needs a live, realized window: it reads through window_widget()'s result, so callers that may
// run after a close must test that for null first.
Window window_xid() { return GDK_WINDOW_XID(window_widget()->window); }

// Copies the list so that callers can index it. For a box the order is the packing order, which
// the tests use as position; for a table it says nothing about place, so there widgets are found
// by cell, type or text. The widgets are borrowed.
std::vector<GtkWidget *> children(GtkWidget *container) {
    std::vector<GtkWidget *> v;
    GList *list = gtk_container_get_children(GTK_CONTAINER(container));
    for (GList *c = list; c; c = c->next) v.push_back(GTK_WIDGET(c->data));
    g_list_free(list);
    return v;
}

// The edges are grid lines, with right and bottom exclusive: {1, 6, 0, 1} covers columns 1 to 5 of
// row 0.
struct cell {
    guint left, right, top, bottom;
    bool operator==(const cell &) const = default;
};

cell cell_of(GtkWidget *table, GtkWidget *child) {
    cell c;
    gtk_container_child_get(GTK_CONTAINER(table), child, "left-attach", &c.left, "right-attach", &c.right,
                            "top-attach", &c.top, "bottom-attach", &c.bottom, nullptr);
    return c;
}

// The window's parts, found by walking the tree as built.
struct window_parts {
    GtkWidget *vbox, *info, *status, *buttons, *hbox;
    GtkWidget *voices;  // the box of the voices' buttons
    GtkWidget *meters;  // the voices' meters
};

window_parts parts() {
    window_parts p{};
    p.vbox = gtk_bin_get_child(GTK_BIN(window_widget()));
    auto rows = children(p.vbox);
    if (rows.size() < 7) return p;  // 8 with the status bar of --keep-going
    p.info = rows[0];
    p.status = rows[2];
    p.buttons = rows[4];
    p.meters = rows[6];
    for (GtkWidget *c : children(p.buttons)) {
        if (GTK_IS_HBOX(c) && cell_of(p.buttons, c) == cell{0, 4, 0, 1}) p.hbox = c;
        if (GTK_IS_HBOX(c) && cell_of(p.buttons, c) == cell{3, 4, 1, 2}) p.voices = c;
    }
    return p;
}

// Null when no label has that text, which value_text takes as the sign to try the other table.
GtkWidget *caption_label(GtkWidget *table, const char *caption) {
    for (GtkWidget *c : children(table))
        if (GTK_IS_LABEL(c) && !std::strcmp(gtk_label_get_text(GTK_LABEL(c)), caption)) return c;
    return nullptr;
}

// The event box attached right of the caption, in the caption's row.
GtkWidget *value_box(GtkWidget *table, GtkWidget *caption) {
    // The caption's exclusive right edge is the value's left edge. "Stop after:" at {4, 5, 0, 1}
    // therefore looks for an event box with left 5 and top 0.
    cell at = cell_of(table, caption);
    for (GtkWidget *c : children(table)) {
        cell v = cell_of(table, c);
        if (GTK_IS_EVENT_BOX(c) && v.left == at.right && v.top == at.top) return c;
    }
    return nullptr;
}

// Returns a marker text instead of failing, so that a broken tree shows up in the caller's
// comparison with the caption's expected value beside it.
std::string value_text(const char *caption) {
    window_parts p = parts();
    for (GtkWidget *table : {p.info, p.status}) {
        GtkWidget *c = caption_label(table, caption);
        if (!c) continue;
        GtkWidget *box = value_box(table, c);
        if (!box) return "<no value box>";
        return gtk_label_get_text(GTK_LABEL(gtk_bin_get_child(GTK_BIN(box))));
    }
    return "<no caption>";
}

// Labels are compared with their underscore, as GTK stores them. Image buttons have no label text,
// so null is ruled out before the comparison. The check button is found too, since GTK derives it
// from the button class.
GtkWidget *labelled_button(const char *label) {
    window_parts p = parts();
    for (GtkWidget *container : {p.status, p.buttons, p.hbox})
        for (GtkWidget *c : children(container))
            if (GTK_IS_BUTTON(c) && gtk_button_get_label(GTK_BUTTON(c)) &&
                !std::strcmp(gtk_button_get_label(GTK_BUTTON(c)), label))
                return c;
    return nullptr;
}

// Indexes 0 to 4 are previous track, play, pause, stop and next track. Out of range, at() throws
// instead of reading past the end.
GtkWidget *image_button(int index) { return children(parts().hbox).at(size_t(index)); }

GtkWidget *high_speed_check() { return labelled_button("_High speed"); }

// Voice v's toggle button: 0 to 2 channels A to C, 3 the beeper.
GtkWidget *voice_button(int v) {
    GtkWidget *box = parts().voices;
    return box ? children(box).at(size_t(v)) : nullptr;
}

bool voice_pressed(int v) { return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(voice_button(v))); }

// Snoopers see a key event before the window does; returning FALSE lets it travel on, so watching
// changes nothing. Modifiers are skipped so that the Shift_L pressed ahead of F is not what gets
// recorded.
gint snoop_key(GtkWidget *, GdkEventKey *event, gpointer) {
    if (event->type == GDK_KEY_PRESS && !event->is_modifier) {
        last_keyval = event->keyval;
        last_state = event->state;
    }
    return FALSE;
}

// Errors on the test's own connection (a window gone before its focus request)
// are ignored; those on GTK's go to GTK's handler.
XErrorHandler gdk_error_handler;
// Xlib has one error handler for the whole process, so it must sort errors by connection. The
// handler passed to is the one start() found installed.
int test_x_error(Display *display, XErrorEvent *event) {
    return display == input ? 0 : gdk_error_handler(display, event);
}

// Asks the server instead of GTK, whose own visible flag can be set before the server has mapped
// the window. IsViewable also requires the ancestors to be mapped.
bool mapped_on_server() {
    XWindowAttributes a;
    return window_widget() && XGetWindowAttributes(input, window_xid(), &a) && a.map_state == IsViewable;
}

// XTest presses physical keys, so the symbol is first turned into a keycode. XK_f and XK_F share
// one key; a capital needs Shift or Caps Lock as well. CurrentTime is 0 here, meaning no delay.
void tap(KeySym sym, bool down) {
    XTestFakeKeyEvent(input, XKeysymToKeycode(input, sym), down, CurrentTime);
}

// Presses the keys in order and releases them in reverse, as a person holding
// the modifiers would.
void chord(const std::vector<KeySym> &keys) {
    for (KeySym k : keys) tap(k, true);
    for (auto k = keys.rbegin(); k != keys.rend(); ++k) tap(*k, false);
    // Returns only when the server has processed the keys. GTK's side has not handled them yet;
    // that takes a frontend_poll.
    XSync(input, False);
}

// Reads the locked modifiers from the server, not the ones merely held down, so a key pressed at
// this moment does not count.
bool caps_locked() {
    XkbStateRec state;
    XkbGetState(input, XkbUseCoreKbd, &state);
    return state.locked_mods & LockMask;
}

// Caps Lock toggles, so it is tapped only when the state differs. The lock lives in the server and
// outlasts the window, which is why TearDown switches it off again.
void set_caps_lock(bool on) {
    if (caps_locked() != on) chord({XK_Caps_Lock});
}

// The buttons draw in their parent's window, so their allocation is an offset to be added to that
// window's origin on the screen. With an origin of 100, an allocation at 5 and a width of 40, the
// pointer goes to 100 + 5 + 20 = 125. GTK counts a click on the release, so both halves are sent
// at the same spot.
void click(GtkWidget *widget) {
    gint x, y;
    gdk_window_get_origin(widget->window, &x, &y);
    x += widget->allocation.x + widget->allocation.width / 2;
    y += widget->allocation.y + widget->allocation.height / 2;
    XTestFakeMotionEvent(input, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(input, 1, True, CurrentTime);
    XTestFakeButtonEvent(input, 1, False, CurrentTime);
    XSync(input, False);
}

// Each test starts from a fresh window over the first file at track 1, playing,
// with the default times, mapped and holding the keyboard focus.
class WindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        make_tunes();
        // A GTK call on something that is not what it takes ends the test.
        g_log_set_always_fatal(GLogLevelFlags(G_LOG_FATAL_MASK | G_LOG_LEVEL_CRITICAL));
        // KeyTest and ClickTest run this set-up again for their own suites; the test keeps the
        // connection it already has.
        if (!input) input = XOpenDisplay(x_display().c_str());
        ASSERT_NE(input, nullptr);
    }

    void SetUp() override {
        window_reset();
        player_reset();
        sound_muted_voices = 0;
        stop_after = 180;
        fade_time = 10;
        use_ui = 1;
        sound_to_stdout = 0;
        file_names = names.data();
        file_count = int(names.size());
        loaded = -1;
        follow_file();
        start();
    }

    // Builds the window and returns once it can receive faked keys. Tests that call window_reset
    // call this again to get a new one. A failed assertion here returns only from this method, not
    // from the test calling it.
    void start() {
        frontend_init(1, init_argv);
        static bool hooked = false;
        // The hooks belong to the process, not to a window. Installed twice, XSetErrorHandler
        // would hand back test_x_error itself as the previous handler, and an error on GTK's
        // connection would then recurse without end.
        if (!hooked) {
            gtk_key_snooper_install(snoop_key, nullptr);
            gdk_error_handler = XSetErrorHandler(test_x_error);
            hooked = true;
        }
        // X refuses the focus to a window that is not viewable, so the map must have reached the
        // server before the focus request below.
        ASSERT_TRUE(poll_until(mapped_on_server).held);
        XSetInputFocus(input, window_xid(), RevertToPointerRoot, CurrentTime);
        XSync(input, False);
        // GTK learns of the focus from an event that only a poll dispatches. Until then faked keys
        // might go to no window of ours and a key test would fail for the wrong reason.
        ASSERT_TRUE(poll_until([] { return gtk_window_has_toplevel_focus(GTK_WINDOW(window_widget())); }).held)
            << "the window never got the keyboard focus";
    }

    void TearDown() override {
        set_caps_lock(false);
        tune_free();
    }
};

// ---------------------------------------------------------------- the tree

TEST_F(WindowTest, WindowIsTitledAndTakesKeyPresses) {
    GtkWidget *w = window_widget();
    ASSERT_NE(w, nullptr);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(w)), "gzirpa");
    EXPECT_TRUE(gtk_widget_get_events(w) & GDK_KEY_PRESS_MASK);
    gboolean shrink, grow;
    g_object_get(w, "allow-shrink", &shrink, "allow-grow", &grow, nullptr);
    EXPECT_FALSE(shrink);
    EXPECT_TRUE(grow);
    // The list belongs to the window and must not be freed. One group carries the plain letter
    // accelerators such as z and x.
    GSList *groups = gtk_accel_groups_from_object(G_OBJECT(w));
    EXPECT_EQ(g_slist_length(groups), 1u);
}

// A box without a border whose children are all shown, packed at the start,
// expanding and filling, with no extra space.
void expect_box(GtkWidget *box, bool homogeneous, int spacing) {
    // Used for the outer box and for the row of buttons, which differ only in whether children
    // share one size and in the spacing.
    EXPECT_EQ(gtk_box_get_homogeneous(GTK_BOX(box)), homogeneous);
    EXPECT_EQ(gtk_box_get_spacing(GTK_BOX(box)), spacing);
    EXPECT_EQ(gtk_container_get_border_width(GTK_CONTAINER(box)), 0u);
    for (GtkWidget *child : children(box)) {
        gboolean expand, fill;
        guint padding;
        GtkPackType type;
        gtk_box_query_child_packing(GTK_BOX(box), child, &expand, &fill, &padding, &type);
        EXPECT_TRUE(expand && fill && padding == 0 && type == GTK_PACK_START);
        EXPECT_TRUE(gtk_widget_get_visible(child));
    }
}

TEST_F(WindowTest, BoxHoldsThreeTablesAndTheMetersBetweenThreeSeparators) {
    window_parts p = parts();
    ASSERT_TRUE(GTK_IS_VBOX(p.vbox));
    expect_box(p.vbox, false, 0);
    auto rows = children(p.vbox);
    ASSERT_EQ(rows.size(), 7u);
    for (int i : {1, 3, 5}) EXPECT_TRUE(GTK_IS_HSEPARATOR(rows[size_t(i)])) << "row " << i;
    EXPECT_TRUE(GTK_IS_DRAWING_AREA(rows[6]));
    gint width, height;
    gtk_widget_get_size_request(rows[6], &width, &height);
    EXPECT_EQ(width, -1);
    EXPECT_EQ(height, 4 * 18 + 10) << "a row of 18 pixels for each voice and a margin of 10";
    struct {
        const char *name;
        GtkWidget *table;
        guint rows, columns, column_spacing, row_spacing;
    } tables[] = {
        {"information", p.info, 5, 6, 10, 2},
        {"status", p.status, 2, 6, 10, 2},
        {"buttons", p.buttons, 2, 4, 5, 5},
    };
    for (const auto &t : tables) {
        SCOPED_TRACE(t.name);
        ASSERT_TRUE(GTK_IS_TABLE(t.table));
        guint rows, columns;
        gboolean homogeneous;
        g_object_get(t.table, "n-rows", &rows, "n-columns", &columns, "homogeneous", &homogeneous, nullptr);
        EXPECT_EQ(rows, t.rows);
        EXPECT_EQ(columns, t.columns);
        EXPECT_TRUE(homogeneous);
        EXPECT_EQ(gtk_table_get_default_col_spacing(GTK_TABLE(t.table)), t.column_spacing);
        EXPECT_EQ(gtk_table_get_default_row_spacing(GTK_TABLE(t.table)), t.row_spacing);
        EXPECT_EQ(gtk_container_get_border_width(GTK_CONTAINER(t.table)), 5u);
    }
}

TEST_F(WindowTest, FieldsSitInTheirCellsWithTinyValueLabels) {
    window_parts p = parts();
    struct {
        const char *caption;
        GtkWidget *table;
        cell caption_cell, value_cell;
    } fields[] = {
        {"File:", p.info, {0, 1, 0, 1}, {1, 6, 0, 1}},
        {"Misc:", p.info, {0, 1, 1, 2}, {1, 6, 1, 2}},
        {"Author:", p.info, {0, 1, 2, 3}, {1, 6, 2, 3}},
        {"Tracks:", p.info, {0, 1, 3, 4}, {1, 6, 3, 4}},
        {"Playing:", p.info, {0, 1, 4, 5}, {1, 6, 4, 5}},
        {"Status:", p.status, {0, 1, 0, 1}, {1, 2, 0, 1}},
        {"Time:", p.status, {0, 1, 1, 2}, {1, 2, 1, 2}},
        {"Stop after:", p.status, {4, 5, 0, 1}, {5, 6, 0, 1}},
        {"Fade time:", p.status, {4, 5, 1, 2}, {5, 6, 1, 2}},
    };
    for (const auto &f : fields) {
        SCOPED_TRACE(f.caption);
        GtkWidget *caption = caption_label(f.table, f.caption);
        ASSERT_NE(caption, nullptr);
        EXPECT_EQ(cell_of(f.table, caption), f.caption_cell);
        gfloat x, y;
        gtk_misc_get_alignment(GTK_MISC(caption), &x, &y);
        EXPECT_EQ(x, 1.0f);
        EXPECT_EQ(y, 0.5f);
        GtkWidget *box = value_box(f.table, caption);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(cell_of(f.table, box), f.value_cell);
        GtkWidget *value = gtk_bin_get_child(GTK_BIN(box));
        ASSERT_TRUE(GTK_IS_LABEL(value));
        gtk_misc_get_alignment(GTK_MISC(value), &x, &y);
        EXPECT_EQ(x, 0.0f);
        EXPECT_EQ(y, 0.5f);
        gint width, height;
        gtk_widget_get_size_request(value, &width, &height);
        // The time asks for the room of its widest form, in its own font.
        gint widest = 5;
        if (std::string(f.caption) == "Time:") {
            PangoLayout *layout = gtk_widget_create_pango_layout(value, "00:00 / 00:00");
            pango_layout_get_pixel_size(layout, &widest, nullptr);
            g_object_unref(layout);
            EXPECT_GT(widest, 40);
        }
        EXPECT_EQ(width, widest);
        EXPECT_EQ(height, 5);
        EXPECT_EQ(gtk_label_get_ellipsize(GTK_LABEL(value)), PANGO_ELLIPSIZE_END) << "a cut text ends in an ellipsis";
        EXPECT_TRUE(gtk_widget_get_visible(value) && gtk_widget_get_visible(box) && gtk_widget_get_visible(caption));
    }
}

TEST_F(WindowTest, ControlsArePlacedAndNeverTakeTheFocus) {
    window_parts p = parts();
    ASSERT_TRUE(GTK_IS_HBOX(p.hbox));
    expect_box(p.hbox, true, 5);
    EXPECT_EQ(cell_of(p.buttons, p.hbox), (cell{0, 4, 0, 1}));
    auto row = children(p.hbox);
    ASSERT_EQ(row.size(), 6u);
    for (int i = 0; i < 5; i++) {
        ASSERT_TRUE(GTK_IS_BUTTON(row[size_t(i)]));
        EXPECT_TRUE(GTK_IS_PIXMAP(gtk_bin_get_child(GTK_BIN(row[size_t(i)])))) << "image button " << i;
    }
    EXPECT_EQ(row[5], labelled_button("_Restart"));
    GtkWidget *check = high_speed_check();
    ASSERT_TRUE(GTK_IS_CHECK_BUTTON(check));
    EXPECT_EQ(cell_of(p.status, check), (cell{2, 4, 0, 2}));
    GtkWidget *prev_file = labelled_button("_Previous file"), *next_file = labelled_button("_Next file");
    ASSERT_NE(prev_file, nullptr);
    ASSERT_NE(next_file, nullptr);
    EXPECT_EQ(cell_of(p.buttons, prev_file), (cell{1, 2, 1, 2}));
    EXPECT_EQ(cell_of(p.buttons, next_file), (cell{2, 3, 1, 2}));
    EXPECT_EQ(children(p.buttons).size(), 4u) << "column 0 of the second row stays empty";
    // Right of "Next file", the voices' toggle buttons, each with its tooltip.
    ASSERT_NE(p.voices, nullptr);
    const auto voices = children(p.voices);
    ASSERT_EQ(voices.size(), 4u);
    const char *const labels[4] = {"A", "B", "C", "Beeper"};
    const char *const tips[4] = {
        "Mute or unmute channel A (1; 0 unmutes every voice)", "Mute or unmute channel B (2; 0 unmutes every voice)",
        "Mute or unmute channel C (3; 0 unmutes every voice)", "Mute or unmute the beeper (4; 0 unmutes every voice)"};
    for (size_t v = 0; v < 4; v++) {
        SCOPED_TRACE(labels[v]);
        ASSERT_TRUE(GTK_IS_TOGGLE_BUTTON(voices[v]));
        EXPECT_FALSE(GTK_IS_CHECK_BUTTON(voices[v]));
        EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(voices[v])), labels[v]);
        gchar *tip = gtk_widget_get_tooltip_text(voices[v]);
        EXPECT_STREQ(tip, tips[v]);
        g_free(tip);
        EXPECT_FALSE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(voices[v])));
        EXPECT_FALSE(gtk_widget_get_can_focus(voices[v]));
        EXPECT_TRUE(gtk_widget_get_visible(voices[v]));
    }
    row.insert(row.end(), {check, prev_file, next_file});
    for (GtkWidget *b : row) {
        EXPECT_FALSE(gtk_widget_get_can_focus(b)) << gtk_widget_get_name(b);
        EXPECT_TRUE(gtk_widget_get_visible(b));
        if (gtk_button_get_label(GTK_BUTTON(b))) {
            EXPECT_TRUE(gtk_button_get_use_underline(GTK_BUTTON(b)));
        }
    }
    EXPECT_FALSE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(check)));
}

// The pictures as drawn: '#' black, '.' transparent. The pixmap is black all
// over (the transparent pixels take the style's black); the mask makes the shape.
TEST_F(WindowTest, ButtonImagesAreDrawnAsPictured) {
    const std::vector<std::vector<std::string>> pictures = {
        {"##..........##", "##........####", "##......######", "##....########", "##..##########",
         "##....########", "##......######", "##........####", "##..........##", ".............."},
        {"##........", "####......", "######....", "########..", "##########", "########..", "######....",
         "####......", "##........", ".........."},
        {"###....###", "###....###", "###....###", "###....###", "###....###", "###....###", "###....###",
         "###....###", "###....###", ".........."},
        {"##########", "##########", "##########", "##########", "##########", "##########", "##########",
         "##########", "##########", ".........."},
        {"##..........##", "####........##", "######......##", "########....##", "##########..##",
         "########....##", "######......##", "####........##", "##..........##", ".............."},
    };
    const char *names[] = {"previous track", "play", "pause", "stop", "next track"};
    for (int i = 0; i < 5; i++) {
        SCOPED_TRACE(names[i]);
        const auto &picture = pictures[size_t(i)];
        GdkPixmap *pixmap;
        GdkBitmap *mask;
        // Both drawables stay the widget's property; the two images read from them below are new
        // objects and are released after the comparison.
        gtk_pixmap_get(GTK_PIXMAP(gtk_bin_get_child(GTK_BIN(image_button(i)))), &pixmap, &mask);
        ASSERT_NE(mask, nullptr);
        gint width, height;
        gdk_drawable_get_size(pixmap, &width, &height);
        ASSERT_EQ(width, int(picture[0].size()));
        ASSERT_EQ(height, 10);
        GdkImage *colours = gdk_drawable_get_image(pixmap, 0, 0, width, height);
        GdkImage *shape = gdk_drawable_get_image(mask, 0, 0, width, height);
        std::vector<std::string> drawn;
        bool all_black = true;
        for (int y = 0; y < height; y++) {
            std::string line;
            for (int x = 0; x < width; x++) {
                // The mask has one bit per pixel, and a set bit means the pixel is drawn.
                line += gdk_image_get_pixel(shape, x, y) ? '#' : '.';
                // Pixel value 0 is black on a true-colour display.
                all_black = all_black && gdk_image_get_pixel(colours, x, y) == 0;
            }
            drawn.push_back(line);
        }
        g_object_unref(colours);
        g_object_unref(shape);
        EXPECT_EQ(drawn, picture);
        EXPECT_TRUE(all_black);
    }
}

// ---------------------------------------------------------------- the labels

std::vector<std::string> all_values() {
    // The order of the captions is the order of the expected lists in the tests, so both must
    // change together.
    std::vector<std::string> v;
    for (const char *c : {"File:", "Misc:", "Author:", "Tracks:", "Playing:", "Status:", "Time:", "Stop after:",
                          "Fade time:"})
        v.push_back(value_text(c));
    return v;
}

// Presses a key and polls until the player shows its effect; that poll drew the
// labels before it dispatched the key, so they still show the state before it.
void press_and_see(const std::vector<KeySym> &keys, const std::function<bool()> &done, const char *label,
                   const std::string &before, const std::string &after) {
    chord(keys);
    poll_record r = poll_until(done);
    ASSERT_TRUE(r.held);
    EXPECT_EQ(value_text(label), before) << "drawn before the key of the same poll";
    // Exactly one more poll, which draws what the key changed.
    poll_until([] { return true; });
    EXPECT_EQ(value_text(label), after);
}

TEST_F(WindowTest, LabelsFollowStartTrackChangePauseStopAndPlay) {
    EXPECT_TRUE(poll_until([] { return true; }).zero_polls == 0);
    EXPECT_EQ(all_values(), (std::vector<std::string>{"first.ay", "Demo misc", "Ann Author", "3", "1 - Intro",
                                                      "playing", " 0:00", " 3:00", "10 sec"}));

    // For a person to look at.
    std::string shot = std::string(TESTS_BINARY_DIR) + "/gzirpa-window.png";
    // Gives the window time to be painted, since nothing in this process redraws it while the
    // screenshot program runs.
    poll_for(200);
    run_result r = run_program({IMPORT_BIN, "-display", x_display(), "-window", std::to_string(window_xid()), shot});
    EXPECT_EQ(r.status, 0) << r.err;

    // The four steps build on one another: the track moves to 2, then is paused, stopped while
    // paused, and played again. The last check shows that the track stayed at 2 and the pause is
    // gone. "paused " has a trailing space to match the seven letters of the other two words.
    press_and_see({XK_b}, [] { return track_index == 1; }, "Playing:", "1 - Intro", "2 - Middle");
    press_and_see({XK_c}, [] { return paused == 1; }, "Status:", "playing", "paused ");
    press_and_see({XK_v}, [] { return playing == 0; }, "Status:", "paused ", "stopped");
    press_and_see({XK_x}, [] { return playing == 1; }, "Status:", "stopped", "playing");
    EXPECT_EQ(all_values(), (std::vector<std::string>{"first.ay", "Demo misc", "Ann Author", "3", "2 - Middle",
                                                      "playing", " 0:00", " 3:00", "10 sec"}));
}

// set changes the globals directly, with no key involved, so a case tests the drawing alone.
struct format_case {
    const char *name;
    std::function<void()> set;
    const char *label;
    const char *text;
};

// The meters as drawn: for each voice a bar of 15 steps of 12 pixels from x 70
// in its row of 18 pixels (from y 5), filled 2 pixels in from the frame for
// 12 x level - 3 pixels, in the style's colour of a selection, or its middle
// grey while the voice is muted. The chip is set as a playing track leaves it:
// A at volume 15 with its tone at period 0x100 (A4 -28), B at volume 8 with
// noise, C on the envelope at level 3, the beeper with 5 edges; B muted.
TEST_F(WindowTest, MetersDrawEachVoicesLevel) {
    psg_reset();
    const uint8_t regs[11] = {0x00, 0x01, 0x40, 0x00, 0x20, 0x00, 0, 0x2E, 15, 8, 0x10};
    for (int r = 0; r < 11; r++) psg_registers[r] = regs[r];
    psg_chip.envelope_level = 3;
    sound_beeper_edges = 5;
    sound_muted_voices = voice_b;
    sound_active = 1;  // the meters read the chip only while the output is open
    poll_for(200);
    sound_active = 0;
    GtkWidget *area = parts().meters;
    ASSERT_NE(area, nullptr);
    std::string shot = std::string(TESTS_BINARY_DIR) + "/gzirpa-meters.png";
    run_result r = run_program({IMPORT_BIN, "-display", x_display(), "-window", std::to_string(window_xid()), shot});
    EXPECT_EQ(r.status, 0) << r.err;
    // Read through the top-level window, where the area draws.
    GdkImage *image = gdk_drawable_get_image(window_widget()->window, area->allocation.x, area->allocation.y,
                                             area->allocation.width, area->allocation.height);
    ASSERT_NE(image, nullptr);
    const int levels[4] = {15, 8, 3, 5};
    for (int v = 0; v < 4; v++) {
        SCOPED_TRACE("voice " + std::to_string(v));
        const GdkColor &fill = v == 1 ? area->style->mid[GTK_STATE_NORMAL] : area->style->bg[GTK_STATE_SELECTED];
        const int y = 5 + 18 * v + 9;
        const guint32 want = gdk_rgb_xpixel_from_rgb(guint32(fill.red >> 8) << 16 | guint32(fill.green >> 8) << 8 |
                                                     guint32(fill.blue >> 8));
        int filled = 0, first = -1;
        for (int x = 0; x < area->allocation.width; x++) {
            if (gdk_image_get_pixel(image, x, y) != want) continue;
            if (first < 0) first = x;
            filled++;
        }
        EXPECT_EQ(first, 72);
        EXPECT_EQ(filled, 12 * levels[v] - 3);
    }
    g_object_unref(image);
    psg_reset();
    sound_beeper_edges = 0;
    sound_muted_voices = 0;
}

TEST_F(WindowTest, LabelFormats) {
    // Static and writable, because names holds plain char pointers that the player's globals
    // reach.
    static char bare_name[] = "bare.ay";
    const format_case cases[] = {
        {"stop-after off", [] { stop_after = 0; }, "Stop after:", "--:--"},
        {"stop-after seconds", [] { stop_after = 5; }, "Stop after:", " 0:05"},
        {"stop-after maximum", [] { stop_after = 600; }, "Stop after:", "10:00"},
        {"shortest fade", [] { fade_time = 1; }, "Fade time:", " 1 sec"},
        {"longest fade", [] { fade_time = 20; }, "Fade time:", "20 sec"},
        {"time under a minute", [] { tune_time.seconds = 7; }, "Time:", " 0:07"},
        {"time of minutes", [] {
             tune_time.minutes = 12;
             tune_time.seconds = 34;
         }, "Time:", "12:34"},
        {"last track", [] { track_index = 2; }, "Playing:", "3 - Finale"},
        {"paused while playing", [] { paused = 1; }, "Status:", "paused "},
        {"path without a slash", [] { names[0] = bare_name; }, "File:", "bare.ay"},
        // Stopped, the time label shows the current track's whole stored length:
        // 15 s and the fade time when it stores no fade; 62.5 s rounded down.
        {"--lengths with a fade of its own", [] {
             play_lengths = 1;
             playing = 0;
             track_index = 2;
         }, "Time:", " 0:00 / 1:02"},
        {"--lengths without a stored fade", [] {
             play_lengths = 1;
             playing = 0;
             fade_time = 5;
         }, "Time:", " 0:00 / 0:20"},
        {"--lengths without a stored length", [] {
             play_lengths = 1;
             playing = 0;
             track_index = 1;
         }, "Time:", " 0:00"},
        {"the stored length only with --lengths", [] { playing = 0; }, "Time:", " 0:00"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        c.set();
        // Apart from the time, labels are redrawn only after this call; without it most cases
        // would still read the old text.
        frontend_invalidate();
        EXPECT_EQ(poll_until([] { return true; }).zero_polls, 0) << "a poll without input goes on";
        EXPECT_EQ(value_text(c.label), c.text);
        // Undoes the case's changes, so that a stopped player or a changed track does not leak
        // into the next case.
        player_reset();
        stop_after = 180;
        fade_time = 10;
        play_lengths = 0;
        // Only the label saw the swapped name. follow_file goes by the index, so bare.ay is not
        // opened.
        names[0] = paths[0].data();
    }
}

TEST_F(WindowTest, ElapsedTimeIsDrawnOnEveryPollTheRestOnlyAfterAnInvalidation) {
    // Draws whatever the start left pending. Otherwise the changed fade time could be drawn
    // without an invalidation and the test would prove nothing.
    poll_until([] { return true; });
    fade_time = 3;
    tune_time.minutes = 1;
    tune_time.seconds = 5;
    poll_until([] { return true; });
    EXPECT_EQ(value_text("Time:"), " 1:05");
    EXPECT_EQ(value_text("Fade time:"), "10 sec");
    frontend_invalidate();
    poll_until([] { return true; });
    EXPECT_EQ(value_text("Fade time:"), " 3 sec");
}

TEST_F(WindowTest, LongTextsDoNotWidenTheWindow) {
    // Lets the layout settle, so that the width kept for the later comparison is the final one.
    poll_for(300);
    int width = window_widget()->allocation.width;
    EXPECT_LT(width, 1024) << "the window fits the screen";
    chord({XK_space});
    ASSERT_TRUE(poll_until([] { return file_index == 1; }).held);
    poll_for(300);
    // The 4 bytes of "1 - " and 251 letters make 255.
    EXPECT_EQ(value_text("Playing:"), "1 - " + long_name.substr(0, 255 - 4));
    EXPECT_EQ(value_text("Misc:"), long_misc);
    EXPECT_EQ(value_text("Author:"), long_author);
    EXPECT_EQ(value_text("File:"), std::string(120, 'f') + ".ay");
    // GTK's allocation and the server's size are compared separately, because one could change
    // without the other.
    EXPECT_EQ(window_widget()->allocation.width, width);
    XWindowAttributes a;
    XGetWindowAttributes(input, window_xid(), &a);
    EXPECT_EQ(a.width, width) << "the X window itself kept its size";
}

// Texts that are not UTF-8 are shown as Latin-1; a UTF-8 name cut by the
// 255-byte label loses only its broken last character.
TEST_F(WindowTest, TextsThatAreNotUtf8AreShownAsLatin1) {
    poll_for(100);
    // A hex escape takes in any hex digits that follow it; here "n" and the space end the two
    // escapes, so the bytes are 0xF6 and 0xE0.
    static const uint8_t latin1_misc[] = "K\xf6nig \xe0 la mode";
    std::string utf8_name;
    for (int i = 0; i < 200; i++) utf8_name += "\xc3\xb6";   // 200 times o-umlaut, 400 bytes
    // The tune's own pointers are kept and put back at the end, because TearDown hands the tune to
    // tune_free and these texts are not part of it.
    const uint8_t *saved_misc = tune.misc, *saved_name = tune.tracks[track_index].name;
    tune.misc = latin1_misc;
    tune.tracks[track_index].name = reinterpret_cast<const uint8_t *>(utf8_name.c_str());
    frontend_invalidate();
    poll_for(100);
    EXPECT_EQ(value_text("Misc:"), "K\xc3\xb6nig \xc3\xa0 la mode");
    // "1 - " and 125 whole characters fill 254 of the 255 bytes.
    EXPECT_EQ(value_text("Playing:"), "1 - " + utf8_name.substr(0, 250));
    tune.misc = saved_misc;
    tune.tracks[track_index].name = saved_name;
    frontend_invalidate();
    poll_for(50);
}

// A text of 255 bytes that never went through the label's buffer (the file name,
// misc, author) is whole: not being UTF-8, it is shown as Latin-1 even though
// its last byte, 0xE9 (e-acute), could begin a UTF-8 character of three bytes
// that a cut would have broken.
TEST_F(WindowTest, WholeTextsOf255BytesAreConvertedNotCut) {
    poll_for(100);
    // 254 letters and one byte make exactly 255, the length at which a cut text and a whole one
    // look alike. Static, because the tune and names only point at the characters.
    static std::string latin1 = std::string(254, 'x') + "\xe9";
    static std::string path = "/no/such/folder/" + latin1;
    // Latin-1 0xE9 becomes the two bytes 0xC3 0xA9, so the shown text is 256 bytes long, one more
    // than the source.
    const std::string shown = std::string(254, 'x') + "\xc3\xa9";
    const uint8_t *saved_misc = tune.misc, *saved_author = tune.author;
    names[0] = path.data();
    tune.misc = reinterpret_cast<const uint8_t *>(latin1.c_str());
    tune.author = reinterpret_cast<const uint8_t *>(latin1.c_str());
    frontend_invalidate();
    poll_for(100);
    EXPECT_EQ(value_text("File:"), shown);
    EXPECT_EQ(value_text("Misc:"), shown);
    EXPECT_EQ(value_text("Author:"), shown);
    names[0] = paths[0].data();
    tune.misc = saved_misc;
    tune.author = saved_author;
    frontend_invalidate();
    poll_for(50);
}

GtkWidget *value_label(const char *caption) {
    window_parts p = parts();
    for (GtkWidget *table : {p.info, p.status})
        if (GtkWidget *c = caption_label(table, caption)) return gtk_bin_get_child(GTK_BIN(value_box(table, c)));
    return nullptr;
}

// Texts by the rule the terminal uses: valid UTF-8 as UTF-8, anything else
// as Latin-1, every control character (C0, DEL, C1) and bidirectional mark one
// '?', TAB, CR and LF a blank. A name of 255 Latin-1 bytes is far wider than
// its field: it is cut at the field's end with an ellipsis, and the window
// keeps its size. Each picture is kept for a person to look at.
TEST_F(WindowTest, TextsAreShownByTheTextRuleAndEndInAnEllipsisWhereCut) {
    poll_for(100);
    const int width = window_widget()->allocation.width;
    static std::string name;
    name = "Caf\xe9\x1b[2J\x07\x9b\t|";
    std::string shown = "1 - Caf\xc3\xa9?[2J?? |";
    while (name.size() < 255) name += "\xe0";   // a-grave in Latin-1
    // "1 - " and the name fill the label's 255 bytes with 251 of the name's.
    while (shown.size() < 4 + 12 + 2 * (251 - 12)) shown += "\xc3\xa0";
    static const uint8_t misc[] = "\xe2\x80\xae" "right to left \xc2\x9b" "31m\r\nnext line";
    const uint8_t *saved_misc = tune.misc, *saved_name = tune.tracks[track_index].name;
    tune.misc = misc;
    tune.tracks[track_index].name = reinterpret_cast<const uint8_t *>(name.c_str());
    frontend_invalidate();
    poll_for(200);
    EXPECT_EQ(value_text("Playing:"), shown);
    EXPECT_EQ(value_text("Misc:"), "?right to left ?31m  next line");
    PangoLayout *layout = gtk_label_get_layout(GTK_LABEL(value_label("Playing:")));
    EXPECT_TRUE(pango_layout_is_ellipsized(layout)) << "the cut name ends in an ellipsis";
    EXPECT_EQ(window_widget()->allocation.width, width);
    std::string shot = std::string(TESTS_BINARY_DIR) + "/gzirpa-window-texts.png";
    run_result r = run_program({IMPORT_BIN, "-display", x_display(), "-window", std::to_string(window_xid()), shot});
    EXPECT_EQ(r.status, 0) << r.err;
    tune.misc = saved_misc;
    tune.tracks[track_index].name = saved_name;
    frontend_invalidate();
    poll_for(50);
}

// The time's widest form, elapsed and whole length of ten minutes and more
// each, fits its field whole, with no ellipsis.
TEST_F(WindowTest, TheTimeHasRoomForMinutesAndSecondsTwice) {
    poll_for(100);
    GtkWidget *time = value_label("Time:");
    ASSERT_NE(time, nullptr);
    gtk_label_set_text(GTK_LABEL(time), "59:59 / 59:59");
    while (gtk_events_pending()) gtk_main_iteration();
    PangoLayout *layout = gtk_label_get_layout(GTK_LABEL(time));
    gint text_width;
    pango_layout_get_pixel_size(layout, &text_width, nullptr);
    EXPECT_FALSE(pango_layout_is_ellipsized(layout));
    EXPECT_GE(time->allocation.width, text_width);
    std::string shot = std::string(TESTS_BINARY_DIR) + "/gzirpa-window-time.png";
    run_result r = run_program({IMPORT_BIN, "-display", x_display(), "-window", std::to_string(window_xid()), shot});
    EXPECT_EQ(r.status, 0) << r.err;
}

// The dialog of a fatal error shows its line by the text rule, without the
// line break that ends it on the error stream. The dialog is read and closed
// from a timeout, as a person would answer it while it runs.
TEST_F(WindowTest, TheFatalErrorDialogShowsItsLineWithoutTheLineBreak) {
    poll_for(100);
    static std::string seen;
    static int dialogs;
    seen.clear();
    dialogs = 0;
    g_timeout_add(50, [](gpointer) -> gboolean {
        GList *windows = gtk_window_list_toplevels();
        for (GList *w = windows; w; w = w->next) {
            if (!GTK_IS_MESSAGE_DIALOG(w->data)) continue;
            gchar *text = nullptr;
            g_object_get(w->data, "text", &text, nullptr);
            seen = text ? text : "";
            g_free(text);
            dialogs++;
            gtk_dialog_response(GTK_DIALOG(w->data), GTK_RESPONSE_CLOSE);
        }
        g_list_free(windows);
        return dialogs == 0;
    }, nullptr);
    frontend_show_error("gzirpa: reading `caf\xe9\x1b]0;x\x07.ay' failed.\n");
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(seen, "gzirpa: reading `caf\xc3\xa9?]0;x?.ay' failed.");
}

// ---------------------------------------------------------------- the input

struct effect {
    // One action, shared by the key and click cases. setup must leave a state in which done is
    // false, or the wait would end before the input had any effect.
    const char *what;
    std::function<void()> setup;
    std::function<bool()> done;
    bool stops;  // the action asks the running track to stop: that poll returns 0
};

const effect prev_track{"previous track", [] { track_index = 1; }, [] { return track_index == 0; }, true};
const effect play{"play", [] { playing = 0; }, [] { return playing == 1; }, false};
const effect pause_it{"pause", [] {}, [] { return paused == 1; }, false};
const effect stop{"stop", [] {}, [] { return playing == 0; }, true};
const effect next_track{"next track", [] {}, [] { return track_index == 1; }, true};
const effect restart{"restart", [] {}, nullptr, true};
const effect high{"high speed", [] {},
                  [] { return high_speed == 1 && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(high_speed_check())); },
                  false};
const effect prev_file{"previous file", [] { file_index = 1; }, [] { return file_index == 0; }, true};
const effect next_file{"next file", [] {}, [] { return file_index == 1; }, true};
const effect fade_down{"fade shorter", [] {}, [] { return fade_time == 9; }, false};
const effect fade_up{"fade longer", [] {}, [] { return fade_time == 11; }, false};
const effect stop_after_down{"stop-after shorter", [] {}, [] { return stop_after == 150; }, false};
const effect stop_after_up{"stop-after longer", [] {}, [] { return stop_after == 210; }, false};
const effect quit_it{"quit", [] {}, [] { return quit == 1; }, true};
// A voice muted beside the beeper, muted before; its button pressed.
const effect mute_voice[3] = {
    {"mute A", [] { sound_muted_voices = voice_beeper; }, [] { return sound_muted_voices == 9u && voice_pressed(0); },
     false},
    {"mute B", [] { sound_muted_voices = voice_beeper; }, [] { return sound_muted_voices == 10u && voice_pressed(1); },
     false},
    {"mute C", [] { sound_muted_voices = voice_beeper; }, [] { return sound_muted_voices == 12u && voice_pressed(2); },
     false},
};
// The beeper brought back beside channel A, muted before; its button up.
const effect unmute_beeper{"unmute the beeper",
                           [] {
                               sound_muted_voices = voice_a | voice_beeper;
                               frontend_invalidate();
                           },
                           [] { return sound_muted_voices == voice_a && voice_pressed(0) && !voice_pressed(3); },
                           false};
const effect unmute_all{"unmute every voice",
                        [] {
                            sound_muted_voices = voice_b | voice_c;
                            frontend_invalidate();
                        },
                        [] { return sound_muted_voices == 0 && !voice_pressed(1) && !voice_pressed(2); }, false};

// Waits for the effect after the input was sent, then polls on a while: the
// effect must have happened once, and the polls returned 0 only if it stops.
void expect_effect(const effect &e, const std::function<void()> &send) {
    SCOPED_TRACE(e.what);
    // Takes care of events left from the start, so that the counts below belong to the input
    // alone.
    poll_until([] { return true; });
    send();
    // With nothing to wait for, a restart is polled for a full second, long enough for its single
    // 0 to show up in the count.
    poll_record r = e.done ? poll_until(e.done) : poll_until([] { return false; }, 1000);
    if (e.done) {
        ASSERT_TRUE(r.held) << "the action never happened";
    }
    poll_record after = poll_for(300);
    if (e.done) {
        // A second application would move the value on, for instance the fade from 11 to 12, and
        // done would no longer hold.
        EXPECT_TRUE(e.done()) << "applied more than once";
    }
    if (e.stops) {
        // Only the polls up to the effect count here. After a quit the later ones return 0 as
        // well, so their number says nothing.
        EXPECT_EQ(r.zero_polls, 1);
    } else {
        EXPECT_EQ(r.zero_polls + after.zero_polls, 0);
    }
}

struct key_case {
    const char *name;
    std::vector<KeySym> keys;
    bool caps_lock;
    guint keyval;      // what GTK must see: the premise of the case
    bool shift;
    const effect *does;
};

std::ostream &operator<<(std::ostream &o, const key_case &k) { return o << k.name; }

class KeyTest : public WindowTest, public ::testing::WithParamInterface<key_case> {};

TEST_P(KeyTest, KeyAppliesItsAction) {
    const key_case &k = GetParam();
    follow_file();
    k.does->setup();
    // Loads the file the setup chose, so that the key acts on a tune that matches file_index.
    follow_file();
    set_caps_lock(k.caps_lock);
    // Cleared so that a key GTK never saw cannot pass on the value of an earlier test.
    last_keyval = 0;
    expect_effect(*k.does, [&] { chord(k.keys); });
    EXPECT_EQ(last_keyval, k.keyval);
    EXPECT_EQ((last_state & GDK_SHIFT_MASK) != 0, k.shift);
    EXPECT_EQ((last_state & GDK_LOCK_MASK) != 0, k.caps_lock);
}

const key_case key_cases[] = {
    {"space_next_file", {XK_space}, false, GDK_space, false, &next_file},
    {"f_fade_longer", {XK_f}, false, GDK_f, false, &fade_up},
    {"shift_f_fade_shorter", {XK_Shift_L, XK_f}, false, GDK_F, true, &fade_down},
    {"caps_lock_f_fade_longer", {XK_f}, true, GDK_F, false, &fade_up},
    {"caps_lock_shift_f_fade_shorter", {XK_Shift_L, XK_f}, true, GDK_f, true, &fade_down},
    {"s_stop_after_longer", {XK_s}, false, GDK_s, false, &stop_after_up},
    {"shift_s_stop_after_shorter", {XK_Shift_L, XK_s}, false, GDK_S, true, &stop_after_down},
    {"caps_lock_s_stop_after_longer", {XK_s}, true, GDK_S, false, &stop_after_up},
    {"caps_lock_shift_s_stop_after_shorter", {XK_Shift_L, XK_s}, true, GDK_s, true, &stop_after_down},
    {"q_quits", {XK_q}, false, GDK_q, false, &quit_it},
    {"escape_quits", {XK_Escape}, false, GDK_Escape, false, &quit_it},
    {"backspace_previous_file", {XK_BackSpace}, false, GDK_BackSpace, false, &prev_file},
    {"delete_previous_file", {XK_Delete}, false, GDK_Delete, false, &prev_file},
    {"z_accelerator", {XK_z}, false, GDK_z, false, &prev_track},
    {"x_accelerator", {XK_x}, false, GDK_x, false, &play},
    {"c_accelerator", {XK_c}, false, GDK_c, false, &pause_it},
    {"v_accelerator", {XK_v}, false, GDK_v, false, &stop},
    {"b_accelerator", {XK_b}, false, GDK_b, false, &next_track},
    {"r_accelerator", {XK_r}, false, GDK_r, false, &restart},
    {"h_accelerator", {XK_h}, false, GDK_h, false, &high},
    {"alt_r_mnemonic", {XK_Alt_L, XK_r}, false, GDK_r, false, &restart},
    {"alt_h_mnemonic", {XK_Alt_L, XK_h}, false, GDK_h, false, &high},
    {"alt_p_mnemonic", {XK_Alt_L, XK_p}, false, GDK_p, false, &prev_file},
    {"alt_n_mnemonic", {XK_Alt_L, XK_n}, false, GDK_n, false, &next_file},
    {"1_mutes_a", {XK_1}, false, GDK_1, false, &mute_voice[0]},
    {"2_mutes_b", {XK_2}, false, GDK_2, false, &mute_voice[1]},
    {"3_mutes_c", {XK_3}, false, GDK_3, false, &mute_voice[2]},
    {"4_unmutes_the_beeper", {XK_4}, false, GDK_4, false, &unmute_beeper},
    {"0_unmutes_every_voice", {XK_0}, false, GDK_0, false, &unmute_all},
};

// GoogleTest accepts only letters, digits and underscores in these names, which is why the cases
// are spelled that way.
INSTANTIATE_TEST_SUITE_P(Keys, KeyTest, ::testing::ValuesIn(key_cases),
                         [](const auto &info) { return std::string(info.param.name); });

struct click_case {
    const char *name;
    // A function and not a widget, because the table is built before any window exists and each
    // test has a new one.
    std::function<GtkWidget *()> control;
    const effect *does;
};

std::ostream &operator<<(std::ostream &o, const click_case &c) { return o << c.name; }

class ClickTest : public WindowTest, public ::testing::WithParamInterface<click_case> {};

TEST_P(ClickTest, ClickAppliesItsAction) {
    const click_case &c = GetParam();
    c.does->setup();
    follow_file();
    // Looked up after the setup and file change, in the window that will receive the click.
    GtkWidget *control = c.control();
    ASSERT_NE(control, nullptr);
    expect_effect(*c.does, [&] { click(control); });
    EXPECT_FALSE(gtk_widget_has_focus(control));
}

const click_case click_cases[] = {
    {"previous_track", [] { return image_button(0); }, &prev_track},
    {"play", [] { return image_button(1); }, &play},
    {"pause", [] { return image_button(2); }, &pause_it},
    {"stop", [] { return image_button(3); }, &stop},
    {"next_track", [] { return image_button(4); }, &next_track},
    {"restart", [] { return labelled_button("_Restart"); }, &restart},
    {"high_speed", high_speed_check, &high},
    {"previous_file", [] { return labelled_button("_Previous file"); }, &prev_file},
    {"next_file", [] { return labelled_button("_Next file"); }, &next_file},
    {"voice_a", [] { return voice_button(0); }, &mute_voice[0]},
    {"voice_b", [] { return voice_button(1); }, &mute_voice[1]},
    {"voice_c", [] { return voice_button(2); }, &mute_voice[2]},
    {"beeper", [] { return voice_button(3); }, &unmute_beeper},
};

INSTANTIATE_TEST_SUITE_P(Controls, ClickTest, ::testing::ValuesIn(click_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(WindowTest, HighSpeedButtonAndFlagAgreeThroughEveryWayOfToggling) {
    GtkWidget *check = high_speed_check();
    // Makes a condition for one expected state. The widget and value are captured by copy, as the
    // inner function outlives the call that made it.
    auto agree = [check](int on) {
        return [check, on] {
            return high_speed == on && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(check)) == on;
        };
    };
    // Key, click, mnemonic and key again take the state through 1, 0, 1, 0. If one way changed
    // only the flag or only the button, its own step would fail.
    chord({XK_h});
    EXPECT_TRUE(poll_until(agree(1)).held) << "h";
    click(check);
    EXPECT_TRUE(poll_until(agree(0)).held) << "click";
    chord({XK_Alt_L, XK_h});
    EXPECT_TRUE(poll_until(agree(1)).held) << "Alt+H";
    chord({XK_h});
    EXPECT_TRUE(poll_until(agree(0)).held) << "h again";
}

TEST_F(WindowTest, CapitalQDoesNothing) {
    chord({XK_Shift_L, XK_q});
    // Keys arrive in order, so once the fade reads 11 the capital Q has been dispatched as well,
    // and quit still being 0 means it was ignored rather than late.
    chord({XK_f});  // a key with a visible effect, after it
    poll_record r = poll_until([] { return fade_time == 11; });
    ASSERT_TRUE(r.held);
    EXPECT_EQ(last_keyval, GDK_f);
    EXPECT_EQ(quit, 0);
    EXPECT_EQ(r.zero_polls, 0);
}

TEST_F(WindowTest, TwoCommandsInOnePollTheFirstStoppingReturnZero) {
    poll_until([] { return true; });
    chord({XK_b});
    chord({XK_f});
    // The chords have already reached the server. This round trip on GTK's connection brings the
    // resulting events into its queue, so that a single poll finds both keys.
    XSync(GDK_DISPLAY_XDISPLAY(gdk_display_get_default()), False);
    // Called directly, since the helper could poll more than once. The 0 caused by b must survive
    // f, which does not stop the track.
    EXPECT_EQ(frontend_poll(), 0);
    EXPECT_EQ(track_index, 1);
    EXPECT_EQ(fade_time, 11) << "both keys were dispatched in the one poll";
}

// After the user quits, every poll returns 0 at once: no label is set and no
// event is dispatched any more.
void expect_forgotten() {
    // The labels are read before the changes below. After a close there is no window to read,
    // hence the test for null here and at the end.
    std::vector<std::string> shown;
    if (window_widget()) shown = all_values();
    // Time, track and the f key would each leave a trace if the poll still worked: " 2:00", "3 -
    // Finale" and a fade of 11.
    tune_time.minutes = 2;
    track_index = 2;
    frontend_invalidate();
    chord({XK_f});
    poll_record r = poll_for(300);
    EXPECT_EQ(r.zero_polls, r.polls);
    EXPECT_EQ(fade_time, 10);
    if (window_widget()) {
        EXPECT_EQ(all_values(), shown);
    }
}

TEST_F(WindowTest, QuitKeyForgetsTheWindowButLeavesItOnScreen) {
    for (KeySym k : {XK_q, XK_Escape}) {
        SCOPED_TRACE(XKeysymToString(k));
        poll_until([] { return true; });
        chord({k});
        poll_record r = poll_until([] { return quit == 1; });
        ASSERT_TRUE(r.held);
        // The waiting stops at the poll that set quit, and that same poll must already return 0.
        EXPECT_EQ(r.zero_polls, 1);
        EXPECT_TRUE(gtk_widget_get_visible(window_widget()));
        expect_forgotten();
        // The second key needs a live window and quit back at 0, so both are reset before a new
        // start.
        window_reset();
        player_reset();
        start();
    }
}

TEST_F(WindowTest, ClosingTheWindowQuits) {
    poll_until([] { return true; });
    // The message a window manager sends for its close button: format 32 means the data are longs,
    // the first naming the request and the second its time. With an empty event mask, X delivers
    // it to the client that created the window, which is GTK's connection.
    XEvent e = {};
    e.xclient.type = ClientMessage;
    e.xclient.window = window_xid();
    e.xclient.message_type = XInternAtom(input, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(XInternAtom(input, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(input, window_xid(), False, NoEventMask, &e);
    XSync(input, False);
    poll_record r = poll_until([] { return quit == 1; });
    ASSERT_TRUE(r.held);
    EXPECT_EQ(r.zero_polls, 1) << "the poll that dispatched the destroy returns 0";
    EXPECT_EQ(window_widget(), nullptr) << "GTK destroyed the window";
    expect_forgotten();
}

// ---------------------------------------------------------------- start-up

struct mode_case {
    // An empty warning means that nothing at all may appear on the error stream.
    const char *name;
    int use_ui, to_stdout;
    const char *warning;
};

TEST_F(WindowTest, BatchOptionsWarnAndTheWindowIsUsedAllTheSame) {
    const mode_case cases[] = {
        {"interactive", 1, 0, ""},
        {"-n", 0, 0, "gzirpa: warning: non-UI mode not supported by GTK+ version, use `zirpa'.\n"},
        {"-s", 0, 1, "gzirpa: warning: non-UI mode not supported by GTK+ version, use `zirpa'.\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp has already started a window, so it is dropped first and the options are set
        // before the new start reads them.
        window_reset();
        use_ui = c.use_ui;
        sound_to_stdout = c.to_stdout;
        ::testing::internal::CaptureStderr();
        // The capture spans the whole start, polls included, so the comparison also finds a
        // warning printed twice or any other output.
        start();
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.warning);
        // The front-end turns the flag back on, so code that looks at it later sees the window in
        // use.
        EXPECT_EQ(use_ui, 1);
        EXPECT_EQ(sound_to_stdout, c.to_stdout) << "the samples still go where -s sends them";
        EXPECT_EQ(poll_until([] { return true; }).zero_polls, 0);
        EXPECT_EQ(value_text("Playing:"), "1 - Intro");
    }
}

// With --keep-going, and only then, a status bar under the buttons: a
// skipped file's line goes to the error stream and into the bar, without its
// line break, the next line in place of the last; a long one does not widen
// the window.
GtkWidget *status_bar_label() {
    auto rows = children(parts().vbox);
    if (rows.size() != 8 || !GTK_IS_STATUSBAR(rows[7])) return nullptr;
    for (GtkWidget *w : children(gtk_statusbar_get_message_area(GTK_STATUSBAR(rows[7]))))
        if (GTK_IS_LABEL(w)) return w;
    return nullptr;
}

TEST_F(WindowTest, KeepGoingShowsASkippedFileInAStatusBar) {
    EXPECT_EQ(children(parts().vbox).size(), 7u) << "no status bar without the option";
    window_reset();
    keep_going = 1;
    start();
    GtkWidget *label = status_bar_label();
    ASSERT_NE(label, nullptr);
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(label)), "");
    const int width = window_widget()->allocation.width;
    for (const std::string &name : {std::string("a.ay"), std::string(400, 'x')}) {
        const std::string line = "gzirpa: reading `" + name + "' failed.";
        ::testing::internal::CaptureStderr();
        frontend_report((line + "\n").c_str());
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), line + "\n");
        poll_for(100);
        EXPECT_EQ(gtk_label_get_text(GTK_LABEL(label)), line);
    }
    EXPECT_EQ(window_widget()->allocation.width, width);
    keep_going = 0;
}

} // namespace
