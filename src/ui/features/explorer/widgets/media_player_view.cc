/*
 * Plays one media file through a GStreamer pipeline that the widget owns, and keeps its buttons,
 * seek bar and clock in step with it. The constructor assembles the pipeline and the controls but
 * starts nothing. initialise() asks for the paused state, and bus messages then reach handle() on
 * the main loop, which marks the view prerolled, starts playback and begins the periodic refresh.
 * Before that mark, setPlaying() and seek() do nothing and position() is 0. Destruction cuts off
 * the callbacks first and then hands the pipeline to a worker.
 */
#include "features/explorer/widgets/media_player_view.h"

#include <atomic>
#include <cmath>
#include <cstdio>

#include "async/executor.h"
#include "async/glib_handles.h"
#include "features/common/widgets/modal_dialog.h"

namespace prellix {

namespace {

// Atomic because the constructor raises it on the UI thread while the release job may lower it on
// a pool thread.
std::atomic<int> players{0};

// Fractions are cut off and negatives count as 0; hours appear from 3600 seconds on. 65.9 gives
// "1:05", and 3725 gives "1:02:05" (3725 / 3600 = 1, 3725 / 60 % 60 = 2, 3725 % 60 = 5).
std::string clock(double seconds) {
  const auto total = static_cast<long>(std::max(0.0, seconds));
  char text[32];
  if (total >= 3600) {
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
  } else {
    std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
  }
  return text;
}

// The audio output: the desktop's, unless AUDIO_SINK names another element (tests without a sound card
// use fakesink).
GstElement* audioSink() {
  // An empty variable counts as unset. The factory returns null for an element that is not
  // installed, so the result may be null and the caller then leaves playbin's own choice in place.
  const char* name = g_getenv("AUDIO_SINK");
  GstElement* sink = gst_element_factory_make(name && *name ? name : "autoaudiosink", nullptr);
  // A stand-in sink such as fakesink does not keep time by default; playback must, or it ends at once.
  if (sink && g_object_class_find_property(G_OBJECT_GET_CLASS(sink), "sync"))
    g_object_set(sink, "sync", TRUE, nullptr);
  return sink;
}

}  // namespace

MediaPlayerView::MediaPlayerView(const std::string& path, bool video)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), video_(video) {
  set_name(video ? "preview-video-player" : "preview-audio-player");
  if (!gst_is_initialized()) gst_init(nullptr, nullptr);
  playbin_ = gst_element_factory_make("playbin", nullptr);
  if (playbin_) {
    // A new element carries a floating reference; sinking it makes the view an owner, which the
    // destructor's release job balances with one unref.
    gst_object_ref_sink(playbin_);
    ++players;
    g_autofree char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    g_object_set(playbin_, "uri", uri ? uri : "", nullptr);
    if (GstElement* sink = audioSink()) g_object_set(playbin_, "audio-sink", sink, nullptr);
    if (video) {
      GstElement* sink = gst_element_factory_make("gtksink", nullptr);
      if (sink) {
        GtkWidget* widget = nullptr;
        // The widget comes back with a reference for the caller, which area holds for this scope.
        // It has to be packed before the pipeline starts, since gtksink opens a window of its own
        // for a widget that sits in none.
        g_object_get(sink, "widget", &widget, nullptr);
        const GObjectPtr<GtkWidget> area(widget);
        g_object_set(playbin_, "video-sink", sink, nullptr);
        if (area) {
          gtk_widget_set_name(area.get(), "preview-video-area");
          gtk_box_pack_start(GTK_BOX(screen_.gobj()), area.get(), TRUE, TRUE, 0);
        }
      }
    } else {
      // An audio file can carry cover art as a video stream; the fake sink swallows it, where
      // playbin's default would open a video window.
      g_object_set(playbin_, "video-sink", gst_element_factory_make("fakesink", nullptr), nullptr);
    }
  }
  pack_start(screen_, true, true);
  buildControls(video);
  show_all_children();
}

