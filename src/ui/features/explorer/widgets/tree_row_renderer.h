#pragma once

#include <gtkmm.h>

namespace prellix {

// Draws one row of the directory tree inside a tree view: the indentation,
// the expand arrow at its current turn, the server or folder icon, and the
// label (drawn by the text renderer it extends, so assistive technology reads
// the row's label). The hover tint is laid over the whole row.
class TreeRowRenderer : public Gtk::CellRendererText {
 public:
  static constexpr int kIndentStep = 14;
  static constexpr int kIndentBase = 8;
  static constexpr int kArrowSize = 16;
  static constexpr int kIconSize = 16;
  static constexpr int kGap = 6;
  static constexpr int kRowHeight = 28;

  // What the next row to draw looks like.
  struct Look {
    int depth = 0;
    bool isServer = false;
    bool expanded = false;
    // 0 points right (collapsed), 1 points down (expanded); in between while it turns.
    double arrowTurn = 0;
    // 0 no tint, 1 the full hover tint; in between while it fades.
    double hover = 0;
  };

  TreeRowRenderer();
  void setLook(const Look& look) { look_ = look; }

  // Where the arrow of a row at depth starts, from the row's left edge.
  static int arrowStart(int depth) { return depth * kIndentStep + kIndentBase; }
  static int textStart(int depth) { return arrowStart(depth) + kArrowSize + 2 + kIconSize + kGap; }

 protected:
  void render_vfunc(const Cairo::RefPtr<Cairo::Context>& cr, Gtk::Widget& widget,
                    const Gdk::Rectangle& background_area, const Gdk::Rectangle& cell_area,
                    Gtk::CellRendererState flags) override;

 private:
  Look look_;
};

}  // namespace prellix
