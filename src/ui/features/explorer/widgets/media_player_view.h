#pragma once

#include <gst/gst.h>
#include <gtkmm.h>

#include <functional>
#include <memory>
#include <string>

namespace prellix {

// One local audio or video file in GStreamer's playbin, drawn by gtksink, with our own controls: play and
// pause, a seek bar whose played part and handle are green, elapsed and total time, volume, and full
// screen for video. initialise() prerolls without blocking and reports once: ready or the player's error
// text. Playback then starts at once and does not loop. Destroying the view stops and releases the
// player, also while it is still initialising.
class MediaPlayerView : public Gtk::Box {
 public:
  MediaPlayerView(const std::string& path, bool video);
  ~MediaPlayerView() override;
  MediaPlayerView(const MediaPlayerView&) = delete;
  MediaPlayerView& operator=(const MediaPlayerView&) = delete;

  // done(error): error is "" when the player is ready. Called on the main loop, never after destruction.
  void initialise(std::function<void(std::string error)> done);

  bool playing() const { return playing_; }
  void setPlaying(bool playing);
  // Position and duration in seconds; duration is 0 while unknown.
  double position() const;
  double duration() const { return duration_; }
  void seek(double seconds);
  // The number of players alive in this process, for tests of release on close.
  static int livePlayers();

 private:
  static gboolean onBusMessage(GstBus* bus, GstMessage* message, gpointer self);
  void handle(GstMessage* message);
  void buildControls(bool video);
  void refreshControls();
  void toggleFullScreen();

  GstElement* playbin_ = nullptr;
  guint busWatch_ = 0;
  bool video_;
  bool prerolled_ = false;
  bool playing_ = false;
  bool ended_ = false;
  double duration_ = 0;
  std::function<void(std::string)> done_;

  Gtk::Box screen_{Gtk::ORIENTATION_VERTICAL};
  Gtk::Box controls_{Gtk::ORIENTATION_HORIZONTAL};
  Gtk::Button playButton_;
  Gtk::Scale seekBar_{Gtk::ORIENTATION_HORIZONTAL};
  Gtk::Label timeLabel_;
  Gtk::VolumeButton volume_;
  Gtk::Button fullScreenButton_;
  bool updatingSeekBar_ = false;
  bool fullScreen_ = false;
  sigc::connection ticker_;
};

}  // namespace prellix