MediaPlayerView::~MediaPlayerView() {
  // The ticker and the bus watch both call into this object through a raw pointer, so both are
  // removed before the members go.
  ticker_.disconnect();
  if (fullScreen_) {
    // The window outlives the view, so a full screen state that the view switched on is undone
    // here.
    if (auto* window = dynamic_cast<Gtk::Window*>(get_toplevel())) window->unfullscreen();
  }
  if (busWatch_) g_source_remove(busWatch_);
  if (playbin_) {
    // Stopped off the UI thread: while the player is still initialising, its video sink waits for the
    // main loop, so stopping it here would wait forever.
    GstElement* playbin = std::exchange(playbin_, nullptr);
    // Captures the element and not the view, because the job can run after the view is gone.
    // GStreamer requires an element to be in the NULL state before its last reference is dropped.
    auto release = [playbin](bool) {
      gst_element_set_state(playbin, GST_STATE_NULL);
      gst_object_unref(playbin);
      --players;
    };
    // If the pool does not take the job, the release runs on this thread, so the pipeline is not
    // leaked.
    if (!sharedPool().submit(release)) release(true);
  }
}

// The count falls when the release job has run, so it can stay up for a moment after a view is
// destroyed.
int MediaPlayerView::livePlayers() {
  return players.load();
}

void MediaPlayerView::buildControls(bool video) {
  controls_.set_name("preview-media-controls");
  controls_.set_spacing(6);
  controls_.set_margin_start(8);
  controls_.set_margin_end(8);
  playButton_.set_name("preview-media-play");
  playButton_.set_relief(Gtk::RELIEF_NONE);
  playButton_.signal_clicked().connect([this] { setPlaying(!playing_); });
  seekBar_.set_name("preview-media-seek");
  seekBar_.get_style_context()->add_class("media-seek");
  seekBar_.set_draw_value(false);
  seekBar_.set_range(0, 1);
  // refreshControls() moves the bar too, and that raises the same signal; the flag keeps such
  // moves from turning into seeks.
  seekBar_.signal_value_changed().connect([this] {
    if (!updatingSeekBar_) seek(seekBar_.get_value());
  });
  timeLabel_.set_name("preview-media-time");
  timeLabel_.get_style_context()->add_class("fg-text-dim");
  volume_.set_name("preview-media-volume");
  volume_.set_value(1.0);
  volume_.signal_value_changed().connect([this](double value) {
    if (playbin_) g_object_set(playbin_, "volume", value, nullptr);
  });
  controls_.pack_start(playButton_, false, false);
  // The audio box is small: its seek bar takes a row of its own above the buttons.
  if (video) {
    controls_.pack_start(seekBar_, true, true);
  } else {
    screen_.pack_end(seekBar_, false, false);
    // The audio seek bar sits in screen_, outside controls_, so disabling controls_ below does not
    // cover it and it needs its own switch.
    seekBar_.set_sensitive(false);
  }
  controls_.pack_start(timeLabel_, false, false);
  controls_.pack_start(volume_, false, false);
  if (video) {
    fullScreenButton_.set_name("preview-media-fullscreen");
    fullScreenButton_.set_relief(Gtk::RELIEF_NONE);
    fullScreenButton_.set_image_from_icon_name("view-fullscreen-symbolic", Gtk::ICON_SIZE_BUTTON);
    setTooltipAndName(fullScreenButton_, "Full screen");
    fullScreenButton_.signal_clicked().connect([this] { toggleFullScreen(); });
    controls_.pack_start(fullScreenButton_, false, false);
  }
  controls_.set_sensitive(false);
  pack_end(controls_, false, false);
  refreshControls();
}

