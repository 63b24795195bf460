/*
 * Turns entry kinds into tinted theme icons, with a second form that carries a link emblem. Each
 * form has its own cache, which lives as long as the process and is not locked. The linked form
 * builds on the plain one, so its first request can fill both caches.
 */
#include "features/explorer/widgets/entry_icons.h"

#include <map>
#include <tuple>

namespace prellix {

const char* entryIconName(file_names::IconKind kind) {
  using file_names::IconKind;
  switch (kind) {
    case IconKind::folder:
      return "folder-symbolic";
    case IconKind::pdf:
      return "x-office-document-symbolic";
    case IconKind::image:
      return "image-x-generic-symbolic";
    case IconKind::movie:
      return "video-x-generic-symbolic";
    case IconKind::music:
      return "audio-x-generic-symbolic";
    case IconKind::archive:
      return "package-x-generic-symbolic";
    case IconKind::code:
      return "utilities-terminal-symbolic";
    case IconKind::text:
      return "format-justify-left-symbolic";
    case IconKind::data:
      return "x-office-spreadsheet-symbolic";
    // Leaves the switch for the fallback name, as a value outside the listed kinds would.
    case IconKind::generic:
      break;
  }
  return "text-x-generic-symbolic";
}

Glib::RefPtr<Gdk::Pixbuf> entryIcon(file_names::IconKind kind, Color color, int size) {
  static std::map<std::tuple<int, uint32_t, int>, Glib::RefPtr<Gdk::Pixbuf>> cache;
  const auto key = std::make_tuple(int(kind), color.argb, size);
  if (auto found = cache.find(key); found != cache.end()) return found->second;
  Glib::RefPtr<Gdk::Pixbuf> pixbuf;
  auto theme = Gtk::IconTheme::get_default();
  if (auto info = theme->lookup_icon(entryIconName(kind), size, Gtk::ICON_LOOKUP_FORCE_SIZE)) {
    Gdk::RGBA rgba;
    rgba.set_rgba(color.redF(), color.greenF(), color.blueF(), color.alphaF());
    bool symbolic = false;
    try {
      // All four symbolic colours are the same, so warning or success parts of an icon take the
      // tint too.
      pixbuf = info.load_symbolic(rgba, rgba, rgba, rgba, symbolic);
    } catch (const Glib::Error&) {
    }
  }
  // A failed load is stored as null as well, so it is not retried, and callers must expect a null
  // icon.
  cache[key] = pixbuf;
  return pixbuf;
}

Glib::RefPtr<Gdk::Pixbuf> linkedEntryIcon(file_names::IconKind kind, Color color, int size) {
  static std::map<std::tuple<int, uint32_t, int>, Glib::RefPtr<Gdk::Pixbuf>> cache;
  const auto key = std::make_tuple(int(kind), color.argb, size);
  if (auto found = cache.find(key); found != cache.end()) return found->second;
  Glib::RefPtr<Gdk::Pixbuf> base = entryIcon(kind, color, size);
  // The plain icon is shared through its cache; drawing the emblem on it directly would mark
  // ordinary entries as links.
  Glib::RefPtr<Gdk::Pixbuf> linked = base ? base->copy() : base;
  const int emblemSize = size / 2;
  if (linked) {
    try {
      auto emblem = Gtk::IconTheme::get_default()->load_icon("emblem-symbolic-link", emblemSize,
                                                             Gtk::ICON_LOOKUP_FORCE_SIZE);
      const int at = linked->get_width() - emblemSize;
      // At size 16 the emblem is 8 px and starts at 8 on both axes, which takes the icon as
      // square. The position is passed twice: first as the area to paint, then as the shift of the
      // emblem itself.
      emblem->composite(linked, at, at, emblemSize, emblemSize, at, at, 1, 1, Gdk::INTERP_BILINEAR, 255);
    } catch (const Glib::Error&) {
      // Without the emblem the link still has its tooltip.
    }
  }
  cache[key] = linked;
  return linked;
}

}  // namespace prellix