void MediaPlayerView::initialise(std::function<void(std::string)> done) {
  done_ = std::move(done);
  if (!playbin_) {
    auto report = done_;
    // Reported from an idle callback so that done does not run before initialise() has returned.
    Glib::signal_idle().connect_once([report] { report("GStreamer's playbin is not installed"); });
    return;
  }
  GstBus* bus = gst_element_get_bus(playbin_);
  // The watch keeps its own reference to the bus, so the one obtained here can be dropped right
  // after.
  busWatch_ = gst_bus_add_watch(bus, &MediaPlayerView::onBusMessage, this);
  gst_object_unref(bus);
  if (gst_element_set_state(playbin_, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE) {
    // The bus carries the reason; the watch reports it.
  }
}

// Carries the C callback over to the object. Returning G_SOURCE_CONTINUE keeps the watch
// installed, so busWatch_ stays a valid source id for the destructor to remove.
gboolean MediaPlayerView::onBusMessage(GstBus*, GstMessage* message, gpointer self) {
  static_cast<MediaPlayerView*>(self)->handle(message);
  return G_SOURCE_CONTINUE;
}

void MediaPlayerView::handle(GstMessage* message) {
  switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR: {
      GError* error = nullptr;
      gst_message_parse_error(message, &error, nullptr);
      const std::string text = error ? error->message : "Playback failed";
      g_clear_error(&error);
      gst_element_set_state(playbin_, GST_STATE_NULL);
      playing_ = false;
      refreshControls();
      // The exchange empties done_ before the call, so a later message cannot report a second
      // time. The call comes last, and no member is read after it.
      if (auto done = std::exchange(done_, nullptr)) done(text);
      break;
    }
    case GST_MESSAGE_ASYNC_DONE:
      // A flushing seek also ends in ASYNC_DONE, so the flag limits this setup to the first one.
      if (!prerolled_) {
        // Must be set before setPlaying() below, which returns early without it.
        prerolled_ = true;
        gint64 length = 0;
        // The length can still be unknown at this point; duration_ then stays 0 and
        // refreshControls() asks again. GStreamer counts in nanoseconds: 90500000000 becomes 90.5
        // seconds.
        if (gst_element_query_duration(playbin_, GST_FORMAT_TIME, &length) && length > 0) {
          duration_ = double(length) / GST_SECOND;
        }
        controls_.set_sensitive(true);
        seekBar_.set_sensitive(true);
        setPlaying(true);
        ticker_ = Glib::signal_timeout().connect(
            [this] {
              refreshControls();
              return true;
            },
            250);
        if (auto done = std::exchange(done_, nullptr)) done("");
      }
      break;
    case GST_MESSAGE_EOS:
      // No looping: the player stops at the end and shows the whole length played.
      ended_ = true;
      // ended_ is already set, so the refresh inside setPlaying() shows the full length and not
      // the queried position.
      setPlaying(false);
      break;
    default:
      break;
  }
}

// Ignored until the pipeline has prerolled. Starting after the end first clears ended_ and seeks
// to 0, as a pipeline at its end has nothing left to play.
void MediaPlayerView::setPlaying(bool playing) {
  if (!playbin_ || !prerolled_) return;
  if (playing && ended_) {
    ended_ = false;
    seek(0);
  }
  playing_ = playing;
  gst_element_set_state(playbin_, playing ? GST_STATE_PLAYING : GST_STATE_PAUSED);
  refreshControls();
}

double MediaPlayerView::position() const {
  gint64 at = 0;
  if (!playbin_ || !prerolled_ || !gst_element_query_position(playbin_, GST_FORMAT_TIME, &at)) return 0;
  return double(at) / GST_SECOND;
}

// The flush drops data already queued, so the jump takes effect at once. The key-unit flag lands
// on a nearby key frame, which is quick but may differ a little from the time asked for.
void MediaPlayerView::seek(double seconds) {
  if (!playbin_ || !prerolled_) return;
  gst_element_seek_simple(playbin_, GST_FORMAT_TIME,
                          GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT),
                          gint64(seconds * GST_SECOND));
}

void MediaPlayerView::refreshControls() {
  playButton_.set_image_from_icon_name(
      playing_ ? "media-playback-pause-symbolic" : "media-playback-start-symbolic", Gtk::ICON_SIZE_BUTTON);
  setTooltipAndName(playButton_, playing_ ? "Pause" : "Play");
  if (duration_ <= 0 && prerolled_) {
    gint64 length = 0;
    if (gst_element_query_duration(playbin_, GST_FORMAT_TIME, &length) && length > 0) {
      duration_ = double(length) / GST_SECOND;
    }
  }
  // Writes the current state to the widgets. The range is set before the value because the bar
  // clamps a value to its range: 50 would be cut to 0.001 while the length was still unknown. That
  // small floor keeps the range from being empty.
  const double at = ended_ ? duration_ : position();
  updatingSeekBar_ = true;
  seekBar_.set_range(0, std::max(duration_, 0.001));
  seekBar_.set_value(at);
  updatingSeekBar_ = false;
  timeLabel_.set_text(clock(at) + " / " + clock(duration_));
}

// The whole top-level window changes, not just this widget; fullScreen_ remembers it for the
// destructor.
void MediaPlayerView::toggleFullScreen() {
  auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
  if (!window) return;
  fullScreen_ = !fullScreen_;
  fullScreen_ ? window->fullscreen() : window->unfullscreen();
}

}  // namespace prellix
